#include "x11/CompositeStreamFactory.h"

#include "x11/CompositeStream.h"

namespace quill {
namespace {

class CompositeStreamFactory final : public ScreenStreamFactory {
public:
    std::unique_ptr<ScreenStream> makeStream(const ContentFilter& filter, const StreamConfiguration& configuration,
                                             StreamOutput& output) override {
        return std::make_unique<CompositeStream>(filter, configuration, output);
    }
};

}  // namespace

std::unique_ptr<ScreenStreamFactory> makeCompositeStreamFactory() { return std::make_unique<CompositeStreamFactory>(); }

}  // namespace quill
