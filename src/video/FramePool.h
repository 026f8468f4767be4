#pragma once
#include <cstddef>
#include <limits>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/MediaSample.h"

namespace quill {

// NV12 pictures of one size, reused: a picture handed out returns to the pool
// when its last holder lets go, so steady capture allocates nothing. The pool
// keeps at most `keep` idle pictures, and hands out at most `most` at a time
// (none while that many are held: the caller drops its frame, so memory stays
// bounded however far behind the holders fall). Pictures released after the
// pool is gone are simply freed.
class FramePool {
public:
    static constexpr size_t kUnlimited = std::numeric_limits<size_t>::max();

    FramePool(int width, int height, size_t keep, size_t most = kUnlimited);
    FramePool(const FramePool&) = delete;
    FramePool& operator=(const FramePool&) = delete;

    // A picture, or null while `most` are held.
    std::shared_ptr<NV12Image> acquire();
    // Makes idle pictures now, until `count` are idle or `most` are out (held
    // and idle together): the pages of a fresh picture are touched when it is
    // made (at 4K some 3,000 page faults, 40 ms on a virtual machine), which
    // is better paid before capture starts than in its first frames. May run
    // on another thread while pictures are acquired. Returns how many it made.
    size_t prefill(size_t count);
    size_t idleCount() const { return shelf_->count(); }
    // Pictures handed out and not yet back.
    size_t heldCount() const { return shelf_->held(); }

private:
    class Shelf {
    public:
        Shelf(size_t keep, size_t most) : keep_(keep), most_(most) {}
        // An idle picture (or null, with `mayMake` true, when a new one may be
        // made); in both cases counted as held. Nothing while `most` are held.
        std::unique_ptr<NV12Image> take(bool& mayMake);
        // Keeps the picture if there is room, else frees it.
        void put(std::unique_ptr<NV12Image> image);
        // A picture promised by take() that could not be made.
        void unhold();
        // Room for one more idle picture, made by prefill(): counted as held
        // until stock() or unhold(). False when `count` are idle or `most`
        // are out.
        bool reserve(size_t count);
        // Shelves a picture made after reserve().
        void stock(std::unique_ptr<NV12Image> image);
        size_t count() const;
        size_t held() const;

    private:
        const size_t keep_;
        const size_t most_;
        mutable std::mutex lock_;
        std::vector<std::unique_ptr<NV12Image>> images_;  // under lock_
        size_t held_ = 0;                                  // under lock_
    };

    int width_;
    int height_;
    std::shared_ptr<Shelf> shelf_;
};

}  // namespace quill
