#include "platform/AssetWriter.h"

#include <future>

namespace quill {

void finishWritingAndWait(AssetWriter& writer) {
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    writer.finishWriting([done] { done->set_value(); });
    finished.wait();
}

}  // namespace quill
