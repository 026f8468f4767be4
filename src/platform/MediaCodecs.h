#pragma once
#include <memory>

#include "platform/AssetWriter.h"
#include "platform/PictureDecoder.h"

namespace quill {

// What the media module gives the program: the file writers (encoders and
// containers) and the camera's picture decoder. The module is a shared
// object of its own, so that only the work that needs its libraries loads
// them; it is built with the program and only ever loaded by the same build.
struct MediaCodecs {
    std::unique_ptr<AssetWriterFactory> (*makeWriters)();
    std::unique_ptr<PictureDecoder> (*makeMjpegDecoder)();
};

// The module's file name and its one exported symbol, quill_media_codecs.
constexpr const char* kMediaModuleFile = "libquill-capture-media.so";
constexpr const char* kMediaCodecsSymbol = "quill_media_codecs";

}  // namespace quill

extern "C" const quill::MediaCodecs* quill_media_codecs();
