/*
 * Turns an FFmpeg error code into text, or "error N" when av_strerror fails.
 */
#include "ffmpeg/FFmpegHandles.h"

namespace quill {

std::string avErrorText(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    if (av_strerror(code, text, sizeof text) < 0) return "error " + std::to_string(code);
    return text;
}

}  // namespace quill
