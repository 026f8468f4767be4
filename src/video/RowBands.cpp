#include "video/RowBands.h"

#include <algorithm>

namespace quill {

std::vector<RowBand> rowBands(int height, int count) {
    std::vector<RowBand> bands;
    if (height <= 0 || count <= 0) return bands;
    const int pairs = (height + 1) / 2;  // the last pair may be a single row
    const int bandCount = std::min(count, pairs);
    int first = 0;
    for (int i = 0; i < bandCount; ++i) {
        // Row pairs are shared out as evenly as they go; earlier bands take the remainder.
        const int bandPairs = pairs / bandCount + (i < pairs % bandCount ? 1 : 0);
        const int rows = std::min(2 * bandPairs, height - first);
        bands.push_back(RowBand{first, rows});
        first += rows;
    }
    return bands;
}

}  // namespace quill
