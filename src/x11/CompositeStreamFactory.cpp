/*
 * Each stream it makes is a CompositeStream sharing the one system audio source given to
 * makeCompositeStreamFactory. The factory keeps only that pointer, which may be null for no sound
 * and must outlive the factory and every stream.
 */
#include "x11/CompositeStreamFactory.h"

#include "x11/CompositeStream.h"

namespace quill {
namespace {

class CompositeStreamFactory final : public ScreenStreamFactory {
public:
    explicit CompositeStreamFactory(SystemAudioSource* systemAudio) : systemAudio_(systemAudio) {}
    std::unique_ptr<ScreenStream> makeStream(const ContentFilter& filter, const StreamConfiguration& configuration,
                                             StreamOutput& output) override {
        return std::make_unique<CompositeStream>(filter, configuration, output, systemAudio_);
    }

private:
    SystemAudioSource* systemAudio_;
};

}  // namespace

std::unique_ptr<ScreenStreamFactory> makeCompositeStreamFactory(SystemAudioSource* systemAudio) {
    return std::make_unique<CompositeStreamFactory>(systemAudio);
}

}  // namespace quill
