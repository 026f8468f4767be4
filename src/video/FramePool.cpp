/*
 * Shelf keeps the idle pictures and the count of held ones under one mutex. acquire and prefill
 * count a picture as held before allocating it outside the lock, so concurrent callers cannot pass
 * `most`; unhold undoes that count if allocation throws. Each handed-out picture's deleter holds
 * only a weak pointer to the shelf, so a release after the pool is gone just frees it.
 */
#include "video/FramePool.h"

#include <algorithm>

namespace quill {

std::unique_ptr<NV12Image> FramePool::Shelf::take(bool& mayMake) {
    std::lock_guard<std::mutex> guard(lock_);
    mayMake = false;
    // take() stops at `most` before it looks at the idle pictures, so a held slot is claimed even
    // when a new picture must be made.
    if (held_ >= most_) return nullptr;
    ++held_;
    if (images_.empty()) {
        mayMake = true;
        return nullptr;
    }
    auto image = std::move(images_.back());
    images_.pop_back();
    return image;
}

void FramePool::Shelf::put(std::unique_ptr<NV12Image> image) {
    std::lock_guard<std::mutex> guard(lock_);
    // held_ drops even when the picture is freed because `keep` are already idle.
    --held_;
    if (images_.size() < keep_) images_.push_back(std::move(image));
}

void FramePool::Shelf::unhold() {
    std::lock_guard<std::mutex> guard(lock_);
    --held_;
}

bool FramePool::Shelf::reserve(size_t count) {
    std::lock_guard<std::mutex> guard(lock_);
    // Stops at min(count, keep) idle pictures or when held plus idle reach `most`. With keep 4,
    // most 6, 3 held and 2 idle, one more is reserved, and the next call stops at 3+3.
    if (images_.size() >= std::min(count, keep_) || held_ + images_.size() >= most_) return false;
    ++held_;
    return true;
}

void FramePool::Shelf::stock(std::unique_ptr<NV12Image> image) {
    std::lock_guard<std::mutex> guard(lock_);
    // No keep check here: reserve() already bounded the idle count.
    --held_;
    images_.push_back(std::move(image));
}

size_t FramePool::Shelf::count() const {
    std::lock_guard<std::mutex> guard(lock_);
    return images_.size();
}

size_t FramePool::Shelf::held() const {
    std::lock_guard<std::mutex> guard(lock_);
    return held_;
}

FramePool::FramePool(int width, int height, size_t keep, size_t most)
    : width_(width), height_(height), shelf_(std::make_shared<Shelf>(keep, most)) {}

std::shared_ptr<NV12Image> FramePool::acquire() {
    bool mayMake = false;
    std::unique_ptr<NV12Image> image = shelf_->take(mayMake);
    if (!image && !mayMake) return nullptr;
    if (!image) {
        try {
            image = std::make_unique<NV12Image>(width_, height_);
        } catch (...) {
            shelf_->unhold();
            throw;
        }
    }
    std::weak_ptr<Shelf> home = shelf_;
    // The deleter returns the picture to the shelf if the pool still exists; otherwise the
    // unique_ptr frees it.
    return std::shared_ptr<NV12Image>(image.release(), [home](NV12Image* released) {
        std::unique_ptr<NV12Image> owned(released);
        if (auto shelf = home.lock()) shelf->put(std::move(owned));
    });
}

size_t FramePool::prefill(size_t count) {
    size_t made = 0;
    while (shelf_->reserve(count)) {
        std::unique_ptr<NV12Image> image;
        try {
            image = std::make_unique<NV12Image>(width_, height_);  // zero-filled: every page touched
        } catch (...) {
            shelf_->unhold();
            throw;
        }
        shelf_->stock(std::move(image));
        ++made;
    }
    return made;
}

}  // namespace quill
