/*
 * Sets up an XImage backed by a System V shared memory segment that the X server attaches, so
 * XShmGetImage writes pixels straight into this process's memory. The constructor creates the
 * image first to learn its row stride, sizes the segment from that stride, then has the server
 * attach it; readRows reads a band of rows into the matching part of the same memory.
 */
#include "x11/ShmImage.h"

#include <X11/Xutil.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "base/HelperError.h"
#include "x11/X11Connection.h"

namespace quill {
namespace {

XImagePtr createImage(Display* display, Visual* visual, int depth, int width, int height,
                      XShmSegmentInfo& segment) {
    XImagePtr image(XShmCreateImage(display, visual, static_cast<unsigned>(depth), ZPixmap, nullptr, &segment,
                                    static_cast<unsigned>(width), static_cast<unsigned>(height)));
    if (!image) throw PlatformError("cannot make a shared memory image");
    // Only 32 bits per pixel is accepted, so each pixel is one 4-byte word whatever the depth.
    if (image->bits_per_pixel != 32)
        throw PlatformError("the X server stores depth " + std::to_string(depth) + " in " +
                            std::to_string(image->bits_per_pixel) + " bits per pixel");
    return image;
}

}  // namespace

bool hasShm(Display* display) { return XShmQueryExtension(display) == True; }

ShmImage::Segment::Segment(size_t size) {
    // IPC_PRIVATE always makes a fresh segment, and mode 0600 limits it to this user.
    id_ = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
    if (id_ < 0) throw PlatformError(std::string("cannot make a shared memory segment: ") + std::strerror(errno));
    void* address = shmat(id_, nullptr, 0);
    if (address == reinterpret_cast<void*>(-1)) {
        // errno is saved before remove, whose shmctl call could change it.
        int error = errno;
        remove();
        throw PlatformError(std::string("cannot map a shared memory segment: ") + std::strerror(error));
    }
    address_ = static_cast<char*>(address);
}

ShmImage::Segment::~Segment() {
    shmdt(address_);
    remove();
}

void ShmImage::Segment::remove() {
    if (removed_) return;
    // IPC_RMID marks the segment for deletion; it disappears once every attachment, this process's
    // and the server's, has detached.
    shmctl(id_, IPC_RMID, nullptr);
    removed_ = true;
}

ShmImage::Attachment::Attachment(X11Connection& connection, XShmSegmentInfo& segment, Segment& memory)
    : connection_(connection), segment_(segment) {
    segment_.shmid = memory.id();
    segment_.shmaddr = memory.address();
    segment_.readOnly = False;
    unsigned long serial = connection_.nextSerial();
    XShmAttach(connection_.display(), &segment_);
    auto error = connection_.errorSince(serial);  // syncs: the server has attached (or refused) by now
    // Marked for removal once the server has attached it, so the segment is deleted when both
    // sides detach, even if either exits without cleaning up.
    memory.remove();
    if (error || connection_.broken())
        throw PlatformError("the X server cannot attach a shared memory segment" +
                            (error ? ": " + connection_.describe(*error) : std::string()));
}

ShmImage::Attachment::~Attachment() {
    XShmDetach(connection_.display(), &segment_);
    // The server must let go of the segment before this process unmaps it.
    XSync(connection_.display(), False);
}

ShmImage::ShmImage(X11Connection& connection, Visual* visual, int depth, int width, int height)
    : connection_(connection),
      image_(createImage(connection.display(), visual, depth, width, height, segment_)),
      memory_(static_cast<size_t>(image_->bytes_per_line) * static_cast<size_t>(height)),
      attachment_(connection, segment_, memory_) {
    // The image was created without data and now points into the mapped segment.
    image_->data = memory_.address();
}

bool ShmImage::read(Drawable drawable, int x, int y) {
    return XShmGetImage(connection_.display(), drawable, image_.get(), x, y, AllPlanes) == True;
}

bool ShmImage::readRows(Drawable drawable, int x, int y, int firstRow, int rows) {
    // An empty band, or one outside the image's rows, is refused before any request is sent.
    if (firstRow < 0 || rows <= 0 || firstRow + rows > image_->height) return false;
    // The server writes where the image's data lies in the segment: an image
    // of the band's rows that starts at the band's first row.
    XImage band = *image_;
    band.height = rows;
    band.data = image_->data + size_t(firstRow) * size_t(image_->bytes_per_line);
    // Example: rows 10 to 19 of a 100-row image are read as a 10-row band from y + 10 into the
    // memory starting at row 10.
    return XShmGetImage(connection_.display(), drawable, &band, x, y + firstRow, AllPlanes) == True;
}

}  // namespace quill
