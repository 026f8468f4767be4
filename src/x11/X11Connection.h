#pragma once
#include <X11/Xlib.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>

namespace quill {

// One protocol error as the server reported it.
struct X11Error {
    unsigned long serial = 0;
    int code = 0;
    int request = 0;
    int minor = 0;
    unsigned long resource = 0;
};

// An Xlib connection of our own, used by one thread at a time. Protocol errors
// on it are recorded instead of ending the process, and a connection that
// breaks is marked broken instead of exiting: Xlib's default handlers do both.
// The process-wide handlers that make this work chain to whatever handlers
// were installed before, for connections that are not ours.
// Installs the process-wide Xlib error handlers once: errors on an
// X11Connection are recorded on it, any other X error is logged instead of
// ending the process as Xlib's default handler would.
void installX11ErrorRouting();

// The first X connection of this process that broke (the server went away or
// shut the connection), as a readable description; absent while every
// connection is fine.
std::optional<std::string> lostX11Connection();

class X11Connection {
public:
    // Opens `name` (nullptr: $DISPLAY). Throws PlatformError when it cannot.
    explicit X11Connection(const char* name = nullptr);
    // The same, or null when the display cannot be opened.
    static std::unique_ptr<X11Connection> tryOpen(const char* name = nullptr);
    ~X11Connection();
    X11Connection(const X11Connection&) = delete;
    X11Connection& operator=(const X11Connection&) = delete;

    Display* display() const { return display_; }
    Window root() const { return DefaultRootWindow(display_); }
    bool broken() const { return broken_.load(); }

    // The serial of the next request: pass it to errorSince to learn whether
    // any request from here on failed.
    unsigned long nextSerial() const { return NextRequest(display_); }
    // Waits for the server to handle every request so far and returns the
    // latest error of a request issued at or after `serial`.
    std::optional<X11Error> errorSince(unsigned long serial);
    // A one-line description of an error, for diagnostics.
    std::string describe(const X11Error& error) const;

private:
    friend struct X11ErrorRouting;
    void record(const XErrorEvent& event);
    static void onBroken(Display* display, void* connection);

    Display* display_ = nullptr;
    std::atomic<bool> broken_{false};
    // Written by the error handler, which Xlib runs on the thread that uses
    // this connection; read by that same thread.
    std::optional<X11Error> lastError_;
};

}  // namespace quill
