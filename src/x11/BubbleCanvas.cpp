/*
 * Paints a round camera bubble in software. The constructor precomputes per-pixel coverage for the
 * ring and the camera glyph. setPicture crops, scales, converts and mirrors an NV12 frame into a
 * stored picture, and compose blends the disc, glyph, picture and ring, in that order, into opaque
 * output pixels.
 */
#include "x11/BubbleCanvas.h"

#include <algorithm>
#include <cmath>

#include <libyuv.h>

namespace quill {
namespace {

constexpr int kSize = BubbleCanvas::kSize;
constexpr double kCenter = kSize / 2.0;

// Layer colours as white levels and alphas.
constexpr double kDiscWhite = 0.12;
constexpr double kGlyphAlpha = 0.55;  // white
constexpr double kRingAlpha = 0.85;   // white
// The ring: the circle inset by 1.5 points, stroked 3 points wide.
constexpr double kRingRadius = kCenter - 1.5;
constexpr double kRingHalfWidth = 1.5;

// The camera glyph in its 30×30 box centred in the disc (top-left origin):
// a rounded body and a lens widening to the right.
bool insideGlyph(double x, double y) {
    const double bodyLeft = 73, bodyRight = 92.5, bodyTop = 80.5, bodyBottom = 95.5, radius = 3;
    if (x >= bodyLeft && x <= bodyRight && y >= bodyTop && y <= bodyBottom) {
        // Clamping to the inner rectangle finds the nearest corner centre, so corners are rounded
        // off with radius 3 while the middle band stays square.
        double cx = std::clamp(x, bodyLeft + radius, bodyRight - radius);
        double cy = std::clamp(y, bodyTop + radius, bodyBottom - radius);
        return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= radius * radius;
    }
    const double lensLeft = 94.5, lensRight = 103, innerHalf = 3, outerHalf = 7.5;
    if (x < lensLeft || x > lensRight) return false;
    // The lens half-height grows linearly from 3 at its left edge to 7.5 at its right; for
    // example, it is 5.25 at x = 98.75.
    double half = innerHalf + (outerHalf - innerHalf) * (x - lensLeft) / (lensRight - lensLeft);
    return std::abs(y - kCenter) <= half;
}

uint8_t channel(uint32_t pixel, int shift) { return static_cast<uint8_t>(pixel >> shift); }

double mix(double under, double over, double alpha) { return under + (over - under) * alpha; }

}  // namespace

BubbleCanvas::BubbleCanvas()
    : glyphCoverage_(kSize * kSize), ringCoverage_(kSize * kSize), picture_(kSize * kSize), pixels_(kSize * kSize) {
    constexpr int kSamples = 4;  // per axis, for smooth glyph edges
    for (int y = 0; y < kSize; ++y) {
        for (int x = 0; x < kSize; ++x) {
            double d = std::hypot(x + 0.5 - kCenter, y + 0.5 - kCenter);
            // Coverage falls off linearly outside the stroke. A pixel centre at distance exactly
            // the ring radius gets 1, one 1.5 off gets 0.5 and one 2 off gets 0.
            ringCoverage_[y * kSize + x] =
                static_cast<float>(std::clamp(kRingHalfWidth + 0.5 - std::abs(d - kRingRadius), 0.0, 1.0));
            // Only the box around the glyph is supersampled; other pixels keep the zero coverage
            // the vector started with.
            if (x < 70 || x > 106 || y < 70 || y > 106) continue;
            int hits = 0;
            for (int sy = 0; sy < kSamples; ++sy)
                for (int sx = 0; sx < kSamples; ++sx)
                    hits += insideGlyph(x + (sx + 0.5) / kSamples, y + (sy + 0.5) / kSamples);
            glyphCoverage_[y * kSize + x] = static_cast<float>(hits) / (kSamples * kSamples);
        }
    }
}

bool BubbleCanvas::insideDisc(int x, int y) {
    double dx = x + 0.5 - kCenter, dy = y + 0.5 - kCenter;
    return dx * dx + dy * dy <= kCenter * kCenter;
}

void BubbleCanvas::setPicture(const NV12Image& image) {
    // The largest centred square with even edges, so the chroma plane crops
    // on whole samples; scaling it to the disc fills it like aspect-fill.
    int side = std::min(image.width, image.height) & ~1;
    // A picture with an edge under 2, or with no bytes, is ignored, and the previous picture
    // stays.
    if (side < 2 || image.bytes.empty()) return;
    // Offsets are rounded down to even so chroma lands on whole 2×2 samples; for example, 1280×720
    // gives side 720, left 280 and top 0.
    int left = ((image.width - side) / 2) & ~1;
    int top = ((image.height - side) / 2) & ~1;
    const uint8_t* y = image.y() + size_t(top) * image.strideY + left;
    // The interleaved UV plane has half the rows but full-width bytes, so the row is halved while
    // the byte offset stays left.
    const uint8_t* uv = image.uv() + size_t(top / 2) * image.strideUV + left;

    scaledY_.resize(kSize * kSize);
    scaledUV_.resize(kSize * kSize / 2);
    converted_.resize(kSize * kSize * 4);
    libyuv::NV12Scale(y, image.strideY, uv, image.strideUV, side, side, scaledY_.data(), kSize, scaledUV_.data(),
                      kSize, kSize, kSize, libyuv::kFilterBilinear);
    libyuv::NV12ToARGB(scaledY_.data(), kSize, scaledUV_.data(), kSize, converted_.data(), kSize * 4, kSize, kSize);
    // Mirrored horizontally, so the bubble shows the camera as a mirror would.
    libyuv::ARGBMirror(converted_.data(), kSize * 4, reinterpret_cast<uint8_t*>(picture_.data()), kSize * 4, kSize,
                       kSize);
    hasPicture_ = true;
}

void BubbleCanvas::compose(double pictureOpacity, bool placeholderVisible) {
    const double disc = kDiscWhite * 255;
    const double white = 255;
    // Before any picture arrives, its opacity is forced to 0, whatever the caller asks.
    const double pictureAlpha = hasPicture_ ? std::clamp(pictureOpacity, 0.0, 1.0) : 0.0;
    for (int i = 0; i < kSize * kSize; ++i) {
        double b = disc, g = disc, r = disc;
        if (placeholderVisible && glyphCoverage_[i] > 0) {
            double a = kGlyphAlpha * glyphCoverage_[i];
            // At full coverage the disc grey of about 30.6 moves 55% towards 255, giving about
            // 154.
            b = g = r = mix(disc, white, a);
        }
        if (pictureAlpha > 0) {
            // libyuv ARGB stores B, G, R, A in memory, so on a little-endian word blue is the low
            // byte.
            uint32_t p = picture_[i];
            b = mix(b, channel(p, 0), pictureAlpha);
            g = mix(g, channel(p, 8), pictureAlpha);
            r = mix(r, channel(p, 16), pictureAlpha);
        }
        if (ringCoverage_[i] > 0) {
            double a = kRingAlpha * ringCoverage_[i];
            b = mix(b, white, a);
            g = mix(g, white, a);
            r = mix(r, white, a);
        }
        auto byte = [](double v) { return static_cast<uint32_t>(std::lround(std::clamp(v, 0.0, 255.0))); };
        // Packed in that same layout, with alpha always 255.
        pixels_[i] = byte(b) | byte(g) << 8 | byte(r) << 16 | 0xFF000000u;
    }
}

}  // namespace quill
