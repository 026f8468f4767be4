/*
 * Turns raw camera pictures into NV12 with libyuv. planesInBlock splits one contiguous buffer into
 * plane views, each with the bytes left from its start. convertToNV12 first checks through
 * planeShape and holds that every plane covers the rows its format needs. It then allocates an
 * even-sized NV12Image and picks, by format, a direct libyuv conversion or, for packed RGB orders
 * without one, a pass through separate I420 chroma planes. Any failed check or libyuv call gives
 * nullptr.
 */
#include "video/CameraFrameConverter.h"

#include <libyuv.h>

namespace quill {
namespace {

// Bytes per pixel of plane 0: packed 4:2:2 has two, 24-bit RGB three, 32-bit RGB four, and the
// luma of planar formats (the default) one.
int bytesPerPixel(CameraPixelFormat format) {
    switch (format) {
    case CameraPixelFormat::yuy2:
    case CameraPixelFormat::uyvy: return 2;
    case CameraPixelFormat::rgb:
    case CameraPixelFormat::bgr: return 3;
    case CameraPixelFormat::rgbx:
    case CameraPixelFormat::bgrx:
    case CameraPixelFormat::xrgb:
    case CameraPixelFormat::xbgr: return 4;
    default: return 1;
    }
}

// Bytes of one row and number of rows of plane `index`.
struct PlaneShape {
    size_t rowBytes;
    int rows;
};

// Chroma halves both sizes, rounding up; NV12 and NV21 interleave U and V, so a chroma row has two
// bytes per chroma column. For example, for 641x481 NV12, plane 0 is 641 bytes by 481 rows and
// plane 1 is 642 bytes by 241 rows.
PlaneShape planeShape(CameraPixelFormat format, int index, int width, int height) {
    int chromaWidth = (width + 1) / 2, chromaHeight = (height + 1) / 2;
    if (index == 0) return {size_t(width) * size_t(bytesPerPixel(format)), height};
    switch (format) {
    case CameraPixelFormat::nv12:
    case CameraPixelFormat::nv21: return {size_t(chromaWidth) * 2, chromaHeight};
    default: return {size_t(chromaWidth), chromaHeight};
    }
}

// Whether a plane holds its rows: the last row needs only its own bytes.
bool holds(const PixelPlane& plane, PlaneShape shape) {
    // A negative stride is rejected. The last row needs only its own bytes: with stride 1024 and
    // ten 960-byte rows, 9*1024+960 = 10176 bytes suffice.
    if (!plane.data || plane.stride < 0 || size_t(plane.stride) < shape.rowBytes) return false;
    if (shape.rows == 0) return true;
    return plane.size >= size_t(plane.stride) * size_t(shape.rows - 1) + shape.rowBytes;
}

}  // namespace

int planeCount(CameraPixelFormat format) {
    switch (format) {
    case CameraPixelFormat::nv12:
    case CameraPixelFormat::nv21: return 2;
    case CameraPixelFormat::i420:
    case CameraPixelFormat::yv12: return 3;
    default: return 1;
    }
}

// Each plane's size is everything from its offset to the block's end, which leaves holds() to
// decide whether it really fits.
std::vector<PixelPlane> planesInBlock(CameraPixelFormat format, int width, int height, const uint8_t* data,
                                      size_t size, int stride) {
    // A stride of 0 or below becomes plane 0's tight row size, for example 1280 for 640-wide YUY2.
    if (stride <= 0) stride = int(planeShape(format, 0, width, height).rowBytes);
    std::vector<PixelPlane> planes;
    size_t offset = 0;
    for (int i = 0; i < planeCount(format); ++i) {
        int planeStride = stride;
        // I420 and YV12 chroma rows take half the luma stride; the single NV12 or NV21 chroma
        // plane keeps the full stride, since its interleaved rows are about as wide as the luma
        // rows.
        if (i > 0 && planeCount(format) == 3) planeStride = stride / 2;
        PlaneShape shape = planeShape(format, i, width, height);
        // Clamping keeps a short block from producing pointers past its end; such planes get size
        // 0 and then fail holds().
        if (offset > size) offset = size;
        planes.push_back(PixelPlane{data + offset, planeStride, size - offset});
        // For tight 640x480 I420 the planes start at 0, 307200 (after 640*480 luma) and 384000
        // (after 320*240 U).
        offset += size_t(planeStride) * size_t(shape.rows);
    }
    return planes;
}

std::shared_ptr<NV12Image> convertToNV12(CameraPixelFormat format, int width, int height,
                                         const std::vector<PixelPlane>& planes) {
    // Below 2x2 the even-rounded picture would be empty.
    if (width < 2 || height < 2 || int(planes.size()) < planeCount(format)) return nullptr;
    for (int i = 0; i < planeCount(format); ++i)
        if (!holds(planes[size_t(i)], planeShape(format, i, width, height))) return nullptr;

    // The checks above use the full size, but the output drops an odd last column or row: 641x481
    // becomes 640x480.
    const int w = width & ~1, h = height & ~1;
    auto image = std::make_shared<NV12Image>(w, h);
    uint8_t* y = image->y();
    uint8_t* uv = image->uv();
    const int sy = image->strideY, suv = image->strideUV;
    const PixelPlane& p0 = planes[0];

    // Packed RGB orders without a direct NV12 path go through I420.
    auto viaI420 = [&](auto toI420) {
        std::vector<uint8_t> u(size_t(w / 2) * size_t(h / 2)), v(u.size());
        int result = toI420(p0.data, p0.stride, y, sy, u.data(), w / 2, v.data(), w / 2, w, h);
        if (result != 0) return result;
        libyuv::MergeUVPlane(u.data(), w / 2, v.data(), w / 2, uv, suv, w / 2, h / 2);
        return 0;
    };

    // Starting at -1 means a format that no case handles gives nullptr.
    int result = -1;
    switch (format) {
    case CameraPixelFormat::nv12:
        result = libyuv::NV12Copy(p0.data, p0.stride, planes[1].data, planes[1].stride, y, sy, uv, suv, w, h);
        break;
    case CameraPixelFormat::nv21:
        result = libyuv::NV21ToNV12(p0.data, p0.stride, planes[1].data, planes[1].stride, y, sy, uv, suv, w, h);
        break;
    case CameraPixelFormat::yuy2: result = libyuv::YUY2ToNV12(p0.data, p0.stride, y, sy, uv, suv, w, h); break;
    case CameraPixelFormat::uyvy: result = libyuv::UYVYToNV12(p0.data, p0.stride, y, sy, uv, suv, w, h); break;
    case CameraPixelFormat::i420:
    case CameraPixelFormat::yv12: {
        // YV12 stores V before U, so planes 1 and 2 swap roles.
        const PixelPlane& u = planes[format == CameraPixelFormat::i420 ? 1 : 2];
        const PixelPlane& v = planes[format == CameraPixelFormat::i420 ? 2 : 1];
        result = libyuv::I420ToNV12(p0.data, p0.stride, u.data, u.stride, v.data, v.stride, y, sy, uv, suv, w, h);
        break;
    }
    // libyuv names a format by its little-endian word, so bgrx in memory is its ARGB and rgbx its
    // ABGR; likewise xrgb is BGRA, xbgr RGBA, rgb RAW and bgr RGB24.
    case CameraPixelFormat::bgrx: result = libyuv::ARGBToNV12(p0.data, p0.stride, y, sy, uv, suv, w, h); break;
    case CameraPixelFormat::rgbx: result = libyuv::ABGRToNV12(p0.data, p0.stride, y, sy, uv, suv, w, h); break;
    case CameraPixelFormat::xrgb: result = viaI420(libyuv::BGRAToI420); break;
    case CameraPixelFormat::xbgr: result = viaI420(libyuv::RGBAToI420); break;
    case CameraPixelFormat::rgb: result = viaI420(libyuv::RAWToI420); break;
    case CameraPixelFormat::bgr: result = viaI420(libyuv::RGB24ToI420); break;
    }
    return result == 0 ? image : nullptr;
}

}  // namespace quill
