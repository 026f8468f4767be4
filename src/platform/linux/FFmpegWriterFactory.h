/*
 * Declares the maker of the asset writer factory that LinuxProviders stores.
 */
#pragma once
#include <memory>

#include "platform/AssetWriter.h"

namespace quill {

std::unique_ptr<AssetWriterFactory> makeFFmpegWriterFactory();

}  // namespace quill
