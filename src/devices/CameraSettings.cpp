/*
 * Builds the camera file's video settings from the given frame size and fixed constants for bit
 * rate and key frames.
 */
#include "devices/CameraSettings.h"

namespace quill {
namespace {

constexpr int64_t kCameraBitRate = 4000000;
constexpr int kCameraKeyFrameInterval = 60;
constexpr double kCameraKeyFrameDuration = 2.0;

}  // namespace

VideoSettings cameraSettings(int width, int height) {
    VideoSettings settings;
    settings.width = width;
    settings.height = height;
    settings.averageBitRate = kCameraBitRate;
    settings.maxKeyFrameInterval = kCameraKeyFrameInterval;
    settings.maxKeyFrameDuration = kCameraKeyFrameDuration;
    // Frames are encoded in the order they are appended, with no reordering.
    settings.allowFrameReordering = false;
    return settings;
}

}  // namespace quill
