// The pure parts of the Wayland backend: which backend a session gets, output
// ids, portal request paths and the crop of a cast frame.
#include <gtest/gtest.h>

#include "app/DisplayBackend.h"
#include "model/RecordConfig.h"
#include "wayland/CastCrop.h"
#include "wayland/OutputId.h"
#include "wayland/PortalRequestPath.h"

namespace quill {
namespace {

// name becomes the generated test name through the lambda passed to INSTANTIATE_TEST_SUITE_P; an
// empty string stands for an unset value.
struct BackendCase {
    const char* name;
    const char* waylandDisplay;
    const char* sessionType;
    DisplayBackend expected;
};

class DisplayBackendTest : public testing::TestWithParam<BackendCase> {};

TEST_P(DisplayBackendTest, FollowsTheSession) {
    const BackendCase& c = GetParam();
    EXPECT_EQ(displayBackendForSession(c.waylandDisplay, c.sessionType), c.expected);
}

// The cases show the rule: a non-empty display name selects wayland whatever the session type
// says. Without one, only a session type of exactly "wayland" does, compared case-sensitively, and
// everything else falls back to x11.
INSTANTIATE_TEST_SUITE_P(
    Sessions, DisplayBackendTest,
    testing::Values(BackendCase{"waylandDisplaySet", "wayland-0", "", DisplayBackend::wayland},
                    BackendCase{"waylandDisplayWithX11Type", "wayland-1", "x11", DisplayBackend::wayland},
                    BackendCase{"sessionTypeOnly", "", "wayland", DisplayBackend::wayland},
                    BackendCase{"x11Session", "", "x11", DisplayBackend::x11},
                    BackendCase{"nothingSet", "", "", DisplayBackend::x11},
                    BackendCase{"ttySession", "", "tty", DisplayBackend::x11},
                    BackendCase{"typeIsCaseSensitive", "", "Wayland", DisplayBackend::x11}),
    [](const testing::TestParamInfo<BackendCase>& test) { return std::string(test.param.name); });

TEST(OutputIdTest, SameNameSameIdOtherNameOtherId) {
    // The second name is built at run time, so equal ids show the hash reads the characters rather
    // than the pointer.
    EXPECT_EQ(outputIdForName("HEADLESS-1"), outputIdForName(std::string("HEADLESS-") + "1"));
    EXPECT_NE(outputIdForName("HEADLESS-1"), outputIdForName("HEADLESS-2"));
    // A name that is only a suffix of another still gets its own id.
    EXPECT_NE(outputIdForName("DP-1"), outputIdForName("eDP-1"));
    // FNV-1a of the empty name is its offset basis.
    EXPECT_EQ(outputIdForName(""), 2166136261u);
    EXPECT_EQ(outputIdForName("a"), 0xe40c292cu);
}

// Zero must not come out, even for the empty name.
TEST(OutputIdTest, NeverZero) {
    for (const char* name : {"", "a", "HDMI-A-1", "DP-3", "Virtual-1", "WL-1"}) EXPECT_NE(outputIdForName(name), 0u);
}

// The sender's leading colon is dropped when present, each dot becomes an underscore, and the
// token is appended after the request prefix.
TEST(PortalRequestPathTest, SenderWithoutColonAndDotsAsUnderscores) {
    EXPECT_EQ(portalRequestPath(":1.42", "quill7_1"), "/org/freedesktop/portal/desktop/request/1_42/quill7_1");
    EXPECT_EQ(portalRequestPath(":1.2.3", "t"), "/org/freedesktop/portal/desktop/request/1_2_3/t");
    EXPECT_EQ(portalRequestPath("1.5", "t"), "/org/freedesktop/portal/desktop/request/1_5/t");
}

// Frame sizes are in pixels and logical sizes in points; source is a rectangle in points, or
// nullopt for the whole frame.
struct CropCase {
    const char* name;
    int frameWidth, frameHeight;
    double logicalWidth, logicalHeight;
    std::optional<Rect> source;
    PixelRect expected;
};

class CastCropTest : public testing::TestWithParam<CropCase> {};

// Only the frame and logical sizes vary here; the other castPicture arguments stay fixed.
TEST_P(CastCropTest, PointsToFramePixels) {
    const CropCase& c = GetParam();
    CastPicture picture = castPicture(c.frameWidth, c.frameHeight, std::nullopt, c.logicalWidth, c.logicalHeight, {});
    EXPECT_EQ(castCropRect(picture, c.source), c.expected);
}

// Each axis scales separately by frame over logical size. With a 1920-wide frame over 1280 points
// the scale is 1.5, so x = 1 becomes 1.5, floored to 1, and the end 11 becomes 16.5, ceiled to 17,
// giving width 16. With a 640x480 frame over 1280x720 the scales are 0.5 and 2/3, so 640x360
// becomes 320x240. Anything past the frame is cut off, as in 1200 + 200 clipped to 1280, leaving
// 80.
INSTANTIATE_TEST_SUITE_P(
    Crops, CastCropTest,
    testing::Values(
        CropCase{"wholeFrame", 1280, 720, 1280, 720, std::nullopt, {0, 0, 1280, 720}},
        CropCase{"samePixelsAsPoints", 1280, 720, 1280, 720, Rect{100, 50, 640, 360}, {100, 50, 640, 360}},
        CropCase{"scaleTwo", 2560, 1440, 1280, 720, Rect{100, 50, 640, 360}, {200, 100, 1280, 720}},
        CropCase{"fractionalRoundsOutwards", 1920, 1080, 1280, 720, Rect{1, 1, 10, 10}, {1, 1, 16, 16}},
        CropCase{"clippedToTheFrame", 1280, 720, 1280, 720, Rect{1200, 700, 200, 100}, {1200, 700, 80, 20}},
        CropCase{"outsideIsEmpty", 1280, 720, 1280, 720, Rect{1300, 0, 10, 10}, {0, 0, 0, 0}},
        CropCase{"outputShrunkKeepsProportion", 640, 480, 1280, 720, Rect{0, 0, 640, 360}, {0, 0, 320, 240}},
        CropCase{"noFrameIsEmpty", 0, 0, 1280, 720, std::nullopt, {0, 0, 0, 0}}),
    [](const testing::TestParamInfo<CropCase>& test) { return std::string(test.param.name); });

// A missing restoreToken decodes to an empty optional, and a string is kept as given.
TEST(RecordConfigTest, RestoreTokenIsAnOptionalString) {
    const std::string base = R"({"outputDir":"o","source":{"kind":"display"},"systemAudio":false)";
    EXPECT_FALSE(decodeRecordConfig(base + "}").restoreToken);
    EXPECT_EQ(decodeRecordConfig(base + R"(,"restoreToken":"abc-1"})").restoreToken, "abc-1");
    try {
        decodeRecordConfig(base + R"(,"restoreToken":7})");
        // Reached only if decoding accepts the number, which turns the missing exception into a
        // failure.
        FAIL() << "a number is no token";
    } catch (const ConfigError& error) {
        EXPECT_STREQ(error.what(), "config: restoreToken: expected a string");
    }
}

}  // namespace
}  // namespace quill
