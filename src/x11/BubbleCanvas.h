#pragma once
#include <cstdint>
#include <vector>

#include "platform/MediaSample.h"

namespace quill {

// The camera bubble's picture, 176×176 pixels in B, G, R, X byte order (the
// X server's 24-bit TrueColor layout on little-endian hosts), drawn bottom to
// top: the dark disc, the camera glyph while the placeholder shows, the
// mirrored camera picture at its opacity, and the ring.
class BubbleCanvas {
public:
    static constexpr int kSize = 176;

    BubbleCanvas();

    // Takes a camera picture: mirrored like a looking glass, scaled to fill the
    // disc and cropped at its centre.
    void setPicture(const NV12Image& image);
    bool hasPicture() const { return hasPicture_; }

    // Draws the layers into `pixels`.
    void compose(double pictureOpacity, bool placeholderVisible);
    const std::vector<uint32_t>& pixels() const { return pixels_; }

    // Whether a pixel belongs to the round window (its centre lies in the circle).
    static bool insideDisc(int x, int y);

private:
    std::vector<float> glyphCoverage_;  // 0..1 per pixel
    std::vector<float> ringCoverage_;
    std::vector<uint8_t> scaledY_, scaledUV_, converted_;
    std::vector<uint32_t> picture_;  // B, G, R, A bytes, mirrored
    bool hasPicture_ = false;
    std::vector<uint32_t> pixels_;
};

}  // namespace quill
