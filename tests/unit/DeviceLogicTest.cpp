#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "devices/CameraSettings.h"
#include "devices/HostSeconds.h"
#include "devices/MicrophoneSettings.h"
#include "listing/DeviceLister.h"
#include "support/ScriptedCaptureDevices.h"

namespace quill {
namespace {

struct MicCase {
    double rate;
    int channels;
    double expectedRate;
    int expectedChannels;
    int64_t expectedBitRate;
};

TEST(MicrophoneSettings, FollowTheFirstSamplesStream) {
    const std::vector<MicCase> cases = {
        {44100, 1, 44100, 1, 96000},  {8000, 6, 16000, 2, 160000},   {96000, 2, 48000, 2, 160000},
        {48000, 0, 48000, 1, 96000},  {22050.5, 2, 22050.5, 2, 160000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.rate) + " Hz, " + std::to_string(c.channels) + " ch");
        AudioSettings settings = microphoneSettings(c.rate, c.channels);
        EXPECT_DOUBLE_EQ(settings.sampleRate, c.expectedRate);
        EXPECT_EQ(settings.channels, c.expectedChannels);
        EXPECT_EQ(settings.encoderBitRate, c.expectedBitRate);
    }
}

TEST(CameraSettings, FixedRateKeyFramesAndNoReordering) {
    VideoSettings settings = cameraSettings(1280, 720);
    EXPECT_EQ(settings.width, 1280);
    EXPECT_EQ(settings.height, 720);
    EXPECT_EQ(settings.averageBitRate, 4000000);
    EXPECT_EQ(settings.maxKeyFrameInterval, 60);
    EXPECT_FALSE(settings.allowFrameReordering);
    EXPECT_FALSE(settings.scalingResizeAspect);
    EXPECT_FALSE(settings.expectedSourceFrameRate);
}

TEST(HostSeconds, TrustsTheFirstTimeNotTooFarAheadOrBehind) {
    const double now = 1000;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        double converted;
        double raw;
        double expected;
    };
    const std::vector<Case> cases = {
        {"converted within", 1000.25, 1000.5, 1000.25},
        {"converted 5 s ahead, raw within", 1005, 999.5, 999.5},
        {"both off", 994, 1003, now},
        {"conversion failed, raw within", nan, 1000.9, 1000.9},
        {"conversion failed, raw infinite", nan, inf, now},
        {"exactly 1 s ahead is too far", 1001, 1001, now},
        {"just under 1 s ahead", 1000.999, 1500, 1000.999},
        {"sound held for a second and a half", 998.5, 1500, 998.5},
        {"exactly 5 s behind is too far", 995, 995, now},
        {"just under 5 s behind", 995.001, 1500, 995.001},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_DOUBLE_EQ(hostSeconds(now, c.converted, c.raw), c.expected);
    }
}

std::vector<std::string> ids(const std::vector<DeviceInfo>& list) {
    std::vector<std::string> result;
    for (const auto& info : list) result.push_back(info.id);
    return result;
}

TEST(DeviceLister, DefaultFirst) {
    const CaptureDevice a{"a", "A"}, b{"b", "B"}, c{"c", "C"}, outside{"x", "Outside"};
    struct Case {
        const char* name;
        std::vector<CaptureDevice> discovered;
        std::optional<CaptureDevice> defaultDevice;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"default moves to the front, once", {a, b, c}, b, {"b", "a", "c"}},
        {"no default keeps discovery order", {c, a, b}, std::nullopt, {"c", "a", "b"}},
        {"default outside discovery comes first", {a, b}, outside, {"x", "a", "b"}},
        {"duplicates stay, the default's go", {a, b, a, b}, b, {"b", "a", "a"}},
        {"nothing discovered", {}, std::nullopt, {}},
        {"only a default", {}, a, {"a"}},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(ids(DeviceLister::defaultFirst(row.discovered, row.defaultDevice)), row.expected);
    }
}

TEST(DeviceLister, ListsMicrophonesAndCamerasWithIdsAndNames) {
    test::ScriptedCaptureDevices devices;
    devices.add(MediaType::audio, {"mic-usb", "USB Mic"});
    devices.add(MediaType::audio, {"mic-builtin", "Built-in Microphone"});
    devices.setDefault(MediaType::audio, CaptureDevice{"mic-builtin", "Built-in Microphone"});
    devices.add(MediaType::video, {"cam-1", "Camera One"});
    devices.add(MediaType::video, {"cam-2", "Camera Two"});

    nlohmann::json encoded = DeviceLister::list(devices);
    EXPECT_EQ(encoded, nlohmann::json::parse(R"({
        "microphones": [{"id": "mic-builtin", "name": "Built-in Microphone"}, {"id": "mic-usb", "name": "USB Mic"}],
        "cameras": [{"id": "cam-1", "name": "Camera One"}, {"id": "cam-2", "name": "Camera Two"}]})"));
}

TEST(DeviceLister, WithoutDevicesBothKeysAreEmptyArrays) {
    test::ScriptedCaptureDevices devices;
    EXPECT_EQ(nlohmann::json(DeviceLister::list(devices)).dump(), R"({"cameras":[],"microphones":[]})");
}

}  // namespace
}  // namespace quill
