#include "video/FramePool.h"

namespace quill {

std::unique_ptr<NV12Image> FramePool::Shelf::take() {
    std::lock_guard<std::mutex> guard(lock_);
    if (images_.empty()) return nullptr;
    auto image = std::move(images_.back());
    images_.pop_back();
    return image;
}

void FramePool::Shelf::put(std::unique_ptr<NV12Image> image) {
    std::lock_guard<std::mutex> guard(lock_);
    if (images_.size() < keep_) images_.push_back(std::move(image));
}

size_t FramePool::Shelf::count() const {
    std::lock_guard<std::mutex> guard(lock_);
    return images_.size();
}

FramePool::FramePool(int width, int height, size_t keep)
    : width_(width), height_(height), shelf_(std::make_shared<Shelf>(keep)) {}

std::shared_ptr<NV12Image> FramePool::acquire() {
    std::unique_ptr<NV12Image> image = shelf_->take();
    if (!image) image = std::make_unique<NV12Image>(width_, height_);
    std::weak_ptr<Shelf> home = shelf_;
    return std::shared_ptr<NV12Image>(image.release(), [home](NV12Image* released) {
        std::unique_ptr<NV12Image> owned(released);
        if (auto shelf = home.lock()) shelf->put(std::move(owned));
    });
}

}  // namespace quill
