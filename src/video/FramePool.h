#pragma once
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/MediaSample.h"

namespace quill {

// NV12 pictures of one size, reused: a picture handed out returns to the pool
// when its last holder lets go, so steady capture allocates nothing. The pool
// keeps at most `keep` idle pictures; pictures released after the pool is gone
// are simply freed.
class FramePool {
public:
    FramePool(int width, int height, size_t keep);
    FramePool(const FramePool&) = delete;
    FramePool& operator=(const FramePool&) = delete;

    std::shared_ptr<NV12Image> acquire();
    size_t idleCount() const { return shelf_->count(); }

private:
    class Shelf {
    public:
        explicit Shelf(size_t keep) : keep_(keep) {}
        std::unique_ptr<NV12Image> take();
        // Keeps the picture if there is room, else frees it.
        void put(std::unique_ptr<NV12Image> image);
        size_t count() const;

    private:
        const size_t keep_;
        mutable std::mutex lock_;
        std::vector<std::unique_ptr<NV12Image>> images_;  // under lock_
    };

    int width_;
    int height_;
    std::shared_ptr<Shelf> shelf_;
};

}  // namespace quill
