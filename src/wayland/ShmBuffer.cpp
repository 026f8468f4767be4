/*
 * Makes a wl_buffer the compositor can copy the screen into. It creates a memfd sized to stride
 * times height and maps it here, then wraps it in a temporary pool that yields one buffer. Each
 * failing step undoes what came before it and throws PlatformError, and the destructor releases
 * the buffer, the mapping and the descriptor in that order.
 */
#include "wayland/ShmBuffer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>

#include <wayland-client.h>

#include "base/HelperError.h"

namespace quill {

ShmBuffer::ShmBuffer(wl_shm* shm, uint32_t format, int width, int height, int stride)
    : format_(format), width_(width), height_(height), stride_(stride), size_(size_t(stride) * size_t(height)) {
    // Four bytes a pixel: a row must hold the whole width, and the total must fit the int32 a pool
    // takes. For example, 1920 wide needs at least 7680 bytes a row.
    if (width <= 0 || height <= 0 || stride < width * 4 || size_ > size_t(INT32_MAX))
        throw PlatformError("the compositor asked for a buffer of " + std::to_string(width) + "x" +
                            std::to_string(height) + " with " + std::to_string(stride) + " bytes a row");
    fd_ = memfd_create("quill-screencopy", MFD_CLOEXEC);
    if (fd_ < 0) throw PlatformError(std::string("cannot make shared memory for the screen: ") + std::strerror(errno));
    if (ftruncate(fd_, off_t(size_)) < 0) {
        int error = errno;
        close(fd_);
        throw PlatformError(std::string("cannot size shared memory for the screen: ") + std::strerror(error));
    }
    memory_ = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
    if (memory_ == MAP_FAILED) {
        int error = errno;
        close(fd_);
        throw PlatformError(std::string("cannot map shared memory for the screen: ") + std::strerror(error));
    }
    wl_shm_pool* pool = wl_shm_create_pool(shm, fd_, int32_t(size_));
    // A null pool leaves buffer_ null and so ends in the throw below.
    if (pool) buffer_ = wl_shm_pool_create_buffer(pool, 0, width, height, stride, format);
    // The buffer keeps the pool's memory.
    if (pool) wl_shm_pool_destroy(pool);
    if (!buffer_) {
        munmap(memory_, size_);
        close(fd_);
        throw PlatformError("cannot make a shared-memory buffer for the screen");
    }
}

ShmBuffer::~ShmBuffer() {
    wl_buffer_destroy(buffer_);
    munmap(memory_, size_);
    close(fd_);
}

}  // namespace quill
