#pragma once
#include <cstddef>
#include <cstdint>

struct wl_buffer;
struct wl_shm;

namespace quill {

// A wl_buffer in shared memory of our own (a memfd mapped here and shared with
// the compositor), for the compositor to copy the screen into.
class ShmBuffer {
public:
    // Throws PlatformError when the memory or the buffer cannot be made.
    ShmBuffer(wl_shm* shm, uint32_t format, int width, int height, int stride);
    ~ShmBuffer();
    ShmBuffer(const ShmBuffer&) = delete;
    ShmBuffer& operator=(const ShmBuffer&) = delete;

    bool fits(uint32_t format, int width, int height, int stride) const {
        return format == format_ && width == width_ && height == height_ && stride == stride_;
    }
    wl_buffer* buffer() const { return buffer_; }
    const uint8_t* pixels() const { return static_cast<const uint8_t*>(memory_); }
    int width() const { return width_; }
    int height() const { return height_; }
    int stride() const { return stride_; }

private:
    uint32_t format_;
    int width_, height_, stride_;
    size_t size_;
    int fd_ = -1;
    void* memory_ = nullptr;
    wl_buffer* buffer_ = nullptr;
};

}  // namespace quill
