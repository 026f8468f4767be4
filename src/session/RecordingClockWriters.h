#pragma once
#include <memory>
#include <string>

#include "base/PauseClock.h"
#include "platform/AssetWriter.h"

namespace quill {

// The writers of one recording, made through another factory, each timing
// its own work (still pictures repeated) on the recording's time line, which
// stands still while the recording is paused: a still screen costs nothing
// while paused, and repeats go on where the pause was cut out.
class RecordingClockWriters final : public AssetWriterFactory {
public:
    // `pauses` outlives every writer made.
    RecordingClockWriters(AssetWriterFactory& writers, const PauseClock& pauses)
        : writers_(writers), pauses_(pauses) {}

    std::unique_ptr<AssetWriter> makeWriter(const std::string& path, FileType type) override {
        auto writer = writers_.makeWriter(path, type);
        if (writer) writer->useClock([&pauses = pauses_] { return pauses.recordingNow(); });
        return writer;
    }

private:
    AssetWriterFactory& writers_;
    const PauseClock& pauses_;
};

}  // namespace quill
