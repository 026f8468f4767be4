/*
 * Lists the daemon's camera nodes and picks a default by running a private main loop on the
 * calling thread. The core sync asked for by connect marks the end of the registry's first
 * announcements, while onGlobal collects Video/Source nodes and notes the id of the "default"
 * metadata. When that sync is done, onCoreDone binds the metadata and asks for a second sync, so
 * its properties arrive before the loop quits. A timer or a core error quits the loop early,
 * leaving `finished` false and the result empty.
 */
#include "pipewire/PipeWireCameraQuery.h"

#include <algorithm>
#include <cstring>
#include <string>

#include <nlohmann/json.hpp>
#include <pipewire/extensions/metadata.h>

#include "base/HelperError.h"
#include "pipewire/PipeWireConnection.h"

namespace quill {
namespace {

using namespace pwcapture;

// One registry round trip, then (when the session manager published one) a
// second after binding the "default" metadata, whose properties arrive on bind.
struct CameraQuery {
    MainLoopPtr loop;
    std::optional<PipeWireConnection> connection;
    // Declared after the connection, so it is destroyed before it, and its hook below is removed
    // before the proxy goes.
    UniqueHandle<pw_metadata, destroyProxy<pw_metadata>> metadata;
    ListenerHook metadataHook;

    std::vector<CaptureDevice> cameras;
    std::optional<uint32_t> metadataId;
    std::optional<std::string> defaultSource;
    std::optional<std::string> configuredSource;
    // The sequence number of the sync whose done event is awaited; replaced when the second sync
    // is asked for.
    int pendingSeq = 0;
    // Set only when the last awaited sync completes; a quit by timeout or core error leaves it
    // false.
    bool finished = false;

    void quit() { pw_main_loop_quit(loop.get()); }
};

void onGlobal(void* data, uint32_t id, uint32_t, const char* type, uint32_t, const spa_dict* props) {
    auto& query = *static_cast<CameraQuery*>(data);
    if (!props) return;
    if (std::strcmp(type, PW_TYPE_INTERFACE_Node) == 0) {
        const char* mediaClass = spa_dict_lookup(props, PW_KEY_MEDIA_CLASS);
        const char* name = spa_dict_lookup(props, PW_KEY_NODE_NAME);
        if (!mediaClass || !name || std::strcmp(mediaClass, kCameraMediaClass) != 0) return;
        const char* description = spa_dict_lookup(props, PW_KEY_NODE_DESCRIPTION);
        // An empty description counts as missing; with no nick either, the next line falls back to
        // the node name as the shown name.
        if (!description || !*description) description = spa_dict_lookup(props, PW_KEY_NODE_NICK);
        // The node name is the device's uniqueID, which is matched against the metadata's node
        // names when the default is picked.
        query.cameras.push_back(CaptureDevice{name, description && *description ? description : name});
    } else if (std::strcmp(type, PW_TYPE_INTERFACE_Metadata) == 0) {
        const char* metadataName = spa_dict_lookup(props, PW_KEY_METADATA_NAME);
        // Only metadata named "default" is kept; if several such globals are announced, the last
        // one wins.
        if (metadataName && std::strcmp(metadataName, "default") == 0) query.metadataId = id;
    }
}

int onMetadataProperty(void* data, uint32_t subject, const char* key, const char*, const char* value) {
    auto& query = *static_cast<CameraQuery*>(data);
    // Only properties on the core subject matter; the return value is always 0.
    if (subject != PW_ID_CORE || !key) return 0;
    // A later value that names no node overwrites an earlier one with nullopt.
    if (std::strcmp(key, "default.video.source") == 0) query.defaultSource = metadataNodeName(value);
    if (std::strcmp(key, "default.configured.video.source") == 0) query.configuredSource = metadataNodeName(value);
    return 0;
}

void onCoreDone(void* data, uint32_t id, int seq) {
    auto& query = *static_cast<CameraQuery*>(data);
    // Done events for other objects or older sequence numbers are ignored.
    if (id != PW_ID_CORE || seq != query.pendingSeq) return;
    // After the first sync: bind once, since the filled handle stops a rebind on the second done;
    // a failed bind finishes without any default information.
    if (query.metadataId && !query.metadata) {
        query.metadata.reset(static_cast<pw_metadata*>(
            pw_registry_bind(query.connection->registry(), *query.metadataId, PW_TYPE_INTERFACE_Metadata, PW_VERSION_METADATA, 0)));
        if (query.metadata) {
            static const pw_metadata_events events = [] {
                pw_metadata_events e{};
                e.version = PW_VERSION_METADATA_EVENTS;
                e.property = onMetadataProperty;
                return e;
            }();
            pw_metadata_add_listener(query.metadata.get(), &query.metadataHook.hook, &events, &query);
            // The second sync's done comes after the properties the bind sends, so the defaults
            // are known by then.
            query.pendingSeq = pw_core_sync(query.connection->core(), PW_ID_CORE, 0);
            return;
        }
    }
    query.finished = true;
    query.quit();
}

void onCoreError(void* data, uint32_t id, int, int, const char*) {
    auto& query = *static_cast<CameraQuery*>(data);
    // Errors on objects other than the core are ignored; a core error ends the query with no
    // cameras.
    if (id == PW_ID_CORE) query.quit();
}

void onTimeout(void* data, uint64_t) { static_cast<CameraQuery*>(data)->quit(); }

}  // namespace

std::optional<std::string> metadataNodeName(const char* value) {
    if (!value) return std::nullopt;
    // Exceptions are off, so malformed JSON gives a discarded value instead of throwing.
    auto parsed = nlohmann::json::parse(value, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
    auto name = parsed.find("name");
    if (name == parsed.end() || !name->is_string() || name->get<std::string>().empty()) return std::nullopt;
    return name->get<std::string>();
}

PipeWireCameras queryPipeWireCameras(double timeoutSeconds) {
    ensurePipeWire();
    CameraQuery query;
    query.loop.reset(pw_main_loop_new(nullptr));
    if (!query.loop) return {};
    pw_loop* loop = pw_main_loop_get_loop(query.loop.get());

    // Built once; callbacks not set stay null, and libpipewire skips them.
    static const pw_core_events coreEvents = [] {
        pw_core_events e{};
        e.version = PW_VERSION_CORE_EVENTS;
        e.done = onCoreDone;
        e.error = onCoreError;
        return e;
    }();
    static const pw_registry_events registryEvents = [] {
        pw_registry_events e{};
        e.version = PW_VERSION_REGISTRY_EVENTS;
        e.global = onGlobal;
        return e;
    }();
    try {
        query.connection.emplace(loop);
        query.pendingSeq = query.connection->connect(coreEvents, registryEvents, &query);
    } catch (const PlatformError&) {
        return {};  // no PipeWire daemon: no cameras
    }

    spa_source* timer = pw_loop_add_timer(loop, onTimeout, &query);
    timespec timeout{};
    timeout.tv_sec = time_t(timeoutSeconds);
    // Splits the seconds, e.g. 1.5 becomes tv_sec 1 and tv_nsec 500000000.
    timeout.tv_nsec = long((timeoutSeconds - double(timeout.tv_sec)) * 1e9);
    // Without a timer the loop runs until the last sync is done or the core fails.
    if (timer) pw_loop_update_timer(loop, timer, &timeout, nullptr, false);
    pw_main_loop_run(query.loop.get());
    if (timer) pw_loop_destroy_source(loop, timer);
    // A timeout or core error gives no cameras, even if some were already announced.
    if (!query.finished) return {};

    PipeWireCameras result;
    result.cameras = std::move(query.cameras);
    // The current default wins over the configured one; a name that matches no listed camera is
    // skipped.
    for (const auto& wanted : {query.defaultSource, query.configuredSource}) {
        if (!wanted || result.defaultCamera) continue;
        auto found = std::find_if(result.cameras.begin(), result.cameras.end(),
                                  [&](const CaptureDevice& d) { return d.uniqueID == *wanted; });
        if (found != result.cameras.end()) result.defaultCamera = *found;
    }
    if (!result.defaultCamera && !result.cameras.empty()) result.defaultCamera = result.cameras.front();
    return result;
}

}  // namespace quill
