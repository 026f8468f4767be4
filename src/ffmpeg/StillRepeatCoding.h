#pragma once

namespace quill {

// How a picture is coded. `refine`: at the quality target, as every new
// picture is; repeating an unchanged picture this way sharpens it further.
// `hold`: at the lowest quality target, for an unchanged picture the stream
// already shows as well as it will. Its blocks are then left as they are
// (skipped), which takes a few dozen bytes and, at 1080p, about a third of a
// refining repeat's time.
enum class PictureCoding { refine, hold };

// The repeats of an unchanged picture that still refine it; one every half
// second refines it for two seconds after it was taken.
constexpr int kRefiningRepeats = 4;

// How the writer codes the `repeat`-th repeat (counted from 1) of a picture
// that has not changed since it was handed over.
PictureCoding codingOfRepeat(int repeat);

// How a picture asked to be coded as `asked` is coded when it is the
// `sinceKeyFrame`-th picture after the last key frame (0: the key frame
// itself). A key frame starts the picture afresh, so it and the refining
// repeats' number of pictures after it refine, as after a new picture.
PictureCoding codingAfterKeyFrame(PictureCoding asked, long long sinceKeyFrame);

}  // namespace quill
