/*
 * Flips a crop's origin to bottom-left; e.g. height 1000, maxY 300 gives y 700.
 */
#include "screen/CropConversion.h"

namespace quill {

Rect bottomLeftCrop(const Rect& crop, double displayHeight) {
    return Rect{crop.minX(), displayHeight - crop.maxY(), crop.maxX() - crop.minX(), crop.maxY() - crop.minY()};
}

}  // namespace quill
