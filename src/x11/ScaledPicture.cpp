/*
 * Composites the owned picture into a destination, changing the picture's Render transform and
 * filter only when switching between scaled and unscaled drawing; transformed_ records which state
 * the server-side picture is in.
 */
#include "x11/ScaledPicture.h"

namespace quill {

void ScaledPicture::draw(int op, const ScaledDraw& draw, Picture destination) {
    const PixelRect& target = draw.target;
    if (!picture_ || target.isEmpty()) return;
    auto width = static_cast<unsigned>(target.width), height = static_cast<unsigned>(target.height);
    if (!draw.isScaled()) {
        if (transformed_) {
            // A transform stays on the picture after a scaled draw, so identity and nearest
            // filtering must be restored first.
            XTransform identity{{{XDoubleToFixed(1), 0, 0}, {0, XDoubleToFixed(1), 0}, {0, 0, XDoubleToFixed(1)}}};
            XRenderSetPictureTransform(display_, picture_.get(), &identity);
            XRenderSetPictureFilter(display_, picture_.get(), FilterNearest, nullptr, 0);
            transformed_ = false;
        }
        // Unscaled, target pixel (u, v) reads picture pixel (u + offsetX, v + offsetY), with the
        // offsets truncated to integers.
        XRenderComposite(display_, op, picture_.get(), None, destination,
                         target.x + static_cast<int>(draw.offsetX), target.y + static_cast<int>(draw.offsetY), 0, 0,
                         target.x, target.y, width, height);
        return;
    }
    // Render maps destination pixels to source pixels through the transform.
    XTransform transform{{{XDoubleToFixed(draw.scaleX), 0, XDoubleToFixed(draw.offsetX)},
                          {0, XDoubleToFixed(draw.scaleY), XDoubleToFixed(draw.offsetY)},
                          {0, 0, XDoubleToFixed(1)}}};
    XRenderSetPictureTransform(display_, picture_.get(), &transform);
    // The transform is set on every scaled draw because scale and offsets can change, but the
    // filter only on entering scaled mode.
    if (!transformed_) XRenderSetPictureFilter(display_, picture_.get(), FilterBilinear, nullptr, 0);
    transformed_ = true;
    XRenderComposite(display_, op, picture_.get(), None, destination, target.x, target.y, 0, 0, target.x, target.y,
                     width, height);
}

}  // namespace quill
