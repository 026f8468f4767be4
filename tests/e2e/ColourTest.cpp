// Colours survive a recording: a colour chart on the screen, recorded on
// both capture paths, decodes (with ffmpeg honouring the file's colour tags)
// to what the X server shows, patch by patch.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ScreenCaptureTestSupport.h"
#include "support/ColourChart.h"
#include "support/DesktopTest.h"
#include "support/TestDesktop.h"

namespace quill::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Largest difference allowed between a decoded patch and the screen, in
// levels of 8-bit RGB per channel.
constexpr double kTolerance = 3;
constexpr int kChartSide = 400;  // the chart window's client area, pixels

// 8-bit RGB pixels of one picture.
struct RgbPicture {
    int width = 0, height = 0;
    std::string bytes;
    bool holds() const { return width > 0 && height > 0 && bytes.size() == size_t(width) * size_t(height) * 3; }
    // Mean of one channel over a rectangle.
    double mean(int x0, int y0, int w, int h, int channel) const {
        double sum = 0;
        for (int y = y0; y < y0 + h; ++y)
            for (int x = x0; x < x0 + w; ++x) sum += static_cast<unsigned char>(bytes[(size_t(y) * width + x) * 3 + channel]);
        return sum / (w * h);
    }
};

// What the X server shows in `area`, grabbed by ffmpeg's x11grab.
RgbPicture screenArea(const TestDesktop& desktop, const PixelRect& area) {
    auto result = desktop.run({"ffmpeg", "-v", "error", "-f", "x11grab", "-video_size",
                               std::to_string(area.width) + "x" + std::to_string(area.height), "-i",
                               desktop.display() + "+" + std::to_string(area.x) + "," + std::to_string(area.y),
                               "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
    EXPECT_EQ(result.status, 0) << result.err;
    return {area.width, area.height, result.out};
}

// The last picture of a video file in 8-bit RGB, decoded by ffmpeg with the
// matrix and range the file is tagged with, as a player does.
RgbPicture lastPicture(const TestDesktop& desktop, const fs::path& file, int width, int height) {
    auto result = desktop.run({"ffmpeg", "-v", "error", "-i", file.string(), "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
    EXPECT_EQ(result.status, 0) << result.err;
    const size_t size = size_t(width) * size_t(height) * 3;
    if (result.out.size() < size) return {width, height, result.out};
    return {width, height, result.out.substr(result.out.size() - size)};
}

json probeVideo(const TestDesktop& desktop, const fs::path& file) {
    auto result = desktop.run({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                               "stream=width,height,color_space,color_range", "-of", "json", file.string()});
    json info = json::parse(result.out, nullptr, false);
    if (info.is_discarded() || !info.contains("streams") || info["streams"].empty()) return json::object();
    return info["streams"][0];
}

struct ColourPath {
    const char* name;
    bool composite;
};

class ColourTest : public ::testing::TestWithParam<ColourPath> {};

TEST_P(ColourTest, ChartPatchesDecodeToTheScreensColours) {
    DesktopOptions options;
    options.composite = GetParam().composite;
    options.sound = false;
    options.camera = false;
    if (!requireTools(desktopTools(options)) || !requireTools({"ffmpeg", "ffprobe"})) GTEST_SKIP() << "tools missing";
    TestDesktop desktop(options);
    TestWindow chart = desktop.openWindow(
        {"--chart", "--size", std::to_string(kChartSide) + "x" + std::to_string(kChartSide), "--pos", "300,200"});
    const PixelRect area = clientRect(desktop.display(), chart.id);
    ASSERT_EQ(area.width, kChartSide);

    fs::path out = desktop.tempPath("rec");
    json config = {{"outputDir", out.string()},
                   {"source",
                    {{"kind", "area"},
                     {"displayId", json::parse(desktop.run({quillBinary(), "list-sources"}).out)["displays"][0]["id"]},
                     {"rect", {{"x", area.x}, {"y", area.y}, {"width", area.width}, {"height", area.height}}}}},
                   {"systemAudio", false},
                   {"fps", 30}};
    QuillProcess quill(&desktop, {"record", config.dump()});
    ASSERT_NE(quill.waitFor("started", 40), "") << quill.finish(10).err;
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    quill.write("stop\n");
    ProcessResult result = quill.finish(60);
    ASSERT_EQ(result.status, 0) << result.out << result.err;

    const fs::path file = out / "screen.mp4";
    json stream = probeVideo(desktop, file);
    ASSERT_EQ(stream.value("width", 0), kChartSide) << stream.dump();
    ASSERT_EQ(stream.value("height", 0), kChartSide) << stream.dump();
    RgbPicture recorded = lastPicture(desktop, file, kChartSide, kChartSide);
    RgbPicture screen = screenArea(desktop, area);
    ASSERT_TRUE(recorded.holds()) << recorded.bytes.size() << " bytes decoded";
    ASSERT_TRUE(screen.holds()) << screen.bytes.size() << " bytes grabbed";

    // The middle half of each patch, away from the chroma of its neighbours.
    const int patch = kChartSide / kChartColumns;
    std::cout << GetParam().name << " path, tagged " << stream.value("color_space", "?") << "/"
              << stream.value("color_range", "?") << "; patch: screen RGB -> recording RGB (error)\n";
    double worst = 0;
    for (size_t i = 0; i < kColourChart.size(); ++i) {
        int x0 = int(i) % kChartColumns * patch + patch / 4, y0 = int(i) / kChartColumns * patch + patch / 4;
        double want[3], got[3], error = 0;
        for (int c = 0; c < 3; ++c) {
            want[c] = screen.mean(x0, y0, patch / 2, patch / 2, c);
            got[c] = recorded.mean(x0, y0, patch / 2, patch / 2, c);
            error = std::max(error, std::abs(got[c] - want[c]));
        }
        char line[160];
        std::snprintf(line, sizeof line, "  #%06x: %3.0f %3.0f %3.0f -> %5.1f %5.1f %5.1f  (%.1f)\n",
                      unsigned(kColourChart[i]), want[0], want[1], want[2], got[0], got[1], got[2], error);
        std::cout << line;
        EXPECT_LE(error, kTolerance) << line;
        worst = std::max(worst, error);
    }
    std::cout << "  worst error " << worst << " levels\n";
}

INSTANTIATE_TEST_SUITE_P(BothCapturePaths, ColourTest,
                         ::testing::Values(ColourPath{"composite", true}, ColourPath{"fallback", false}),
                         [](const auto& each) { return std::string(each.param.name); });

}  // namespace
}  // namespace quill::test
