// What the X server shows, read the way xwd reads it, turned into NV12 by the
// providers' own converter, and compared with captured frames with
// tolerances: a frame matches when nearly all of its pixels lie within a few
// levels of the server's picture.
#pragma once
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xcomposite.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/MediaSample.h"
#include "video/NV12Converter.h"
#include "x11/CaptureArea.h"

namespace quill::test {

// 32-bit B, G, R, X pixels.
struct ServerPicture {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels;
    uint32_t at(int x, int y) const { return pixels[size_t(y) * size_t(width) + size_t(x)]; }
};

// The pixels of `area` of `drawable` (root: the screen as shown; a
// redirected window: its own pixels, covered or not). Empty on failure.
inline ServerPicture readServer(const std::string& display, unsigned long drawable, const PixelRect& area) {
    ServerPicture picture;
    Display* connection = XOpenDisplay(display.c_str());
    if (!connection) return picture;
    XImage* image = XGetImage(connection, drawable, area.x, area.y, unsigned(area.width), unsigned(area.height),
                              AllPlanes, ZPixmap);
    if (image) {
        picture.width = area.width;
        picture.height = area.height;
        picture.pixels.resize(size_t(area.width) * size_t(area.height));
        for (int y = 0; y < area.height; ++y)
            for (int x = 0; x < area.width; ++x)
                picture.pixels[size_t(y) * size_t(area.width) + size_t(x)] = uint32_t(XGetPixel(image, x, y)) & 0xffffff;
        XDestroyImage(image);
    }
    XCloseDisplay(connection);
    return picture;
}

// A redirected top-level window's own pixels, covered or not: its Composite
// pixmap.
inline ServerPicture readWindowPixmap(const std::string& display, unsigned long window, const PixelRect& area) {
    Display* connection = XOpenDisplay(display.c_str());
    if (!connection) return {};
    Pixmap pixmap = XCompositeNameWindowPixmap(connection, window);
    XSync(connection, False);
    ServerPicture picture = readServer(display, pixmap, area);
    XFreePixmap(connection, pixmap);
    XCloseDisplay(connection);
    return picture;
}

inline ServerPicture readScreen(const std::string& display, const PixelRect& area) {
    Display* connection = XOpenDisplay(display.c_str());
    if (!connection) return {};
    Window root = DefaultRootWindow(connection);
    XCloseDisplay(connection);
    return readServer(display, root, area);
}

// The top-level window that holds `window` (the window manager's frame) and
// its outer rectangle on the root.
struct Frame {
    unsigned long id = 0;
    PixelRect rect;
};
inline Frame frameOf(const std::string& display, unsigned long window) {
    Frame frame;
    Display* connection = XOpenDisplay(display.c_str());
    if (!connection) return frame;
    Window current = window, root = None, parent = None, *children = nullptr;
    unsigned count = 0;
    while (XQueryTree(connection, current, &root, &parent, &children, &count)) {
        if (children) XFree(children);
        if (parent == root || parent == None) break;
        current = parent;
    }
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(connection, current, &attributes))
        frame = {current, PixelRect{attributes.x, attributes.y, attributes.width + 2 * attributes.border_width,
                                    attributes.height + 2 * attributes.border_width}};
    XCloseDisplay(connection);
    return frame;
}

// The picture as the providers' converter turns it into NV12, scaled to
// `width` × `height`.
inline NV12Image toNV12(const ServerPicture& picture, int width, int height) {
    NV12Image image(width, height);
    NV12Converter converter;
    converter.convert(reinterpret_cast<const uint8_t*>(picture.pixels.data()), picture.width * 4, picture.width,
                      picture.height, PixelOrder::bgrx, image);
    return image;
}

// Whether `frame` shows `reference` within `region` (frame pixels): at most
// `outliers` of the luma and chroma samples there may differ by more than
// `tolerance` levels.
inline ::testing::AssertionResult showsPicture(const NV12Image& frame, const NV12Image& reference,
                                               const PixelRect& region, int tolerance = 6, double outliers = 0.01) {
    if (frame.width != reference.width || frame.height != reference.height)
        return ::testing::AssertionFailure() << "frame " << frame.width << "x" << frame.height << ", reference "
                                             << reference.width << "x" << reference.height;
    const PixelRect inside = region.intersection(PixelRect{0, 0, frame.width, frame.height});
    long samples = 0, off = 0, worstAt = -1;
    int worst = 0;
    for (int y = inside.y; y < inside.maxY(); ++y)
        for (int x = inside.x; x < inside.maxX(); ++x) {
            int dy = std::abs(frame.y()[size_t(y) * frame.strideY + size_t(x)] -
                              reference.y()[size_t(y) * reference.strideY + size_t(x)]);
            const uint8_t* a = frame.uv() + size_t(y / 2) * frame.strideUV + size_t(x / 2) * 2;
            const uint8_t* b = reference.uv() + size_t(y / 2) * reference.strideUV + size_t(x / 2) * 2;
            int d = std::max({dy, std::abs(a[0] - b[0]), std::abs(a[1] - b[1])});
            ++samples;
            if (d > tolerance) ++off;
            if (d > worst) {
                worst = d;
                worstAt = long(y) * frame.width + x;
            }
        }
    if (samples == 0) return ::testing::AssertionFailure() << "the region is empty";
    double share = double(off) / double(samples);
    std::ostringstream what;
    what << off << " of " << samples << " pixels (" << share * 100 << " %) differ by more than " << tolerance
         << " levels; worst " << worst << " at (" << (worstAt % frame.width) << ", " << (worstAt / frame.width) << ")";
    if (share <= outliers) return ::testing::AssertionSuccess() << what.str();
    return ::testing::AssertionFailure() << what.str();
}

// Expects the comparison to hold and prints its figures either way, for the
// record of how close the capture comes to the server's picture.
inline void expectShows(const ::testing::AssertionResult& result, const std::string& what) {
    std::printf("[ compared ] %s: %s\n", what.c_str(), result.message());
    EXPECT_TRUE(result) << what;
}

}  // namespace quill::test
