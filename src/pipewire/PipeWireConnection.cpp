/*
 * Sets up a connection in two steps: the constructor makes the context on the caller's loop, and
 * connect opens the core and the registry and attaches the caller's listeners to both.
 */
#include "pipewire/PipeWireConnection.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "base/HelperError.h"

namespace quill::pwcapture {

PipeWireConnection::PipeWireConnection(pw_loop* loop) {
    ensurePipeWire();
    context_.reset(pw_context_new(loop, nullptr, 0));
    if (!context_) throw PlatformError("cannot make a PipeWire context");
    nameDataThread(context_.get(), "quill.pw.data");
}

int PipeWireConnection::connect(const pw_core_events& coreEvents, const pw_registry_events& registryEvents,
                                void* data) {
    core_.reset(pw_context_connect(context_.get(), nullptr, 0));
    if (!core_) throw PlatformError("cannot reach PipeWire: " + std::string(std::strerror(errno)));
    pw_core_add_listener(core_.get(), &coreHook_.hook, &coreEvents, data);
    registry_.reset(pw_core_get_registry(core_.get(), PW_VERSION_REGISTRY, 0));
    if (!registry_) throw PlatformError("cannot read the PipeWire registry");
    pw_registry_add_listener(registry_.get(), &registryHook_.hook, &registryEvents, data);
    // The listeners are attached before the sync is asked for, so the done event carrying the
    // returned number reaches coreEvents.
    return pw_core_sync(core_.get(), PW_ID_CORE, 0);
}

}  // namespace quill::pwcapture
