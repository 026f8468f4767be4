#pragma once
#include <memory>

#include "platform/AssetWriter.h"
#include "platform/PictureDecoder.h"

namespace quill {

// FFmpeg's writers and decoder live in the media module, a shared object of
// their own, found beside the program itself (/proc/self/exe): in
// ../lib/quill-capture/ once installed, in lib/quill-capture/ in the build
// tree. The commands that only answer never load FFmpeg and the hundred-odd
// libraries it needs.

// Starts loading the module on a thread of its own ("quill.media"), so a
// recording's start overlaps with it. Later calls do nothing.
void startLoadingMediaModule();

// Writers from the module, loaded (or its loading waited for) when the first
// writer is made; a module that cannot be loaded fails that writer with a
// PlatformError naming the module and the loader's reason.
std::unique_ptr<AssetWriterFactory> makeMediaModuleWriterFactory();

// The module's Motion JPEG decoder, loaded likewise.
PictureDecoderMaker mediaModuleMjpegDecoder();

}  // namespace quill
