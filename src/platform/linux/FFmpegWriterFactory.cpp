#include "platform/linux/FFmpegWriterFactory.h"

#include "app/HelperError.h"

namespace quill {

// Placeholder until the provider lands.
std::unique_ptr<AssetWriterFactory> makeFFmpegWriterFactory() { return nullptr; }

}  // namespace quill
