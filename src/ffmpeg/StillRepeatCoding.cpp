/*
 * Repeats up to kRefiningRepeats refine and later ones hold; within that many pictures after a key
 * frame, refine overrides any request.
 */
#include "ffmpeg/StillRepeatCoding.h"

namespace quill {

PictureCoding codingOfRepeat(int repeat) {
    return repeat <= kRefiningRepeats ? PictureCoding::refine : PictureCoding::hold;
}

PictureCoding codingAfterKeyFrame(PictureCoding asked, long long sinceKeyFrame) {
    return sinceKeyFrame <= kRefiningRepeats ? PictureCoding::refine : asked;
}

}  // namespace quill
