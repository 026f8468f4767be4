#include "wayland/ScreenCastPortal.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string_view>
#include <thread>

#include "base/HelperError.h"
#include "wayland/PortalRequestPath.h"

namespace quill {
namespace {

using namespace sdbus;

constexpr const char* kPortalService = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kScreenCast = "org.freedesktop.portal.ScreenCast";

// Source types and cursor modes of the ScreenCast interface.
constexpr uint32_t kSourceMonitor = 1, kSourceWindow = 2;
constexpr uint32_t kCursorHidden = 1, kCursorMetadata = 4;
// Keep the permission until it is revoked; the host stores the token.
constexpr uint32_t kPersistUntilRevoked = 2;
// Restore tokens and persist modes came with version 4 of the interface.
constexpr uint32_t kFirstVersionWithRestore = 4;
// How long closing the portal session (or a request) may hold up the end of a recording.
constexpr auto kCloseTimeout = std::chrono::milliseconds(500);
// Start answers at once where no dialog shows (a restored permission, a
// desktop that asks nobody); after this the dialog is taken to be open.
constexpr auto kDialogShows = std::chrono::milliseconds(500);
// How long a person may take to choose in the dialog.
constexpr auto kChoiceLimit = std::chrono::seconds(120);
constexpr const char* kChoiceLimitText = "120 s";
// How long a portal backend that is starting again may take to come back
// (GNOME's exports its screen cast 3-5 s after it started).
constexpr auto kBackendRestartLimit = std::chrono::seconds(8);
constexpr auto kBackendPollInterval = std::chrono::milliseconds(100);
constexpr std::string_view kBackendPrefix = "org.freedesktop.impl.portal.desktop.";

double secondsOf(Clock::duration duration) { return std::chrono::duration<double>(duration).count(); }

// The portal's answer to a request: the response code and its results.
struct Response {
    uint32_t code = 2;
    MessagePtr results;  // positioned at the a{sv}
};

// Throws the timeout error naming what was awaited.
[[noreturn]] void timedOut(const std::string& what) {
    throw PlatformError("the screen-cast portal gave no answer in time (" + what + ")");
}

MessagePtr newCall(sd_bus* bus, const char* path, const char* interface, const char* member) {
    sd_bus_message* m = nullptr;
    check(sd_bus_message_new_method_call(bus, &m, kPortalService, path, interface, member),
          std::string("cannot make the portal call ") + member);
    return MessagePtr(m);
}

MessagePtr call(sd_bus* bus, sd_bus_message* message, Clock::time_point deadline, const std::string& what) {
    if (Clock::now() >= deadline) timedOut(what);
    Error error;
    sd_bus_message* reply = nullptr;
    int code = sd_bus_call(bus, message, microsecondsUntil(deadline), error.get(), &reply);
    MessagePtr owned(reply);
    if (code == -ETIMEDOUT) timedOut(what);
    if (code < 0) throw PlatformError("the screen-cast portal failed (" + what + "): " + error.describe(code));
    return owned;
}

// Walks an a{sv} at the message's read position, handing each key to `read`,
// which must consume the variant's value (enter it) or return false to skip it.
void readDictionary(sd_bus_message* m, const std::function<bool(std::string_view, sd_bus_message*)>& read) {
    check(sd_bus_message_enter_container(m, 'a', "{sv}"), "cannot read the portal's results");
    while (check(sd_bus_message_enter_container(m, 'e', "sv"), "cannot read the portal's results") > 0) {
        const char* key = nullptr;
        check(sd_bus_message_read(m, "s", &key), "cannot read the portal's results");
        if (!read(key, m)) check(sd_bus_message_skip(m, "v"), "cannot read the portal's results");
        check(sd_bus_message_exit_container(m), "cannot read the portal's results");
    }
    check(sd_bus_message_exit_container(m), "cannot read the portal's results");
}

bool readVariant(sd_bus_message* m, char type, void* value) {
    char signature[2] = {type, 0};
    if (sd_bus_message_enter_container(m, 'v', signature) <= 0) return false;
    check(sd_bus_message_read_basic(m, type, value), "cannot read the portal's results");
    check(sd_bus_message_exit_container(m), "cannot read the portal's results");
    return true;
}

// One portal request: the Response subscription is made before the call, at
// the path the portal will answer on.
class Request {
public:
    Request(sd_bus* bus, const std::string& token) : bus_(bus) {
        const char* unique = nullptr;
        check(sd_bus_get_unique_name(bus, &unique), "cannot read this connection's bus name");
        path_ = portalRequestPath(unique, token);
        sd_bus_slot* slot = nullptr;
        check(sd_bus_match_signal(bus, &slot, nullptr, path_.c_str(), "org.freedesktop.portal.Request", "Response",
                                  &Request::onResponse, this),
              "cannot subscribe to the portal's response");
        slot_.reset(slot);
    }

    Response wait(Clock::time_point deadline, const std::string& what) {
        if (waitUntil(deadline) != Waited::answered) timedOut(what);
        return std::move(response_);
    }

    enum class Waited { answered, timedOut, ended };

    // Waits for the Response until `deadline`, or until `endFd` (when not
    // negative) becomes readable, sleeping in poll() meanwhile.
    Waited waitUntil(Clock::time_point deadline, int endFd = -1) {
        for (;;) {
            int code = sd_bus_process(bus_, nullptr);
            if (code < 0) throw PlatformError("the session bus failed: " + std::string(std::strerror(-code)));
            if (answered_) return Waited::answered;
            if (code > 0) continue;
            auto now = Clock::now();
            if (now >= deadline) return Waited::timedOut;
            auto until = deadline;
            uint64_t busDue = 0;
            if (sd_bus_get_timeout(bus_, &busDue) >= 0 && busDue != UINT64_MAX) {
                // An absolute CLOCK_MONOTONIC time, steady_clock's clock.
                until = std::min(until, Clock::time_point(std::chrono::microseconds(busDue)));
            }
            auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(std::max(until - now, Clock::duration{}));
            timespec timeout{static_cast<time_t>(left.count() / 1000000000), static_cast<long>(left.count() % 1000000000)};
            int events = sd_bus_get_events(bus_);
            if (events < 0) throw PlatformError("the session bus failed: " + std::string(std::strerror(-events)));
            pollfd fds[2] = {{sd_bus_get_fd(bus_), static_cast<short>(events), 0}, {endFd, POLLIN, 0}};
            // A negative descriptor is ignored by poll.
            if (::ppoll(fds, 2, &timeout, nullptr) < 0 && errno != EINTR)
                throw PlatformError("cannot wait for the portal: " + std::string(std::strerror(errno)));
            if (endFd >= 0 && (fds[1].revents & POLLIN)) {
                // An answer that came with the end still counts.
                if (sd_bus_process(bus_, nullptr) >= 0 && answered_) return Waited::answered;
                return Waited::ended;
            }
        }
    }

    // Withdraws the request: the portal closes its dialog and sends no
    // Response. Best effort, bounded.
    void close() {
        sd_bus_message* raw = nullptr;
        if (sd_bus_message_new_method_call(bus_, &raw, kPortalService, path_.c_str(), "org.freedesktop.portal.Request",
                                           "Close") < 0)
            return;
        MessagePtr m(raw);
        sd_bus_message* reply = nullptr;
        sd_bus_call(bus_, m.get(), std::chrono::duration_cast<std::chrono::microseconds>(kCloseTimeout).count(),
                    nullptr, &reply);
        MessagePtr{reply};
    }

private:
    static int onResponse(sd_bus_message* m, void* self, sd_bus_error*) {
        auto* request = static_cast<Request*>(self);
        if (request->answered_) return 0;
        uint32_t code = 2;
        if (sd_bus_message_read(m, "u", &code) < 0) code = 2;
        request->response_.code = code;
        request->response_.results.reset(sd_bus_message_ref(m));
        request->answered_ = true;
        return 0;
    }

    sd_bus* bus_;
    std::string path_;
    SlotPtr slot_;
    bool answered_ = false;
    Response response_;
};

std::string newToken() {
    static std::atomic<unsigned> counter{0};
    return "quill" + std::to_string(::getpid()) + "_" + std::to_string(++counter);
}

// Checks a Response: 0 goes on, 1 is the person declining, anything else a failure.
void requireGranted(const Response& response, const std::string& step) {
    if (response.code == 0) return;
    if (response.code == 1) throw HelperError::screenSharingDeclined();
    throw PlatformError("the screen-cast portal could not share the screen (" + step + " answered " +
                        std::to_string(response.code) + ")");
}

// CreateSession answered 2: what a portal answers while its backend is gone
// or not back yet (it exports its screen cast a few seconds after it starts).
class SessionRefused : public PlatformError {
public:
    using PlatformError::PlatformError;
};

struct Capabilities {
    uint32_t version = 0;
    uint32_t sourceTypes = 0;
    uint32_t cursorModes = 0;
};

Capabilities readCapabilities(sd_bus* bus, Clock::time_point deadline) {
    MessagePtr m = newCall(bus, kPortalPath, "org.freedesktop.DBus.Properties", "GetAll");
    check(sd_bus_message_append(m.get(), "s", kScreenCast), "cannot make the portal call GetAll");
    MessagePtr reply = call(bus, m.get(), deadline, "reading the ScreenCast properties");
    Capabilities capabilities;
    readDictionary(reply.get(), [&](std::string_view key, sd_bus_message* r) {
        if (key == "version") return readVariant(r, 'u', &capabilities.version);
        if (key == "AvailableSourceTypes") return readVariant(r, 'u', &capabilities.sourceTypes);
        if (key == "AvailableCursorModes") return readVariant(r, 'u', &capabilities.cursorModes);
        return false;
    });
    return capabilities;
}

// Appends one {sv} entry of an options dictionary.
template <typename T>
void option(sd_bus_message* m, const char* key, const char* type, T value) {
    check(sd_bus_message_append(m, "{sv}", key, type, value), std::string("cannot add the portal option ") + key);
}

void openOptions(sd_bus_message* m) { check(sd_bus_message_open_container(m, 'a', "{sv}"), "cannot make a portal call"); }
void closeOptions(sd_bus_message* m) { check(sd_bus_message_close_container(m), "cannot make a portal call"); }

std::string createSession(sd_bus* bus, Clock::time_point deadline) {
    std::string token = newToken();
    Request request(bus, token);
    MessagePtr m = newCall(bus, kPortalPath, kScreenCast, "CreateSession");
    openOptions(m.get());
    option(m.get(), "handle_token", "s", token.c_str());
    option(m.get(), "session_handle_token", "s", token.c_str());
    closeOptions(m.get());
    call(bus, m.get(), deadline, "CreateSession");
    Response response = request.wait(deadline, "waiting for CreateSession's response");
    if (response.code == 2) throw SessionRefused("the screen-cast portal could not share the screen (CreateSession answered 2)");
    requireGranted(response, "CreateSession");
    std::string handle;
    readDictionary(response.results.get(), [&](std::string_view key, sd_bus_message* r) {
        if (key != "session_handle") return false;
        // A string in the documentation, an object path in some versions.
        const char* value = nullptr;
        if (readVariant(r, 's', &value) || readVariant(r, 'o', &value)) handle = value ? value : "";
        return true;
    });
    if (handle.empty()) throw PlatformError("the screen-cast portal made a session without a handle");
    return handle;
}

void selectSources(sd_bus* bus, const std::string& session, uint32_t sourceType, const Capabilities& capabilities,
                   const std::optional<std::string>& restoreToken, Clock::time_point deadline) {
    std::string token = newToken();
    Request request(bus, token);
    MessagePtr m = newCall(bus, kPortalPath, kScreenCast, "SelectSources");
    check(sd_bus_message_append(m.get(), "o", session.c_str()), "cannot make the portal call SelectSources");
    openOptions(m.get());
    option(m.get(), "handle_token", "s", token.c_str());
    option(m.get(), "types", "u", sourceType);
    option(m.get(), "multiple", "b", 0);
    // The cursor stays out of the picture: as metadata where offered (its
    // position can then be read), else hidden.
    if (capabilities.cursorModes & kCursorMetadata) option(m.get(), "cursor_mode", "u", kCursorMetadata);
    else if (capabilities.cursorModes & kCursorHidden) option(m.get(), "cursor_mode", "u", kCursorHidden);
    if (capabilities.version >= kFirstVersionWithRestore) {
        option(m.get(), "persist_mode", "u", kPersistUntilRevoked);
        if (restoreToken && !restoreToken->empty()) option(m.get(), "restore_token", "s", restoreToken->c_str());
    }
    closeOptions(m.get());
    call(bus, m.get(), deadline, "SelectSources");
    requireGranted(request.wait(deadline, "waiting for SelectSources' response"), "SelectSources");
}

PortalStreamInfo readStream(sd_bus_message* r) {
    PortalStreamInfo info;
    check(sd_bus_message_enter_container(r, 'v', "a(ua{sv})"), "cannot read the portal's streams");
    check(sd_bus_message_enter_container(r, 'a', "(ua{sv})"), "cannot read the portal's streams");
    bool first = true;
    while (check(sd_bus_message_enter_container(r, 'r', "ua{sv}"), "cannot read the portal's streams") > 0) {
        uint32_t node = 0;
        check(sd_bus_message_read(r, "u", &node), "cannot read the portal's streams");
        PortalStreamInfo stream;
        stream.nodeId = node;
        readDictionary(r, [&](std::string_view key, sd_bus_message* p) {
            if (key != "size" && key != "position") return false;
            int a = 0, b = 0;
            check(sd_bus_message_enter_container(p, 'v', "(ii)"), "cannot read the portal's streams");
            check(sd_bus_message_read(p, "(ii)", &a, &b), "cannot read the portal's streams");
            check(sd_bus_message_exit_container(p), "cannot read the portal's streams");
            if (key == "size") stream.width = a, stream.height = b;
            else stream.x = a, stream.y = b;
            return true;
        });
        check(sd_bus_message_exit_container(r), "cannot read the portal's streams");
        if (first) info = stream;  // one monitor was asked for: the first stream is it
        first = false;
    }
    check(sd_bus_message_exit_container(r), "cannot read the portal's streams");
    check(sd_bus_message_exit_container(r), "cannot read the portal's streams");
    if (first) throw PlatformError("the screen-cast portal started no stream");
    return info;
}

struct Started {
    PortalStreamInfo stream;
    std::optional<std::string> restoreToken;
};

// Start, which may show the desktop's dialog: its answer is awaited briefly,
// then (the dialog being open) for as long as a person may take. Never closes
// the session under an open dialog (GNOME's backend 43 dies of that): the
// request is withdrawn instead, which closes the dialog.
Started start(sd_bus* bus, const std::string& session, Clock::time_point deadline,
              const screencast::LongWaits& waits) {
    std::string token = newToken();
    Request request(bus, token);
    MessagePtr m = newCall(bus, kPortalPath, kScreenCast, "Start");
    check(sd_bus_message_append(m.get(), "os", session.c_str(), ""), "cannot make the portal call Start");
    openOptions(m.get());
    option(m.get(), "handle_token", "s", token.c_str());
    closeOptions(m.get());
    call(bus, m.get(), deadline, "Start");
    if (request.waitUntil(Clock::now() + kDialogShows) != Request::Waited::answered) {
        if (waits.choosing) waits.choosing(secondsOf(kChoiceLimit));
        Request::Waited waited = request.waitUntil(Clock::now() + kChoiceLimit, waits.endChoiceFd);
        if (waited != Request::Waited::answered) {
            request.close();
            if (waited == Request::Waited::ended) throw HelperError::screenSharingDeclined();
            throw HelperError::screenSharingUnanswered(kChoiceLimitText);
        }
    }
    Response response = request.wait(deadline, "waiting for Start's response");
    requireGranted(response, "Start");
    Started started;
    bool haveStream = false;
    readDictionary(response.results.get(), [&](std::string_view key, sd_bus_message* r) {
        if (key == "streams") {
            started.stream = readStream(r);
            haveStream = true;
            return true;
        }
        if (key == "restore_token") {
            const char* value = nullptr;
            if (readVariant(r, 's', &value) && value && *value) started.restoreToken = value;
            return true;
        }
        return false;
    });
    if (!haveStream) throw PlatformError("the screen-cast portal started no stream");
    return started;
}

int openPipeWireRemote(sd_bus* bus, const std::string& session, Clock::time_point deadline) {
    MessagePtr m = newCall(bus, kPortalPath, kScreenCast, "OpenPipeWireRemote");
    check(sd_bus_message_append(m.get(), "o", session.c_str()), "cannot make the portal call OpenPipeWireRemote");
    openOptions(m.get());
    closeOptions(m.get());
    MessagePtr reply = call(bus, m.get(), deadline, "OpenPipeWireRemote");
    int fd = -1;
    check(sd_bus_message_read(reply.get(), "h", &fd), "cannot read the PipeWire remote");
    // The message owns its descriptor; keep a copy of our own.
    int own = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    if (own < 0) throw PlatformError(std::string("cannot keep the PipeWire remote: ") + std::strerror(errno));
    return own;
}

void closeSession(sd_bus* bus, const std::string& session) {
    sd_bus_message* raw = nullptr;
    if (sd_bus_message_new_method_call(bus, &raw, kPortalService, session.c_str(), "org.freedesktop.portal.Session",
                                       "Close") < 0)
        return;
    MessagePtr m(raw);
    sd_bus_message* reply = nullptr;
    // Best effort: the session also ends when this connection closes.
    sd_bus_call(bus, m.get(), std::chrono::duration_cast<std::chrono::microseconds>(kCloseTimeout).count(), nullptr,
                &reply);
    MessagePtr{reply};
}

// Whether the bus name `name` exports the screen cast of a portal backend.
bool exportsScreenCast(sd_bus* bus, const char* name, Clock::time_point deadline) {
    sd_bus_message* raw = nullptr;
    if (sd_bus_message_new_method_call(bus, &raw, name, kPortalPath, "org.freedesktop.DBus.Introspectable",
                                       "Introspect") < 0)
        return false;
    MessagePtr m(raw);
    sd_bus_message* reply = nullptr;
    int code = sd_bus_call(bus, m.get(), microsecondsUntil(deadline), nullptr, &reply);
    MessagePtr owned(reply);
    const char* xml = nullptr;
    if (code < 0 || sd_bus_message_read(reply, "s", &xml) < 0 || !xml) return false;
    return std::string_view(xml).find("org.freedesktop.impl.portal.ScreenCast") != std::string_view::npos;
}

// Waits until a portal backend on the bus exports its screen cast, or
// `deadline`. Asks every 100 ms: a backend that starts sends no signal when it
// exports an interface.
void waitForScreenCastBackend(sd_bus* bus, Clock::time_point deadline) {
    while (Clock::now() < deadline) {
        sd_bus_message* raw = nullptr;
        check(sd_bus_message_new_method_call(bus, &raw, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                             "org.freedesktop.DBus", "ListNames"),
              "cannot list the bus names");
        MessagePtr m(raw);
        sd_bus_message* reply = nullptr;
        int code = sd_bus_call(bus, m.get(), microsecondsUntil(deadline), nullptr, &reply);
        MessagePtr owned(reply);
        char** names = nullptr;
        if (code >= 0 && sd_bus_message_read_strv(reply, &names) >= 0 && names) {
            bool back = false;
            for (char** name = names; *name; ++name) {
                if (!back && std::string_view(*name).starts_with(kBackendPrefix))
                    back = exportsScreenCast(bus, *name, deadline);
                std::free(*name);
            }
            std::free(names);
            if (back) return;
        }
        std::this_thread::sleep_for(std::min<Clock::duration>(kBackendPollInterval, deadline - Clock::now()));
    }
}

}  // namespace

ScreenCastGrant::ScreenCastGrant(sdbus::BusPtr bus, std::string sessionHandle, int pipewireFd,
                                 PortalStreamInfo stream, std::optional<std::string> restoreToken,
                                 bool cursorMetadata)
    : bus_(std::move(bus)),
      sessionHandle_(std::move(sessionHandle)),
      pipewireFd_(pipewireFd),
      stream_(stream),
      restoreToken_(std::move(restoreToken)),
      cursorMetadata_(cursorMetadata) {}

ScreenCastGrant::~ScreenCastGrant() {
    if (pipewireFd_ >= 0) ::close(pipewireFd_);
    closeSession(bus_.get(), sessionHandle_);
}

namespace screencast {

bool offersMonitorCapture(Clock::time_point deadline) {
    try {
        BusPtr bus = openSessionBus();
        return (readCapabilities(bus.get(), deadline).sourceTypes & kSourceMonitor) != 0;
    } catch (const PlatformError&) {
        return false;
    }
}

namespace {

std::unique_ptr<ScreenCastGrant> castSource(uint32_t sourceType, const std::optional<std::string>& restoreToken,
                                            Clock::duration budget, const LongWaits& waits) {
    auto deadline = Clock::now() + budget;
    BusPtr bus = openSessionBus();
    Capabilities capabilities = readCapabilities(bus.get(), deadline);
    if (!(capabilities.sourceTypes & sourceType)) {
        if (sourceType == kSourceWindow)
            throw HelperError::sourceNotFound(
                "window (this desktop's screen-cast portal offers no window to choose; record a display or an area)");
        throw PlatformError("the screen-cast portal offers no monitor capture");
    }
    std::string session;
    try {
        session = createSession(bus.get(), deadline);
    } catch (const SessionRefused&) {
        // A backend that went away (GNOME's, after a crash) is started again by
        // the bus, but answers only once it has exported its screen cast:
        // wait for that, then ask once more.
        if (waits.backendRestarting) waits.backendRestarting(secondsOf(kBackendRestartLimit + budget));
        waitForScreenCastBackend(bus.get(), Clock::now() + kBackendRestartLimit);
        deadline = Clock::now() + budget;
        session = createSession(bus.get(), deadline);
    }
    try {
        selectSources(bus.get(), session, sourceType, capabilities, restoreToken, deadline);
        Started started = start(bus.get(), session, deadline, waits);
        // A person may have taken long: the rest has its own bound.
        deadline = std::max(deadline, Clock::now() + budget);
        int fd = openPipeWireRemote(bus.get(), session, deadline);
        return std::make_unique<ScreenCastGrant>(std::move(bus), session, fd, started.stream,
                                                 std::move(started.restoreToken),
                                                 (capabilities.cursorModes & kCursorMetadata) != 0);
    } catch (...) {
        closeSession(bus.get(), session);
        throw;
    }
}

}  // namespace

std::unique_ptr<ScreenCastGrant> castMonitor(const std::optional<std::string>& restoreToken, Clock::duration budget,
                                             const LongWaits& waits) {
    return castSource(kSourceMonitor, restoreToken, budget, waits);
}

std::unique_ptr<ScreenCastGrant> castWindow(const std::optional<std::string>& restoreToken, Clock::duration budget,
                                            const LongWaits& waits) {
    return castSource(kSourceWindow, restoreToken, budget, waits);
}

}  // namespace screencast
}  // namespace quill
