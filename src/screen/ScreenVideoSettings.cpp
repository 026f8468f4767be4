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
    settings.allowFrameReordering = false;
    return settings;
}

}  // namespace quill
