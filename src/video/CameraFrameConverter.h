#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/MediaSample.h"

namespace quill {

// Raw picture formats a camera may deliver, named by their byte order in
// memory (PipeWire's and GStreamer's naming: "bgrx" is B, G, R, x).
enum class CameraPixelFormat { nv12, nv21, yuy2, uyvy, i420, yv12, rgb, bgr, rgbx, bgrx, xrgb, xbgr };

// One plane of a picture as delivered.
struct PixelPlane {
    const uint8_t* data = nullptr;
    int stride = 0;     // bytes from one row to the next
    size_t size = 0;    // bytes readable from `data`
};

// Number of planes of a format (1 for packed formats).
int planeCount(CameraPixelFormat format);

// The planes of a picture stored in one block, as single-planar capture
// drivers deliver it: the chroma planes follow the luma plane, with half its
// stride for three-plane formats. `stride` 0 means rows are tightly packed.
std::vector<PixelPlane> planesInBlock(CameraPixelFormat format, int width, int height, const uint8_t* data,
                                      size_t size, int stride);

// Converts to NV12 (BT.601 video range) with libyuv. An odd width or height
// loses its last column or row. nullptr when the planes are missing, too
// small for the size, or the picture is smaller than 2x2.
std::shared_ptr<NV12Image> convertToNV12(CameraPixelFormat format, int width, int height,
                                         const std::vector<PixelPlane>& planes);

}  // namespace quill
