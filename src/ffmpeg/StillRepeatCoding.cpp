#include "ffmpeg/StillRepeatCoding.h"

namespace quill {

PictureCoding codingOfRepeat(int repeat) {
    return repeat <= kRefiningRepeats ? PictureCoding::refine : PictureCoding::hold;
}

}  // namespace quill
