#pragma once

namespace quill {

// Sends FFmpeg's own messages of error level and worse to the diagnostics
// ("[capture] ffmpeg: ..."), and drops its chatter (x264's statistics and the
// like), which would otherwise land on standard error. Safe to call often.
void routeFFmpegLog();

}  // namespace quill
