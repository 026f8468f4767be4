// Helpers for the end-to-end tests of the screen capture providers: the
// DISPLAY variable, window geometry read from the X server, colours of NV12
// pixels, and a stream output that collects what it is given.
#pragma once
#include <atomic>
#include <X11/Xlib.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/MediaSample.h"
#include "platform/ScreenStream.h"
#include "x11/CaptureArea.h"

namespace quill::test {

// Guard for waits that must end; never reached when the code is right.
constexpr auto kWaitGuard = std::chrono::seconds(15);

// Sets an environment variable for one test and puts the old value back.
class ScopedVariable {
public:
    ScopedVariable(std::string name, const std::string& value) : name_(std::move(name)) {
        if (const char* old = std::getenv(name_.c_str())) old_ = old;
        ::setenv(name_.c_str(), value.c_str(), 1);
    }
    ~ScopedVariable() {
        if (old_) ::setenv(name_.c_str(), old_->c_str(), 1);
        else ::unsetenv(name_.c_str());
    }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

// Points DISPLAY at a desktop for one test.
class DisplayVariable : public ScopedVariable {
public:
    explicit DisplayVariable(const std::string& display) : ScopedVariable("DISPLAY", display) {}
};

// Where a window's client area is on the root window, as the X server says.
inline PixelRect clientRect(const std::string& display, unsigned long window) {
    Display* connection = XOpenDisplay(display.c_str());
    if (!connection) return {};
    XWindowAttributes attributes{};
    int x = 0, y = 0;
    Window child = None;
    PixelRect rect;
    if (XGetWindowAttributes(connection, window, &attributes) &&
        XTranslateCoordinates(connection, window, DefaultRootWindow(connection), 0, 0, &x, &y, &child))
        rect = PixelRect{x, y, attributes.width, attributes.height};
    XCloseDisplay(connection);
    return rect;
}

struct YUV {
    int y = 0, u = 0, v = 0;
};

// BT.601 full range: what the providers' NV12 holds for an sRGB colour.
inline YUV expectedYUV(unsigned rgb) {
    double r = (rgb >> 16) & 0xff, g = (rgb >> 8) & 0xff, b = rgb & 0xff;
    double y = 0.299 * r + 0.587 * g + 0.114 * b;
    return {int(y + 0.5), int(128 + (b - y) / 1.772 + 0.5), int(128 + (r - y) / 1.402 + 0.5)};
}

inline YUV pixelAt(const NV12Image& image, int x, int y) {
    const uint8_t* uv = image.uv() + size_t(y / 2) * image.strideUV + size_t(x / 2) * 2;
    return {image.y()[size_t(y) * image.strideY + x], uv[0], uv[1]};
}

// Whether the pixel shows the colour, within libyuv's rounding.
inline ::testing::AssertionResult showsColour(const NV12Image& image, int x, int y, unsigned rgb) {
    constexpr int kTolerance = 4;
    if (x < 0 || y < 0 || x >= image.width || y >= image.height)
        return ::testing::AssertionFailure() << "(" << x << ", " << y << ") is outside the " << image.width << "x"
                                             << image.height << " frame";
    YUV actual = pixelAt(image, x, y), expected = expectedYUV(rgb);
    if (std::abs(actual.y - expected.y) <= kTolerance && std::abs(actual.u - expected.u) <= kTolerance &&
        std::abs(actual.v - expected.v) <= kTolerance)
        return ::testing::AssertionSuccess();
    char wanted[8];
    std::snprintf(wanted, sizeof wanted, "%06x", rgb);
    return ::testing::AssertionFailure() << "pixel (" << x << ", " << y << ") is YUV " << actual.y << "/" << actual.u
                                         << "/" << actual.v << ", not #" << wanted << " (" << expected.y << "/"
                                         << expected.u << "/" << expected.v << ")";
}

// The output pixel that shows root pixel (x, y) when `area` is scaled to
// the image's size.
inline std::pair<int, int> outputPixel(const NV12Image& image, const PixelRect& area, int x, int y) {
    return {int((x - area.x + 0.5) * image.width / area.width), int((y - area.y + 0.5) * image.height / area.height)};
}

// A stream output that keeps every frame and audio chunk it is given.
class CollectingOutput : public StreamOutput {
public:
    void streamDidOutputVideo(const VideoFrame& frame) override { add([&] { frames_.push_back(frame); }); }
    void streamDidOutputAudio(const AudioSample& sample) override { add([&] { audio_.push_back(sample); }); }
    void streamDidStop(const std::string& description) override { add([&] { stops_.push_back(description); }); }
    void streamAudioDidStop(const std::string& description) override {
        add([&] { stops_.push_back("audio: " + description); });
    }
    bool streamCanTakeVideo() override { return takesVideo; }
    void streamDidLoseFrames(int64_t dropped, int64_t missed) override {
        droppedFrames += dropped;
        missedFrames += missed;
    }
    std::atomic<bool> takesVideo{true};  // what streamCanTakeVideo answers
    std::atomic<int64_t> droppedFrames{0}, missedFrames{0};  // what the stream said it lost

    // Waits until `done` holds for what arrived so far; false after the guard.
    bool waitUntil(const std::function<bool(const CollectingOutput&)>& done) {
        std::unique_lock<std::mutex> guard(lock_);
        return changed_.wait_for(guard, kWaitGuard, [&] { return done(*this); });
    }
    // Copies, for reading after the stream stopped or under waitUntil.
    std::vector<VideoFrame> frames() const {
        std::lock_guard<std::mutex> guard(lock_);
        return frames_;
    }
    std::vector<AudioSample> audio() const {
        std::lock_guard<std::mutex> guard(lock_);
        return audio_;
    }
    std::vector<std::string> stops() const {
        std::lock_guard<std::mutex> guard(lock_);
        return stops_;
    }

    // For use inside waitUntil's predicate, which runs under the lock.
    const std::vector<VideoFrame>& framesSoFar() const { return frames_; }
    const std::vector<AudioSample>& audioSoFar() const { return audio_; }
    const std::vector<std::string>& stopsSoFar() const { return stops_; }
    std::optional<VideoFrame> firstComplete() const {
        for (const VideoFrame& frame : frames_)
            if (frame.status == FrameStatus::complete) return frame;
        return std::nullopt;
    }

private:
    template <typename Change>
    void add(Change change) {
        {
            std::lock_guard<std::mutex> guard(lock_);
            change();
        }
        changed_.notify_all();
    }

    mutable std::mutex lock_;
    std::condition_variable changed_;
    std::vector<VideoFrame> frames_;
    std::vector<AudioSample> audio_;
    std::vector<std::string> stops_;
};

}  // namespace quill::test
