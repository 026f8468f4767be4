#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base/DropNotice.h"

namespace quill {
namespace {

// Feeds a pattern of frames (true = dropped) and returns the lines said, with
// the frame each was said at.
std::vector<std::pair<int, std::string>> said(DropNotice& notice, const std::vector<bool>& pattern) {
    std::vector<std::pair<int, std::string>> lines;
    for (size_t i = 0; i < pattern.size(); ++i)
        if (auto line = notice.count(pattern[i])) lines.emplace_back(int(i), *line);
    return lines;
}

std::vector<bool> everyNth(int frames, int n) {
    std::vector<bool> pattern(size_t(frames), false);
    for (int i = n - 1; i < frames; i += n) pattern[size_t(i)] = true;
    return pattern;
}

TEST(DropNotice, SaysOnceWithTheFiguresWhenDropsCrossTheShare) {
    DropNotice notice(3840, 2160, 60);
    auto lines = said(notice, everyNth(600, 4));  // a quarter dropped, for ten seconds
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].first, 59);  // the first second is counted before anything is said
    EXPECT_EQ(lines[0].second,
              "screen capture cannot keep up: 15 of 60 frames lost so far (25.0 %) at 3840x2160, 60 fps: "
              "15 dropped while the encoder was behind, 0 missed while the capture was busy");
    EXPECT_EQ(notice.missedFrames(), 0);
    EXPECT_EQ(notice.offered(), 600);
    EXPECT_EQ(notice.dropped(), 150);
}

TEST(DropNotice, CountsFrameTimesMissedByTheCaptureWithTheDrops) {
    DropNotice notice(1920, 1080, 60);
    std::vector<std::pair<int64_t, std::string>> lines;
    // Ten seconds: in every hundred frames one dropped by the encoder and one
    // grab that took three frame times (two missed).
    for (int i = 1; i <= 600; ++i) {
        std::optional<std::string> line = i % 100 == 50 ? notice.missed(2) : notice.count(i % 100 == 10);
        if (line) lines.emplace_back(notice.offered(), *line);
    }
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].first, 60);
    EXPECT_EQ(lines[0].second,
              "screen capture cannot keep up: 3 of 60 frames lost so far (5.0 %) at 1920x1080, 60 fps: "
              "1 dropped while the encoder was behind, 2 missed while the capture was busy");
    EXPECT_EQ(notice.offered(), 606);
    EXPECT_EQ(notice.dropped(), 6);
    EXPECT_EQ(notice.missedFrames(), 12);
    EXPECT_EQ(notice.lost(), 18);
    EXPECT_EQ(notice.summary(),
              "screen capture: 18 of 606 frames lost (6 dropped while the encoder was behind, 12 missed while the "
              "capture was busy)");
    // Nothing missed adds nothing.
    DropNotice quiet(1920, 1080, 60);
    EXPECT_FALSE(quiet.missed(0));
    EXPECT_EQ(quiet.offered(), 0);
}

TEST(DropNotice, StaysQuietBelowTheShare) {
    struct Case {
        int frames, every;
        bool says;
    };
    const Case cases[] = {
        {6000, 200, false},  // 0.5 %
        {6000, 100, true},   // 1 %
        {59, 1, false},      // everything dropped, but not a second's worth yet
        {60, 1, true},
    };
    for (const auto& each : cases) {
        DropNotice notice(1920, 1080, 60);
        EXPECT_EQ(said(notice, everyNth(each.frames, each.every)).size(), each.says ? 1u : 0u)
            << each.frames << " frames, every " << each.every << "th dropped";
    }
}

}  // namespace
}  // namespace quill
