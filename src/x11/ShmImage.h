#pragma once
#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>

#include <cstdint>

namespace quill {

class X11Connection;

// A 32-bits-per-pixel ZPixmap image in a shared memory segment that the X
// server fills in place (MIT-SHM), so a read-back costs one copy on the server
// side and no socket traffic.
class ShmImage {
public:
    // Throws PlatformError when the segment cannot be made or attached.
    ShmImage(X11Connection& connection, Visual* visual, int depth, int width, int height);
    ~ShmImage();
    ShmImage(const ShmImage&) = delete;
    ShmImage& operator=(const ShmImage&) = delete;

    // Reads the image's size from `drawable` at (x, y); false when the server
    // refused (the area is not inside the drawable, or it went away).
    bool read(Drawable drawable, int x, int y);

    const uint8_t* pixels() const { return reinterpret_cast<const uint8_t*>(image_->data); }
    int stride() const { return image_->bytes_per_line; }
    int width() const { return image_->width; }
    int height() const { return image_->height; }

private:
    X11Connection& connection_;
    XShmSegmentInfo segment_{};
    XImage* image_ = nullptr;
    bool attached_ = false;
};

// Whether the server offers MIT-SHM to this connection.
bool hasShm(Display* display);

}  // namespace quill
