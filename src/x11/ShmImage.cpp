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

bool hasShm(Display* display) { return XShmQueryExtension(display) == True; }

ShmImage::ShmImage(X11Connection& connection, Visual* visual, int depth, int width, int height)
    : connection_(connection) {
    Display* display = connection.display();
    segment_.shmid = -1;
    segment_.shmaddr = reinterpret_cast<char*>(-1);
    image_ = XShmCreateImage(display, visual, static_cast<unsigned>(depth), ZPixmap, nullptr, &segment_,
                             static_cast<unsigned>(width), static_cast<unsigned>(height));
    if (!image_) throw PlatformError("cannot make a shared memory image");
    if (image_->bits_per_pixel != 32) {
        XDestroyImage(image_);
        throw PlatformError("the X server stores depth " + std::to_string(depth) + " in " +
                            std::to_string(image_->bits_per_pixel) + " bits per pixel");
    }
    size_t size = static_cast<size_t>(image_->bytes_per_line) * static_cast<size_t>(height);
    segment_.shmid = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
    if (segment_.shmid < 0) {
        int error = errno;
        XDestroyImage(image_);
        throw PlatformError(std::string("cannot make a shared memory segment: ") + std::strerror(error));
    }
    segment_.shmaddr = image_->data = static_cast<char*>(shmat(segment_.shmid, nullptr, 0));
    if (segment_.shmaddr == reinterpret_cast<char*>(-1)) {
        int error = errno;
        shmctl(segment_.shmid, IPC_RMID, nullptr);
        XDestroyImage(image_);
        throw PlatformError(std::string("cannot map a shared memory segment: ") + std::strerror(error));
    }
    segment_.readOnly = False;
    unsigned long serial = connection.nextSerial();
    XShmAttach(display, &segment_);
    auto error = connection.errorSince(serial);  // syncs: the server has attached (or refused) by now
    // Removed now, the segment disappears with the last detach, even if this
    // process is killed.
    shmctl(segment_.shmid, IPC_RMID, nullptr);
    if (error || connection.broken()) {
        shmdt(segment_.shmaddr);
        XDestroyImage(image_);
        throw PlatformError("the X server cannot attach a shared memory segment" +
                            (error ? ": " + connection.describe(*error) : std::string()));
    }
    attached_ = true;
}

ShmImage::~ShmImage() {
    if (attached_) XShmDetach(connection_.display(), &segment_);
    // The server must let go of the segment before this process unmaps it.
    XSync(connection_.display(), False);
    shmdt(segment_.shmaddr);
    XDestroyImage(image_);  // frees the structure only: the data is the segment
}

bool ShmImage::read(Drawable drawable, int x, int y) {
    return XShmGetImage(connection_.display(), drawable, image_, x, y, AllPlanes) == True;
}

}  // namespace quill
