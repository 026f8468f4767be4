#pragma once
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/AssetWriter.h"

namespace quill::test {

// What a test wants a scripted writer to do.
struct WriterScript {
    bool failMake = false;           // makeWriter throws PlatformError
    bool refuseInput = false;        // addVideoInput/addAudioInput return nullptr
    bool failStart = false;          // startWriting returns false, status failed
    std::optional<std::string> startError = std::string("cannot start");  // error after a failed start
    int failAppendAt = -1;           // the n-th append (0-based) fails and the writer fails
    std::optional<std::string> appendError = std::string("disk full");
    bool failFinish = false;         // finishWriting ends in the failed status
    bool notReady = false;           // inputs report not ready
};

// Everything a scripted writer saw, for the test to check afterwards.
struct WriterLog {
    std::string path;
    FileType type = FileType::mpeg4;
    std::optional<VideoSettings> video;
    std::optional<AudioSettings> audio;
    int startWritingCalls = 0;
    std::optional<double> sessionStart;
    std::optional<double> sessionEnd;
    std::vector<double> appended;    // presentation times of accepted samples
    std::vector<double> stills;      // times the last picture was said to be still at
    int failedAppends = 0;
    bool markedFinished = false;
    bool finished = false;
    bool cancelled = false;
};

class ScriptedWriterFactory : public AssetWriterFactory {
public:
    // Script for writers made for a path ending with `suffix` (e.g. "screen.mp4").
    void script(const std::string& suffix, WriterScript script);
    std::unique_ptr<AssetWriter> makeWriter(const std::string& path, FileType type) override;

    // The log of the (last) writer made for a path ending with `suffix`.
    std::optional<WriterLog> log(const std::string& suffix) const;
    int writersMade(const std::string& suffix) const;

private:
    friend class ScriptedWriter;
    friend class ScriptedInput;
    mutable std::mutex lock_;
    std::map<std::string, WriterScript> scripts_;
    std::vector<std::shared_ptr<WriterLog>> logs_;
};

}  // namespace quill::test
