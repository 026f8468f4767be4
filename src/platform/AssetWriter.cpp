/*
 * Names writer statuses for diagnostics and turns the writer's asynchronous finish into a call
 * that blocks until its completion runs.
 */
#include "platform/AssetWriter.h"

#include <future>

namespace quill {

const char* writerStatusName(WriterStatus status) {
    switch (status) {
        case WriterStatus::unknown: return "not started";
        case WriterStatus::writing: return "writing";
        case WriterStatus::completed: return "completed";
        case WriterStatus::failed: return "failed";
        case WriterStatus::cancelled: return "cancelled";
    }
    return "?";
}

void finishWritingAndWait(AssetWriter& writer) {
    // Shared, so the completion's copy keeps the promise alive on whatever thread runs it; the
    // wait below returns once it is set.
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    writer.finishWriting([done] { done->set_value(); });
    finished.wait();
}

}  // namespace quill
