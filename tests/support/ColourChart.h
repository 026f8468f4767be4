// The colour chart of the colour tests: saturated primaries and secondaries,
// mid-tones and greys, as 0xRRGGBB, laid out row by row in kChartColumns
// columns of equal patches.
#pragma once
#include <array>
#include <cstdint>

namespace quill::test {

inline constexpr int kChartColumns = 4;
inline constexpr std::array<uint32_t, 16> kColourChart = {
    0xff0000, 0x00ff00, 0x0000ff, 0xffffff,  //
    0x00ffff, 0xff00ff, 0xffff00, 0x000000,  //
    0x336699, 0x996633, 0x669933, 0xcc6699,  //
    0xe0b090, 0x206040, 0x808080, 0x7f3fbf,  //
};
inline constexpr int kChartRows = int(kColourChart.size()) / kChartColumns;

}  // namespace quill::test
