#include "devices/MicrophoneSettings.h"

#include <algorithm>


namespace quill {
namespace {

constexpr double kMinSampleRate = 16000;
constexpr double kMaxSampleRate = 48000;
constexpr int64_t kMonoBitRate = 96000;
constexpr int64_t kStereoBitRate = 160000;

}  // namespace

AudioSettings microphoneSettings(double sampleRate, int channels) {
    AudioSettings settings;
    settings.sampleRate = std::clamp(sampleRate, kMinSampleRate, kMaxSampleRate);
    settings.channels = channels <= 1 ? 1 : 2;
    settings.encoderBitRate = settings.channels == 1 ? kMonoBitRate : kStereoBitRate;
    return settings;
}

}  // namespace quill
