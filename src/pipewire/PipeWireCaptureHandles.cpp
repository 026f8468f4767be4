#include "pipewire/PipeWireCaptureHandles.h"

#include <cstring>
#include <mutex>
#include <string>

#include "base/ThreadName.h"

namespace quill::pwcapture {

void ensurePipeWire() {
    static std::once_flag once;
    std::call_once(once, [] { pw_init(nullptr, nullptr); });
}

void nameDataThread(pw_context* context, const char* name) {
    pw_data_loop* dataLoop = pw_context_get_data_loop(context);
    if (!dataLoop) return;
    auto apply = [](spa_loop*, bool, uint32_t, const void* data, size_t, void* userData) -> int {
        // The loop runs work in place while its thread has not entered it yet;
        // only the data thread itself takes the name.
        if (pw_data_loop_in_thread(static_cast<pw_data_loop*>(userData)))
            setThreadName(static_cast<const char*>(data));
        return 0;
    };
    pw_loop_invoke(pw_data_loop_get_loop(dataLoop), apply, SPA_ID_INVALID, name, std::strlen(name) + 1, false,
                   dataLoop);
}

}  // namespace quill::pwcapture
