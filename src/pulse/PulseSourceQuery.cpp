/*
 * Lists microphones over a one-time PulseAudio connection driven by a plain main loop on the
 * calling thread. Once the context is ready, its state callback sends the server-info and
 * source-list requests, and their callbacks fill a Query on the stack. queryPulseMicrophones runs
 * the loop until both replies are in, the context fails, or the deadline passes. Any failure
 * yields an empty result.
 */
#include "pulse/PulseSourceQuery.h"

#include <algorithm>

#include "base/HostClock.h"
#include "pulse/PulseCaptureHandles.h"

namespace quill {
namespace {

using namespace pulsecapture;

struct Query {
    bool failed = false;
    bool serverDone = false;
    bool sourcesDone = false;
    std::string defaultSource;
    std::vector<CaptureDevice> microphones;

    // A failed context ends the wait at once; otherwise both replies must have arrived.
    bool finished() const { return failed || (serverDone && sourcesDone); }
};

void onServerInfo(pa_context*, const pa_server_info* info, void* userdata) {
    auto& query = *static_cast<Query*>(userdata);
    if (info && info->default_source_name) query.defaultSource = info->default_source_name;
    query.serverDone = true;
}

void onSourceInfo(pa_context*, const pa_source_info* info, int eol, void* userdata) {
    auto& query = *static_cast<Query*>(userdata);
    if (eol != 0 || !info) {
        query.sourcesDone = true;
        return;
    }
    // Monitors of sinks are left out.
    if (info->monitor_of_sink != PA_INVALID_INDEX || !info->name) return;
    std::string name = info->name;
    // Without a description the name serves as the display name.
    std::string description = info->description && *info->description ? info->description : name;
    query.microphones.push_back(CaptureDevice{name, description});
}

void onContextState(pa_context* context, void* userdata) {
    auto& query = *static_cast<Query*>(userdata);
    switch (pa_context_get_state(context)) {
    case PA_CONTEXT_READY:
        // The replies come in request order; the operations need no keeping.
        OperationPtr(pa_context_get_server_info(context, onServerInfo, &query));
        OperationPtr(pa_context_get_source_info_list(context, onSourceInfo, &query));
        break;
    case PA_CONTEXT_FAILED:
    case PA_CONTEXT_TERMINATED: query.failed = true; break;
    default: break;
    }
}

}  // namespace

PulseMicrophones queryPulseMicrophones(double timeoutSeconds) {
    Query query;
    MainloopPtr loop(pa_mainloop_new());
    if (!loop) return {};
    ContextPtr context(pa_context_new(pa_mainloop_get_api(loop.get()), "quill-capture"));
    if (!context) return {};
    pa_context_set_state_callback(context.get(), onContextState, &query);
    if (pa_context_connect(context.get(), nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return {};

    double deadline = hostNow() + timeoutSeconds;
    while (!query.finished()) {
        double remaining = deadline - hostNow();
        if (remaining <= 0) break;
        // The time-out is given in microseconds, plus 1, so prepare never gets 0: 0.4 µs left
        // becomes 1 µs.
        if (pa_mainloop_prepare(loop.get(), int(remaining * 1e6) + 1) < 0) break;
        if (pa_mainloop_poll(loop.get()) < 0) break;
        if (pa_mainloop_dispatch(loop.get()) < 0) break;
    }
    // Cleared so that disconnecting in releaseContext does not call back into Query.
    pa_context_set_state_callback(context.get(), nullptr, nullptr);
    // Time-outs, loop errors and failed contexts all leave a reply missing and give no
    // microphones.
    if (!query.serverDone || !query.sourcesDone) return {};

    PulseMicrophones result;
    result.microphones = std::move(query.microphones);
    // The default source is matched by name; a monitor or an unknown name leaves defaultMicrophone
    // empty.
    auto found = std::find_if(result.microphones.begin(), result.microphones.end(),
                              [&](const CaptureDevice& d) { return d.uniqueID == query.defaultSource; });
    if (found != result.microphones.end()) result.defaultMicrophone = *found;
    return result;
}

}  // namespace quill
