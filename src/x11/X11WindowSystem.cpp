/*
 * Provides the X11 window system: whether windows may be shown, the screens with the work area,
 * and bubble windows. Screens come from RandR monitors and the window manager's work area, read
 * over one connection kept for the main thread and reopened after it breaks. windowsAllowed and
 * makeBubble both check the activation policy first, so a prohibited policy never reaches the
 * server.
 */
#include "x11/X11WindowSystem.h"

#include <optional>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include "base/ActivationPolicy.h"
#include "x11/RandrMonitors.h"
#include "x11/ScreenFrames.h"
#include "x11/X11BubbleWindow.h"
#include "x11/X11Connection.h"
#include "x11/X11Resource.h"

namespace quill {
namespace {

using ConnectionPtr = std::unique_ptr<X11Connection>;

// A 32-bit CARDINAL property of the root window (Xlib hands it out as longs).
std::vector<long> rootCardinals(Display* display, const char* name) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char* raw = nullptr;
    // Reads at most 4096 values, which is 1024 work-area rectangles; any longer tail is left
    // unread.
    int status = XGetWindowProperty(display, DefaultRootWindow(display), XInternAtom(display, name, False), 0, 4096,
                                    False, XA_CARDINAL, &type, &format, &count, &remaining, &raw);
    XMemory<unsigned char> data(raw);
    // Any failure or type mismatch yields an empty list, which workArea treats as not published.
    if (status != Success || !data || type != XA_CARDINAL || format != 32) return {};
    const long* values = reinterpret_cast<const long*>(data.get());
    return std::vector<long>(values, values + count);
}

// The current desktop's work area in root pixels, if the window manager publishes one.
std::optional<Rect> workArea(Display* display) {
    auto areas = rootCardinals(display, "_NET_WORKAREA");
    auto current = rootCardinals(display, "_NET_CURRENT_DESKTOP");
    // Without _NET_CURRENT_DESKTOP the first desktop is used.
    size_t desktop = current.empty() ? 0 : static_cast<size_t>(current.front());
    if (areas.size() < 4) return std::nullopt;
    // An index past the list falls back to desktop 0. With 2 desktops (8 values) and current
    // desktop 5, 6 * 4 = 24 > 8, so the first rectangle is used.
    if ((desktop + 1) * 4 > areas.size()) desktop = 0;
    const long* a = areas.data() + desktop * 4;
    return Rect{double(a[0]), double(a[1]), double(a[2]), double(a[3])};
}

class X11WindowSystem final : public WindowSystem {
public:
    bool windowsAllowed() override {
        if (activationPolicy() == ActivationPolicy::prohibited) return false;
        // Opens a throwaway connection only to prove the display can be reached; it closes again
        // as soon as the temporary goes.
        return X11Connection::tryOpen() != nullptr;
    }

    std::vector<ScreenInfo> screens() override {
        // A broken connection is dropped here so that the next line opens a new one.
        if (display_ && display_->broken()) display_.reset();
        if (!display_) display_ = X11Connection::tryOpen();
        if (!display_) return {};
        return screensFromMonitors(randrMonitors(display_->display()), workArea(display_->display()));
    }

    std::unique_ptr<BubbleWindow> makeBubble(const Rect& frame) override {
        if (activationPolicy() == ActivationPolicy::prohibited) return nullptr;
        return X11BubbleWindow::create(frame);
    }

private:
    ConnectionPtr display_;  // main thread only, opened on first use
};

}  // namespace

std::unique_ptr<WindowSystem> makeX11WindowSystem() { return std::make_unique<X11WindowSystem>(); }

}  // namespace quill
