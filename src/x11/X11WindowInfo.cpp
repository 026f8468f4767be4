/*
 * Finds the process behind a top-level window, and the top-level window that holds any window,
 * through Xlib round trips. topLevelPid reads _NET_WM_PID on the window itself first. Only when
 * that fails does it search the descendants for the window carrying WM_STATE, the client a window
 * manager wraps in a frame. topLevelAncestor walks parents upward to the child of the root. Each
 * reply buffer goes into XMemory, so it is freed on every return path.
 */
#include "x11/X11WindowInfo.h"

#include <X11/Xatom.h>

#include "x11/X11Resource.h"

namespace quill {
namespace {

// Frames nest the client one or two levels deep; deeper searches only cost
// round trips.
constexpr int kClientSearchDepth = 3;

std::optional<int32_t> ownPid(Display* display, Window window) {
    Atom pidAtom = XInternAtom(display, "_NET_WM_PID", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* raw = nullptr;
    // Asks for a single 32-bit item of type CARDINAL only; a property of any other type or format
    // yields no pid.
    if (XGetWindowProperty(display, window, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after,
                           &raw) != Success)
        return std::nullopt;
    XMemory<unsigned char> data(raw);
    if (type != XA_CARDINAL || format != 32 || count < 1 || !data) return std::nullopt;
    // Format-32 properties come back as longs.
    return static_cast<int32_t>(*reinterpret_cast<const unsigned long*>(data.get()));
}

bool hasWMState(Display* display, Window window) {
    Atom stateAtom = XInternAtom(display, "WM_STATE", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* raw = nullptr;
    // A length of zero fetches no data: only the returned type matters, and None means the
    // property is absent.
    if (XGetWindowProperty(display, window, stateAtom, 0, 0, False, AnyPropertyType, &type, &format, &count, &after,
                           &raw) != Success)
        return false;
    XMemory<unsigned char> data(raw);
    return type != None;
}

std::optional<Window> findClient(Display* display, Window window, int depth) {
    if (hasWMState(display, window)) return window;
    if (depth == 0) return std::nullopt;
    Window root = None, parent = None, *rawChildren = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, window, &root, &parent, &rawChildren, &count)) return std::nullopt;
    XMemory<Window> children(rawChildren);
    // XQueryTree lists children bottom to top, so counting down tries the topmost first. Depth
    // drops by one per level, so a depth of 3 still checks great-grandchildren for WM_STATE.
    for (unsigned i = count; i-- > 0;)  // topmost first
        if (auto client = findClient(display, children.get()[i], depth - 1)) return client;
    return std::nullopt;
}

}  // namespace

std::optional<int32_t> topLevelPid(Display* display, Window topLevel) {
    if (auto pid = ownPid(display, topLevel)) return pid;
    // When the top-level window itself has WM_STATE, findClient returns it unchanged; its pid was
    // already read above, so that case is skipped.
    if (auto client = findClient(display, topLevel, kClientSearchDepth); client && *client != topLevel)
        return ownPid(display, *client);
    return std::nullopt;
}

std::optional<Window> topLevelAncestor(Display* display, Window window) {
    Window current = window;
    for (;;) {
        Window root = None, parent = None, *rawChildren = nullptr;
        unsigned count = 0;
        if (!XQueryTree(display, current, &root, &parent, &rawChildren, &count)) return std::nullopt;
        XMemory<Window> children(rawChildren);
        // The root's parent is None, so passing the root itself returns the root.
        if (parent == root || parent == None) return current;
        current = parent;
    }
}

}  // namespace quill
