#include "screen/ScreenVideoSettings.h"

#include "screen/VideoBitRate.h"

namespace quill {

VideoSettings screenVideoSettings(int width, int height, int fps) {
    VideoSettings settings;
    settings.width = width;
    settings.height = height;
    settings.averageBitRate = videoBitRate(width, height, fps);
    settings.expectedSourceFrameRate = fps;
    settings.maxKeyFrameInterval = fps * 2;
    settings.maxKeyFrameDuration = 2.0;
    settings.allowFrameReordering = false;
    // Screen pictures are converted in full range: 256 levels instead of 220
    // keep every colour within a level or two of the screen after decoding.
    settings.colourRange = ColourRange::full;
    return settings;
}

}  // namespace quill
