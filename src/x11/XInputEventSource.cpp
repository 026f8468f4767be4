#include "x11/XInputEventSource.h"

#include <array>
#include <bitset>
#include <map>
#include <mutex>
#include <vector>

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XInput2.h>

#include "base/HostClock.h"
#include "base/Log.h"
#include "platform/MainQueue.h"
#include "x11/RandrMonitors.h"
#include "x11/ServerClock.h"
#include "x11/X11Connection.h"
#include "x11/X11Resource.h"

namespace quill {
namespace {

// The main display's position is read again at most this often, so a changed
// monitor layout is picked up without a RandR query on every poll.
constexpr double kLayoutRefreshSeconds = 1.0;
// A display that could not be opened is tried again at most this often.
constexpr double kReconnectSeconds = 1.0;

using ConnectionPtr = std::unique_ptr<X11Connection>;

ConnectionPtr openDisplay() { return X11Connection::tryOpen(); }

// A window, and the data of a generic event, that live as long as the value.
using OwnedWindow = X11Resource<XDestroyWindow>;
using EventData = X11Resource<XFreeEventData, XGenericEventCookie*>;

// The modifier bit a key stands for; 0 for other keys.
uint32_t modifierOf(KeySym keysym) {
    switch (keysym) {
        case XK_Shift_L:
        case XK_Shift_R: return Modifier::shift;
        case XK_Control_L:
        case XK_Control_R: return Modifier::control;
        case XK_Alt_L:
        case XK_Alt_R:
        case XK_Meta_L:
        case XK_Meta_R: return Modifier::alt;
        case XK_Super_L:
        case XK_Super_R: return Modifier::super;
        default: return 0;
    }
}

// Modifier bits from XKB's modifier state (Mod1 is Alt and Mod4 Super on
// the usual keymaps).
uint32_t modifiersFromState(unsigned mods) {
    uint32_t modifiers = 0;
    if (mods & ShiftMask) modifiers |= Modifier::shift;
    if (mods & ControlMask) modifiers |= Modifier::control;
    if (mods & Mod1Mask) modifiers |= Modifier::alt;
    if (mods & Mod4Mask) modifiers |= Modifier::super;
    return modifiers;
}

// One global monitor: its connection, what it reports and the state it keeps
// between events. Main thread only.
struct GlobalMonitor {
    ConnectionPtr display;
    int xiOpcode = 0;
    std::function<void(const RawInputEvent&)> handler;
    ServerClock clock;

    // Per key code: the modifier flag it stands for, and whether it is a
    // modifier key at all (those are tracked, never reported as key presses).
    std::array<uint32_t, 256> modifierOfKey{};
    std::bitset<256> isModifierKey;
    std::bitset<256> keyDown;   // modifier keys held, from raw presses and releases
    uint32_t heldBeforeStart = 0;  // modifiers already held when the monitor started

    uint32_t modifiers() const {
        uint32_t held = heldBeforeStart;
        for (size_t k = 0; k < keyDown.size(); ++k)
            if (keyDown[k]) held |= modifierOfKey[k];
        return held;
    }

    // Turns one raw event into the monitor's event, if it reports one.
    std::optional<RawInputEvent> translate(int evtype, const XIRawEvent& raw) {
        double now = hostNow();
        RawInputEvent event;
        event.timestamp = clock.hostTime(static_cast<uint32_t>(raw.time), now);
        event.modifiers = modifiers();
        int code = raw.detail;
        switch (evtype) {
            case XI_RawKeyPress:
            case XI_RawKeyRelease: {
                if (code < 0 || code > 255) return std::nullopt;
                if (isModifierKey[code]) {
                    bool down = evtype == XI_RawKeyPress;
                    keyDown[code] = down;
                    if (!down) heldBeforeStart &= ~modifierOfKey[code];
                    return std::nullopt;
                }
                if (evtype == XI_RawKeyRelease) return std::nullopt;
                event.action = InputAction::keyDown;
                event.isRepeat = (raw.flags & XIKeyRepeat) != 0;
                break;
            }
            case XI_RawButtonPress:
            case XI_RawButtonRelease: {
                bool press = evtype == XI_RawButtonPress;
                if (code >= 4 && code <= 7) {
                    // Wheel clicks: 4 up, 5 down, 6 and 7 sideways. Only the
                    // press is a scroll step.
                    if (!press) return std::nullopt;
                    event.action = InputAction::scroll;
                    event.scrollDeltaY = code == 4 ? 1.0 : code == 5 ? -1.0 : 0.0;
                } else {
                    event.action = press ? InputAction::buttonDown : InputAction::buttonUp;
                    event.button = code == 1 ? MouseButton::left : code == 3 ? MouseButton::right : MouseButton::other;
                }
                break;
            }
            default: return std::nullopt;
        }
        return event;
    }
};

class XInputEventSource final : public InputEventSource {
public:
    ~XInputEventSource() override {
        if (!monitors_.empty()) capLog("input: event source ended with global monitors still installed");
        for (auto& [handle, monitor] : monitors_)
            if (MainQueue::isMainThread()) MainQueue::removeWatch(ConnectionNumber(monitor->display->display()));
    }

    // An X server shows the pointer and every device's events to any client.
    InputAccess access() override { return {.pointer = true, .events = true}; }
    // (0, 0) while the display cannot be reached.
    std::optional<Point> cursorLocation() override { return cursor_.read(); }

    std::optional<int> addGlobalMonitor(std::function<void(const RawInputEvent&)> handler) override {
        auto monitor = std::make_unique<GlobalMonitor>();
        monitor->display = openDisplay();
        if (!monitor->display) {
            capLog("input: cannot open the X display for the global input monitor");
            return std::nullopt;
        }
        Display* display = monitor->display->display();
        int event = 0, error = 0;
        if (!XQueryExtension(display, "XInputExtension", &monitor->xiOpcode, &event, &error)) {
            capLog("input: the X server has no XInput extension; buttons, keys and scrolls are not recorded");
            return std::nullopt;
        }
        int major = 2, minor = 2;
        if (XIQueryVersion(display, &major, &minor) != Success || major < 2) {
            capLog("input: the X server has no XInput 2; buttons, keys and scrolls are not recorded");
            return std::nullopt;
        }
        monitor->handler = std::move(handler);
        learnKeymap(*monitor);
        calibrateClock(*monitor);

        std::array<unsigned char, XIMaskLen(XI_LASTEVENT)> bits{};
        XIEventMask selection{XIAllMasterDevices, static_cast<int>(bits.size()), bits.data()};
        XISetMask(bits.data(), XI_RawKeyPress);
        XISetMask(bits.data(), XI_RawKeyRelease);
        XISetMask(bits.data(), XI_RawButtonPress);
        XISetMask(bits.data(), XI_RawButtonRelease);
        XISelectEvents(display, DefaultRootWindow(display), &selection, 1);
        XSync(display, False);

        int handle = nextHandle_++;
        MainQueue::addWatch(ConnectionNumber(display), [this, handle] { serve(handle); });
        monitors_.emplace(handle, std::move(monitor));
        serve(handle);  // anything that arrived with the replies above
        return handle;
    }

    void removeMonitor(int handle) override {
        auto it = monitors_.find(handle);
        if (it == monitors_.end()) return;
        MainQueue::removeWatch(ConnectionNumber(it->second->display->display()));
        monitors_.erase(it);
    }

private:
    // The connection the cursor is read on; every use takes its lock, so any
    // thread may read the cursor.
    class Cursor {
    public:
        Point read() {
            std::lock_guard<std::mutex> guard(lock_);
            double now = hostNow();
            if (display_ && display_->broken()) display_.reset();
            if (!display_ && now - lastAttempt_ >= kReconnectSeconds) {
                lastAttempt_ = now;
                display_ = openDisplay();
                if (display_) root_ = display_->root();
            }
            if (!display_) return Point{};
            if (now - originReadAt_ >= kLayoutRefreshSeconds) {
                origin_ = globalOrigin(randrMonitors(display_->display()));
                originReadAt_ = now;
            }
            Window rootReturn = 0, child = 0;
            int rootX = 0, rootY = 0, winX = 0, winY = 0;
            unsigned buttons = 0;
            if (!XQueryPointer(display_->display(), root_, &rootReturn, &child, &rootX, &rootY, &winX, &winY, &buttons))
                return Point{};  // the pointer is on another screen
            return Point{rootX - origin_.x, rootY - origin_.y};
        }

    private:
        std::mutex lock_;
        ConnectionPtr display_;
        Window root_ = 0;
        Point origin_;
        double originReadAt_ = -1e9;
        double lastAttempt_ = -1e9;
    };

    static void learnKeymap(GlobalMonitor& monitor) {
        Display* display = monitor.display->display();
        int minCode = 0, maxCode = 0;
        XDisplayKeycodes(display, &minCode, &maxCode);
        for (int code = std::max(minCode, 0); code <= std::min(maxCode, 255); ++code) {
            KeySym keysym = XkbKeycodeToKeysym(display, static_cast<KeyCode>(code), 0, 0);
            monitor.isModifierKey[code] = IsModifierKey(keysym);
            monitor.modifierOfKey[code] = modifierOf(keysym);
        }
        XkbStateRec state{};
        if (XkbGetState(display, XkbUseCoreKbd, &state) == Success)
            monitor.heldBeforeStart = modifiersFromState(state.mods);
    }

    // Reads the server's clock once through a property change on a scratch
    // window, so the first events already map onto the host clock well.
    static void calibrateClock(GlobalMonitor& monitor) {
        Display* display = monitor.display->display();
        XSetWindowAttributes attributes{};
        attributes.event_mask = PropertyChangeMask;
        OwnedWindow scratch(display, XCreateWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, InputOnly,
                                                   CopyFromParent, CWEventMask, &attributes));
        Atom atom = XInternAtom(display, "QUILL_CLOCK", False);
        XChangeProperty(display, scratch.get(), atom, XA_STRING, 8, PropModeAppend, nullptr, 0);
        XSync(display, False);
        double host = hostNow();
        XEvent event;
        if (XCheckTypedWindowEvent(display, scratch.get(), PropertyNotify, &event))
            monitor.clock.observe(static_cast<uint32_t>(event.xproperty.time), host);
    }

    // Main thread: reads what the monitor's connection has and hands its events on.
    void serve(int handle) {
        auto it = monitors_.find(handle);
        if (it == monitors_.end()) return;
        GlobalMonitor& monitor = *it->second;
        Display* display = monitor.display->display();
        std::vector<RawInputEvent> events;
        while (XPending(display)) {
            XEvent event;
            XNextEvent(display, &event);
            XGenericEventCookie* cookie = &event.xcookie;
            if (cookie->type != GenericEvent || cookie->extension != monitor.xiOpcode) continue;
            EventData data(display, XGetEventData(display, cookie) ? cookie : nullptr);
            if (!data) continue;
            if (auto raw = monitor.translate(cookie->evtype, *static_cast<const XIRawEvent*>(cookie->data)))
                events.push_back(*raw);
        }
        // A broken connection's descriptor stays readable: stop watching it.
        // The monitor reports nothing more; the connection says why.
        if (monitor.display->broken()) MainQueue::removeWatch(ConnectionNumber(display));
        if (events.empty()) return;
        auto handler = monitor.handler;  // a handler may remove its own monitor
        for (const auto& event : events) {
            if (!monitors_.count(handle)) return;
            handler(event);
        }
    }

    Cursor cursor_;
    std::map<int, std::unique_ptr<GlobalMonitor>> monitors_;  // main thread only
    int nextHandle_ = 1;
};

}  // namespace

std::unique_ptr<InputEventSource> makeXInputEventSource() { return std::make_unique<XInputEventSource>(); }

}  // namespace quill
