// The media module's entry: FFmpeg's writers and the camera's Motion JPEG
// decoder, handed to the program that loads this module.
#include "ffmpeg/FFmpegWriterFactory.h"
#include "ffmpeg/MjpegDecoder.h"
#include "platform/MediaCodecs.h"

namespace {

std::unique_ptr<quill::AssetWriterFactory> makeWriters() { return quill::makeFFmpegWriterFactory(); }

std::unique_ptr<quill::PictureDecoder> makeMjpegDecoder() { return std::make_unique<quill::MjpegDecoder>(); }

}  // namespace

__attribute__((visibility("default"))) const quill::MediaCodecs* quill_media_codecs() {
    static const quill::MediaCodecs codecs{makeWriters, makeMjpegDecoder};
    return &codecs;
}
