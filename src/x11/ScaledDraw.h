#pragma once
#include "x11/CaptureArea.h"

namespace quill {

// How one picture is drawn into an output that shows an area scaled to the
// output's size: the output pixels to draw, and the affine map from an output
// pixel (u, v) to the picture's own coordinates
// (u * scaleX + offsetX, v * scaleY + offsetY).
struct ScaledDraw {
    PixelRect target;  // output pixels, clipped to the output
    double scaleX = 1;
    double scaleY = 1;
    double offsetX = 0;
    double offsetY = 0;
    bool isScaled() const { return scaleX != 1 || scaleY != 1; }
};

// `area` is what the output shows, `picture` where the picture lies and
// `visible` the part of it to draw, all three in the same coordinates (root
// window pixels for a display). The target covers every output pixel that
// `visible` touches, so a scaled edge is blended, not cut.
ScaledDraw scaledDraw(const PixelRect& area, int outputWidth, int outputHeight, const PixelRect& picture,
                      const PixelRect& visible);

}  // namespace quill
