/*
 * Gives the byte size of an NV12 picture, and from it how many pictures fit a byte budget and how
 * many to allocate before capture.
 */
#include "video/FrameBudget.h"

#include <algorithm>

namespace quill {

size_t nv12Bytes(int width, int height) {
    if (width <= 0 || height <= 0) return 0;
    size_t luma = size_t(width) * size_t(height);
    // Chroma rows are the width rounded up to even, over half the height rounded up: 1921x1081
    // gives 1922*541 bytes.
    size_t chroma = size_t((width + 1) / 2 * 2) * size_t((height + 1) / 2);
    return luma + chroma;
}

int picturesWithin(size_t budgetBytes, int width, int height, int most) {
    // Two, or one when `most` is below two, so a smaller `most` still wins.
    const int fewest = std::min(2, std::max(most, 1));
    size_t each = nv12Bytes(width, height);
    if (each == 0) return std::max(most, fewest);
    size_t fit = budgetBytes / each;
    return int(std::clamp<size_t>(fit, size_t(fewest), size_t(std::max(most, fewest))));
}

size_t picturesMadeAhead(int width, int height, size_t pictures) {
    if (nv12Bytes(width, height) == 0) return 0;
    return nv12Bytes(width, height) >= nv12Bytes(2560, 1440) ? pictures : std::min(pictures, kPicturesForChanges);
}

}  // namespace quill
