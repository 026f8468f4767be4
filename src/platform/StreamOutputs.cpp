/*
 * Routes a screen stream's output to its queues. add records one screen queue and one audio queue.
 * startSystemAudio starts a system sound capture whose chunks deliverAudio posts to the audio
 * queue, and stopSystemAudio ends it; the destructor also calls stopSystemAudio. A limit on chunks
 * in flight keeps a stalled audio queue from piling up sound.
 */
#include "platform/StreamOutputs.h"

#include <string>
#include <utility>

#include "base/HelperError.h"
#include "platform/SerialQueue.h"
#include "platform/SystemAudio.h"

namespace quill {
namespace {

// Audio chunks that may wait for the audio queue: about a second of sound
// at the sound server's 256-frame cycles.
constexpr int kAudioChunksInFlight = 200;

}  // namespace

StreamOutputs::StreamOutputs(StreamOutput& output) : output_(output), audioInFlight_(kAudioChunksInFlight) {}

StreamOutputs::~StreamOutputs() { stopSystemAudio(); }

void StreamOutputs::add(StreamOutputType type, SerialQueue& queue) {
    switch (type) {
        case StreamOutputType::screen:
            if (screenQueue_) throw PlatformError("the stream already has a screen output");
            screenQueue_ = &queue;
            return;
        case StreamOutputType::audio:
            if (audioQueue_) throw PlatformError("the stream already has an audio output");
            audioQueue_ = &queue;
            return;
    }
    // Reached only by a value outside the two named types.
    throw PlatformError("unknown stream output type");
}

void StreamOutputs::startSystemAudio(const StreamConfiguration& configuration, SystemAudioSource* source) {
    // Chunks need an audio queue to go to; a call while a capture already exists does nothing.
    if (!configuration.capturesAudio || !audioQueue_ || !source || audio_) return;
    audio_ = source->makeCapture(
        configuration.sampleRate, configuration.channelCount,
        [this](AudioSample sample) { deliverAudio(std::move(sample)); },
        [this](const std::string& why) { audioQueue_->async([this, why] { output_.streamAudioDidStop(why); }); });
    // A capture that fails to start is dropped, so later catch-up and stop calls skip it and the
    // picture goes on without sound.
    if (!audio_->start()) audio_.reset();
}

void StreamOutputs::catchUpSystemAudio(double hostTime, double seconds) {
    if (audio_) audio_->catchUpTo(hostTime, seconds);
}

void StreamOutputs::stopSystemAudio() {
    if (audio_) audio_->stop();
}

void StreamOutputs::drain() {
    if (screenQueue_) screenQueue_->drain();
    if (audioQueue_) audioQueue_->drain();
}

void StreamOutputs::deliverAudio(AudioSample sample) {
    // With 200 chunks pending the new one is dropped, leaving a gap in the sample times.
    if (!audioInFlight_.tryAcquire()) return;
    audioQueue_->async([this, sample = std::move(sample)] {
        output_.streamDidOutputAudio(sample);
        // Freed only once the output has handled the chunk, so the count covers both queued and
        // running work.
        audioInFlight_.release();
    });
}

}  // namespace quill
