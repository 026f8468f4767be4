#pragma once
#include "base/FitInside.h"
#include "x11/CaptureArea.h"

namespace quill {

// How one picture is drawn into an output that shows an area scaled into a
// rectangle of the output: the output pixels to draw, and the affine map from
// an output pixel (u, v) to the picture's own coordinates
// (u * scaleX + offsetX, v * scaleY + offsetY).
struct ScaledDraw {
    PixelRect target;  // output pixels, clipped to the output rectangle
    double scaleX = 1;
    double scaleY = 1;
    double offsetX = 0;
    double offsetY = 0;
    bool isScaled() const { return scaleX != 1 || scaleY != 1; }
};

// `area` is what the output rectangle `output` shows, `picture` where the
// picture lies and `visible` the part of it to draw, the last three in the
// same coordinates (root window pixels for a display). The target covers
// every output pixel that `visible` touches, so a scaled edge is blended, not
// cut.
ScaledDraw scaledDraw(const PixelRect& area, const PixelRect& output, const PixelRect& picture,
                      const PixelRect& visible);
// The same with the area filling the whole `outputWidth` × `outputHeight`.
ScaledDraw scaledDraw(const PixelRect& area, int outputWidth, int outputHeight, const PixelRect& picture,
                      const PixelRect& visible);

}  // namespace quill
