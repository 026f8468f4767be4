#pragma once
#include <vector>

namespace quill {

// A run of picture rows: `rows` rows from row `first`.
struct RowBand {
    int first = 0;
    int rows = 0;
    bool operator==(const RowBand&) const = default;
};

// Splits `height` rows into at most `count` bands of nearly equal size, top to
// bottom, each starting on an even row so that a band's chroma rows (one per
// two picture rows in 4:2:0) belong to it alone; only the last band may have
// an odd number of rows. Fewer bands when there are not two rows for each;
// none for an empty picture.
std::vector<RowBand> rowBands(int height, int count);

}  // namespace quill
