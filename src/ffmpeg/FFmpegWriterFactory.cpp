/*
 * Hands out FFmpegAssetWriter instances, each given the options the factory holds; callers reach
 * the factory only through makeFFmpegWriterFactory.
 */
#include "ffmpeg/FFmpegWriterFactory.h"

#include "ffmpeg/FFmpegAssetWriter.h"
#include "ffmpeg/FFmpegLog.h"

namespace quill {
namespace {

class FFmpegWriterFactory final : public AssetWriterFactory {
public:
    explicit FFmpegWriterFactory(FFmpegWriterOptions options) : options_(std::move(options)) {}

    std::unique_ptr<AssetWriter> makeWriter(const std::string& path, FileType type) override {
        return std::make_unique<FFmpegAssetWriter>(path, type, options_);
    }

private:
    FFmpegWriterOptions options_;
};

}  // namespace

std::unique_ptr<AssetWriterFactory> makeFFmpegWriterFactory(FFmpegWriterOptions options) {
    // Called before the factory exists, so it has run ahead of every writer's first libav call.
    routeFFmpegLog();
    return std::make_unique<FFmpegWriterFactory>(std::move(options));
}

}  // namespace quill
