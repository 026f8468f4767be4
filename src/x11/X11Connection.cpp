#include "x11/X11Connection.h"

#include <map>
#include <mutex>

#include "base/HelperError.h"
#include "base/Log.h"

namespace quill {

// The process-wide Xlib handlers: errors on our connections are recorded,
// everything else goes to the handlers that were there before.
struct X11ErrorRouting {
    static X11ErrorRouting& shared() {
        static X11ErrorRouting* routing = new X11ErrorRouting();  // lives for the whole process
        return *routing;
    }

    void install() {
        std::call_once(installed_, [this] {
            XErrorHandler previous = XSetErrorHandler(onError);
            XIOErrorHandler previousIO = XSetIOErrorHandler(onIOError);
            std::lock_guard<std::mutex> guard(lock_);
            previous_ = previous;
            previousIO_ = previousIO;
        });
    }

    void add(Display* display, X11Connection* owner) {
        install();
        std::lock_guard<std::mutex> guard(lock_);
        owners_[display] = owner;
    }

    // Only the entry of `owner`: after a close the same address may already
    // belong to a newer connection.
    void remove(Display* display, X11Connection* owner) {
        std::lock_guard<std::mutex> guard(lock_);
        auto found = owners_.find(display);
        if (found != owners_.end() && found->second == owner) owners_.erase(found);
    }

private:
    static int onError(Display* display, XErrorEvent* event) {
        auto& routing = shared();
        X11Connection* owner = nullptr;
        XErrorHandler previous = nullptr;
        {
            std::lock_guard<std::mutex> guard(routing.lock_);
            auto found = routing.owners_.find(display);
            if (found != routing.owners_.end()) owner = found->second;
            previous = routing.previous_;
        }
        if (owner) {
            owner->record(*event);
            return 0;
        }
        (void)previous;  // Xlib's own handler would end the process
        char text[160] = {};
        XGetErrorText(display, event->error_code, text, sizeof text);
        capLog(std::string("x11: ") + text + " (request " + std::to_string(event->request_code) + "." +
               std::to_string(event->minor_code) + ")");
        return 0;
    }

    // Returning lets Xlib call the connection's exit handler, which marks it
    // broken instead of exiting. Every connection of this process is an
    // X11Connection; Xlib's own handler (which only prints) is kept for any
    // other.
    static int onIOError(Display* display) {
        auto& routing = shared();
        bool ours = false;
        XIOErrorHandler previous = nullptr;
        {
            std::lock_guard<std::mutex> guard(routing.lock_);
            ours = routing.owners_.count(display) > 0;
            previous = routing.previousIO_;
        }
        if (ours || !previous) return 0;
        return previous(display);
    }

    std::once_flag installed_;
    std::mutex lock_;
    std::map<Display*, X11Connection*> owners_;
    XErrorHandler previous_ = nullptr;
    XIOErrorHandler previousIO_ = nullptr;
};

namespace {

// Set once, by the first connection that breaks.
struct LostConnection {
    std::mutex lock;
    std::optional<std::string> description;
};

LostConnection& lostConnection() {
    static LostConnection* lost = new LostConnection();  // lives for the whole process
    return *lost;
}

}  // namespace

void installX11ErrorRouting() { X11ErrorRouting::shared().install(); }

std::optional<std::string> lostX11Connection() {
    auto& lost = lostConnection();
    std::lock_guard<std::mutex> guard(lost.lock);
    return lost.description;
}

// Xlib's exit handler of our connections: Xlib calls it once the connection
// is unusable, on the thread that found out. Returning leaves the process
// running; every later call on the connection returns at once.
void X11Connection::onBroken(Display* display, void* connection) {
    static_cast<X11Connection*>(connection)->broken_.store(true);
    auto& lost = lostConnection();
    std::lock_guard<std::mutex> guard(lost.lock);
    if (lost.description) return;
    const char* name = DisplayString(display);
    lost.description = std::string("lost the connection to the X server ") + (name ? name : "") +
                       " (the server ended or closed the connection)";
    capLog("x11: " + *lost.description);
}

std::unique_ptr<X11Connection> X11Connection::tryOpen(const char* name) {
    try {
        return std::make_unique<X11Connection>(name);
    } catch (const PlatformError&) {
        return nullptr;
    }
}

X11Connection::X11Connection(const char* name) {
    display_ = XOpenDisplay(name);
    if (!display_) {
        const char* shown = name ? name : XDisplayName(nullptr);
        throw PlatformError(std::string("cannot open the X display \"") + (shown ? shown : "") + "\"");
    }
    X11ErrorRouting::shared().add(display_, this);
    XSetIOErrorExitHandler(display_, onBroken, this);
}

X11Connection::~X11Connection() {
    XCloseDisplay(display_);
    X11ErrorRouting::shared().remove(display_, this);
}

void X11Connection::record(const XErrorEvent& event) {
    lastError_ = X11Error{event.serial, event.error_code, event.request_code, event.minor_code, event.resourceid};
}

std::optional<X11Error> X11Connection::errorSince(unsigned long serial) {
    XSync(display_, False);
    // Serials wrap around: compare their difference.
    if (!lastError_ || static_cast<long>(lastError_->serial - serial) < 0) return std::nullopt;
    return lastError_;
}

std::string X11Connection::describe(const X11Error& error) const {
    char text[160] = {};
    XGetErrorText(display_, error.code, text, sizeof text);
    return std::string(text) + " (request " + std::to_string(error.request) + "." + std::to_string(error.minor) +
           ", resource " + std::to_string(error.resource) + ")";
}

}  // namespace quill
