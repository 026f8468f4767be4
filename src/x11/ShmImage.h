#pragma once
#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>

#include <cstddef>
#include <cstdint>

#include "x11/X11Resource.h"

namespace quill {

class X11Connection;

// A 32-bits-per-pixel ZPixmap image in a shared memory segment that the X
// server fills in place (MIT-SHM), so a read-back costs one copy on the server
// side and no socket traffic.
class ShmImage {
public:
    // Throws PlatformError when the segment cannot be made or attached.
    ShmImage(X11Connection& connection, Visual* visual, int depth, int width, int height);
    ShmImage(const ShmImage&) = delete;
    ShmImage& operator=(const ShmImage&) = delete;

    // Reads the image's size from `drawable` at (x, y); false when the server
    // refused (the area is not inside the drawable, or it went away).
    bool read(Drawable drawable, int x, int y);
    // Reads only `rows` rows, into the image's rows from `firstRow` on, from
    // `drawable` at (x, y + firstRow); false as read() says.
    bool readRows(Drawable drawable, int x, int y, int firstRow, int rows);

    const uint8_t* pixels() const { return reinterpret_cast<const uint8_t*>(image_->data); }
    int stride() const { return image_->bytes_per_line; }
    int width() const { return image_->width; }
    int height() const { return image_->height; }

private:
    // A System V shared memory segment mapped into this process; unmapped,
    // and removed unless it was already, when it goes.
    class Segment {
    public:
        // Throws PlatformError when the segment cannot be made or mapped.
        explicit Segment(size_t size);
        ~Segment();
        Segment(const Segment&) = delete;
        Segment& operator=(const Segment&) = delete;
        // From now on the segment disappears with its last detach, even if
        // this process is killed.
        void remove();
        int id() const { return id_; }
        char* address() const { return address_; }

    private:
        int id_ = -1;
        char* address_ = nullptr;
        bool removed_ = false;
    };
    // The server's attachment of a segment; detached when it goes, and the
    // server synced so that it has let go before the segment is unmapped.
    class Attachment {
    public:
        // Describes `memory` in `segment` and has the server attach it; the
        // segment is removed right after, so that it cannot outlive this
        // process. Throws PlatformError when the server cannot attach it.
        Attachment(X11Connection& connection, XShmSegmentInfo& segment, Segment& memory);
        ~Attachment();
        Attachment(const Attachment&) = delete;
        Attachment& operator=(const Attachment&) = delete;

    private:
        X11Connection& connection_;
        XShmSegmentInfo& segment_;
    };

    X11Connection& connection_;
    XShmSegmentInfo segment_{};
    // Made in this order, they go in the reverse one.
    XImagePtr image_;  // the structure only: its data is the segment
    Segment memory_;
    Attachment attachment_;
};

// Whether the server offers MIT-SHM to this connection.
bool hasShm(Display* display);

}  // namespace quill
