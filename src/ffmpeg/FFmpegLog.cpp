/*
 * Routes FFmpeg log messages, once per process, to capLog prefixed "ffmpeg: ". Only error level
 * and worse are kept, with trailing line breaks removed.
 */
#include "ffmpeg/FFmpegLog.h"

#include <cstdarg>
#include <mutex>
#include <string>

extern "C" {
#include <libavutil/log.h>
}

#include "base/Log.h"

namespace quill {
namespace {

void logLine(void* object, int level, const char* format, va_list arguments) {
    // Larger levels are less severe, so this drops warnings and anything chattier.
    if (level > AV_LOG_ERROR) return;
    char line[1024];
    int printPrefix = 1;
    av_log_format_line2(object, level, format, arguments, line, sizeof line, &printPrefix);
    std::string text(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    if (!text.empty()) capLog("ffmpeg: " + text);
}

}  // namespace

void routeFFmpegLog() {
    static std::once_flag once;
    std::call_once(once, [] {
        av_log_set_level(AV_LOG_ERROR);
        av_log_set_callback(logLine);
    });
}

}  // namespace quill
