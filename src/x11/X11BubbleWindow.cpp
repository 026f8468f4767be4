/*
 * Shows a round, draggable, override-redirect window that keeps itself on top and displays the
 * camera picture. X11BubbleWindow is a handle over a shared Impl, which owns its own X connection;
 * the main queue watches that connection's descriptor and calls pump() to drain its events.
 * build() creates the window with its hints, its circular shape and an XImage header, and draw()
 * composes the BubbleCanvas and puts it into the window. Fades of the window opacity and of the
 * picture opacity step on the main queue through weak pointers, and a newer fade ends an older one
 * by its id. The public methods call pump() after acting, so events raised by their requests are
 * handled.
 */
#include "x11/X11BubbleWindow.h"

#include <algorithm>
#include <array>
#include <cmath>

#include <unistd.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>

#include "base/HostClock.h"
#include "platform/MainQueue.h"
#include "x11/BubbleCanvas.h"
#include "x11/RandrMonitors.h"
#include "x11/ScreenFrames.h"
#include "x11/X11Connection.h"
#include "x11/X11Resource.h"

namespace quill {
namespace {

constexpr int kSize = BubbleCanvas::kSize;
// Fades advance in steps of about one display refresh.
constexpr double kFadeStep = 1.0 / 60;
// The window raises itself when covered, at most this often, so two windows
// that both want to be on top cannot raise each other without pause.
constexpr double kRaiseInterval = 0.25;

using ConnectionPtr = std::unique_ptr<X11Connection>;
using OwnedWindow = X11Resource<XDestroyWindow>;
using OwnedPixmap = X11Resource<XFreePixmap>;
using OwnedGC = X11Resource<XFreeGC, GC>;

// With only_if_exists False the server creates the atom when needed, so these names always get an
// atom.
Atom atom(Display* display, const char* name) { return XInternAtom(display, name, False); }

// Format-32 property data is passed to Xlib as an array of longs, which is why the values are
// unsigned long and not uint32_t.
void setCardinals(Display* display, Window window, const char* name, const std::vector<unsigned long>& values) {
    XChangeProperty(display, window, atom(display, name), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(values.data()), static_cast<int>(values.size()));
}

// Atom is an unsigned long in Xlib, so this array has the same format-32 layout.
void setAtoms(Display* display, Window window, const char* name, const std::vector<const char*>& names) {
    std::vector<Atom> atoms;
    for (const char* n : names) atoms.push_back(atom(display, n));
    XChangeProperty(display, window, atom(display, name), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(atoms.data()), static_cast<int>(atoms.size()));
}

// Only this layout takes the canvas's pixels unconverted. A 24-bit TrueColor visual with these
// masks takes the direct path; a 16-bit 565 visual falls back to per-pixel conversion.
bool hasStandardTrueColor(Visual* visual, int depth) {
    return depth >= 24 && visual->c_class == TrueColor && visual->red_mask == 0xFF0000 &&
           visual->green_mask == 0x00FF00 && visual->blue_mask == 0x0000FF;
}

}  // namespace

// Shared ownership lets main-queue callbacks hold weak pointers, which lapse once the handle
// releases the Impl.
struct X11BubbleWindow::Impl : std::enable_shared_from_this<Impl> {
    ConnectionPtr display;
    Window root = 0;
    // Declared after `display`, so it is destroyed before the connection; gc and image, declared
    // later still, go first.
    std::unique_ptr<OwnedWindow> window;  // destroyed before the connection closes
    OwnedGC gc;
    XImagePtr image;
    bool directPixels = false;  // the visual takes the canvas's pixels as they are
    BubbleCanvas canvas;

    double windowOpacity = 0;
    double pictureOpacity = 0;
    // Stays true until revealPicture.
    bool placeholderVisible = true;
    // A running fade; a new one in the same slot takes its id forward and so
    // ends the steps of the old one.
    struct Fade {
        // Raised by every fade() and endFades(); a scheduled step carrying an older id returns
        // without acting.
        int id = 0;
        double from = 0, to = 0, seconds = 0, start = 0;
        // Either setOpacity or applyPictureOpacity; null means no fade is running.
        void (Impl::*apply)(double) = nullptr;
    };
    Fade windowFade, pictureFade;

    int x = 0, y = 0;  // root position
    bool dragging = false;
    int pressRootX = 0, pressRootY = 0, pressX = 0, pressY = 0;
    // Starts far in the past so the first VisibilityNotify can raise the window at once.
    double lastRaise = -1e9;

    ~Impl() {
        // Runs before the members are destroyed, so the watch is removed while the connection is
        // still open.
        if (display) MainQueue::removeWatch(ConnectionNumber(display->display()));
    }

    Window xid() const { return window->get(); }

    bool build(const Rect& frame) {
        // Returns null when no connection can be made; create() then returns null.
        display = X11Connection::tryOpen();
        if (!display) return false;
        Display* d = display->display();
        int screen = DefaultScreen(d);
        root = RootWindow(d, screen);
        // The frame comes in global coordinates and is mapped into root coordinates through the
        // RandR monitors; the position is rounded to whole pixels.
        Rect rootFrame = rootFromGlobal(frame, randrMonitors(d));
        x = static_cast<int>(std::lround(rootFrame.x));
        y = static_cast<int>(std::lround(rootFrame.y));

        XSetWindowAttributes attributes{};
        // The window manager neither places nor decorates this window, so moving it (drag) and
        // raising it (VisibilityNotify) are done here.
        attributes.override_redirect = True;
        attributes.background_pixel = BlackPixel(d, screen);
        // Expose for repaints, button and motion events for dragging, StructureNotify to track the
        // position, and VisibilityChange to raise the window when it is covered.
        attributes.event_mask = ExposureMask | ButtonPressMask | ButtonReleaseMask | Button1MotionMask |
                                StructureNotifyMask | VisibilityChangeMask;
        window = std::make_unique<OwnedWindow>(
            d, XCreateWindow(d, root, x, y, kSize, kSize, 0, CopyFromParent, InputOutput, CopyFromParent,
                             CWOverrideRedirect | CWBackPixel | CWEventMask, &attributes));
        Window w = window->get();

        XStoreName(d, w, "Camera");
        XClassHint classHint{const_cast<char*>("quill-capture"), const_cast<char*>("quill-capture")};
        XSetClassHint(d, w, &classHint);
        setCardinals(d, w, "_NET_WM_PID", {static_cast<unsigned long>(getpid())});
        setAtoms(d, w, "_NET_WM_WINDOW_TYPE", {"_NET_WM_WINDOW_TYPE_UTILITY"});
        setAtoms(d, w, "_NET_WM_STATE",
                 {"_NET_WM_STATE_ABOVE", "_NET_WM_STATE_STICKY", "_NET_WM_STATE_SKIP_TASKBAR",
                  "_NET_WM_STATE_SKIP_PAGER"});
        // Under EWMH, 0xFFFFFFFF means every desktop.
        setCardinals(d, w, "_NET_WM_DESKTOP", {0xFFFFFFFFul});
        // The window starts fully transparent and unmapped; show() maps it and fades it in.
        setOpacity(0);

        shapeRound(d, w);

        gc = OwnedGC(d, XCreateGC(d, w, 0, nullptr));
        Visual* visual = DefaultVisual(d, screen);
        int depth = DefaultDepth(d, screen);
        directPixels = hasStandardTrueColor(visual, depth);
        // With null data this is only a header; draw() points it at pixel storage for one put and
        // clears the pointer again afterwards.
        image = XImagePtr(XCreateImage(d, visual, depth, ZPixmap, 0, nullptr, kSize, kSize, 32, 0));
        if (!image) return false;
        if (directPixels) image->byte_order = LSBFirst;  // the canvas's B, G, R, X bytes
        // Composed once here so that the canvas has content before the first Expose.
        canvas.compose(pictureOpacity, placeholderVisible);

        // A weak pointer, so the watch does not keep the Impl alive.
        std::weak_ptr<Impl> weak = weak_from_this();
        MainQueue::addWatch(ConnectionNumber(d), [weak] {
            if (auto self = weak.lock()) self->pump();
        });
        XFlush(d);
        return true;
    }

    // Clips the window to the circle the canvas draws.
    static void shapeRound(Display* d, Window w) {
        int eventBase = 0, errorBase = 0;
        if (!XShapeQueryExtension(d, &eventBase, &errorBase)) return;
        // Bitmap rows are padded to whole bytes with the lowest bit first: in a 100-pixel row, 13
        // bytes hold the row, and column 9 is bit 1 of byte 1.
        std::vector<unsigned char> bits((kSize + 7) / 8 * kSize);
        for (int row = 0; row < kSize; ++row)
            for (int col = 0; col < kSize; ++col)
                if (BubbleCanvas::insideDisc(col, row)) bits[row * ((kSize + 7) / 8) + col / 8] |= 1u << (col % 8);
        OwnedPixmap mask(d, XCreateBitmapFromData(d, w, reinterpret_cast<const char*>(bits.data()), kSize, kSize));
        // The bounding shape clips what is drawn to the disc.
        XShapeCombineMask(d, w, ShapeBounding, 0, 0, mask.get(), ShapeSet);
        // The input shape makes clicks outside the disc go to the windows below.
        XShapeCombineMask(d, w, ShapeInput, 0, 0, mask.get(), ShapeSet);
    }

    void setOpacity(double alpha) {
        windowOpacity = std::clamp(alpha, 0.0, 1.0);
        // 0.5 becomes llround(2147483647.5), which is 0x80000000.
        auto value = static_cast<unsigned long>(std::llround(windowOpacity * 0xFFFFFFFFu));
        setCardinals(display->display(), xid(), "_NET_WM_WINDOW_OPACITY", {value});
    }

    void draw() {
        canvas.compose(pictureOpacity, placeholderVisible);
        const auto& pixels = canvas.pixels();
        if (directPixels) {
            // The const_cast only satisfies XImage's char* field; XPutImage only reads, and the
            // pointer is cleared right after.
            image->data = reinterpret_cast<char*>(const_cast<uint32_t*>(pixels.data()));
            XPutImage(display->display(), xid(), gc.get(), image.get(), 0, 0, 0, 0, kSize, kSize);
            image->data = nullptr;
        } else {
            // Any other visual: let Xlib place each pixel.
            std::vector<char> storage(size_t(image->bytes_per_line) * kSize);
            image->data = storage.data();
            Visual* visual = DefaultVisual(display->display(), DefaultScreen(display->display()));
            for (int row = 0; row < kSize; ++row) {
                for (int col = 0; col < kSize; ++col) {
                    uint32_t p = pixels[row * kSize + col];
                    XColor color{};
                    // Multiplying by 257 widens 8 bits to 16: 0xFF becomes 0xFFFF and 0x80 becomes
                    // 0x8080.
                    color.red = static_cast<unsigned short>(((p >> 16) & 0xFF) * 257);
                    color.green = static_cast<unsigned short>(((p >> 8) & 0xFF) * 257);
                    color.blue = static_cast<unsigned short>((p & 0xFF) * 257);
                    XPutPixel(image.get(), col, row, pixelFor(visual, color));
                }
            }
            XPutImage(display->display(), xid(), gc.get(), image.get(), 0, 0, 0, 0, kSize, kSize);
            image->data = nullptr;
        }
        // Flushed so that the put goes out now and not at the next pump.
        XFlush(display->display());
    }

    static unsigned long pixelFor(Visual* visual, const XColor& color) {
        auto place = [](unsigned long mask, unsigned short value) {
            if (!mask) return 0ul;
            // For a 565 red mask 0xF800: shift 11 and 5 bits, so red 0xFFFF >> 11 gives 31, placed
            // as 0xF800.
            int shift = __builtin_ctzl(mask);
            int bits = __builtin_popcountl(mask);
            return (static_cast<unsigned long>(value >> (16 - bits)) << shift) & mask;
        };
        return place(visual->red_mask, color.red) | place(visual->green_mask, color.green) |
               place(visual->blue_mask, color.blue);
    }

    // Runs `apply` with values from `from` to `to` over `seconds`, one step per
    // refresh on the main queue; a later fade in the same slot ends this one.
    void fade(Fade Impl::*slot, double from, double to, double seconds, void (Impl::*apply)(double)) {
        Fade& f = this->*slot;
        // The new id makes any pending step of the previous fade stop. The first step is applied
        // at once.
        f = Fade{f.id + 1, from, to, seconds, hostNow(), apply};
        stepFade(slot, f.id);
    }

    void stepFade(Fade Impl::*slot, int id) {
        const Fade& f = this->*slot;
        if (f.id != id || !f.apply) return;
        // With seconds at zero or less the fade jumps straight to `to`. For a 0.3 s fade, 0.15 s
        // after it started the value is halfway.
        double progress = f.seconds > 0 ? std::clamp((hostNow() - f.start) / f.seconds, 0.0, 1.0) : 1.0;
        (this->*f.apply)(f.from + (f.to - f.from) * progress);
        XFlush(display->display());
        // The chain ends only on a step with progress 1, so `to` is applied exactly.
        if (progress >= 1) return;
        std::weak_ptr<Impl> weak = weak_from_this();
        // The step is dropped if the Impl is gone by then.
        MainQueue::asyncAfter(kFadeStep, [weak, slot, id] {
            if (auto self = weak.lock()) self->stepFade(slot, id);
        });
    }

    void endFades() {
        // A new id with a null apply stops both chains, leaving the values where they stood.
        windowFade = Fade{windowFade.id + 1};
        pictureFade = Fade{pictureFade.id + 1};
    }

    void applyPictureOpacity(double value) {
        pictureOpacity = value;
        draw();
    }

    void pump() {
        Display* d = display->display();
        // Reading stops as soon as the connection is broken.
        while (!display->broken() && XPending(d)) {
            XEvent event;
            XNextEvent(d, &event);
            handle(event);
        }
        // A broken connection's descriptor stays readable: stop watching it.
        if (display->broken()) MainQueue::removeWatch(ConnectionNumber(d));
    }

    void handle(XEvent& event) {
        Display* d = display->display();
        switch (event.type) {
            case Expose:
                // A count of 0 marks the last Expose of a series, so a single whole-window redraw
                // covers all of them.
                if (event.xexpose.count == 0) draw();
                break;
            case ConfigureNotify:
                // The position is kept current so that a drag starts from where the window
                // actually is.
                x = event.xconfigure.x;
                y = event.xconfigure.y;
                break;
            case ButtonPress:
                if (event.xbutton.button != Button1) break;
                dragging = true;
                pressRootX = event.xbutton.x_root;
                pressRootY = event.xbutton.y_root;
                // The drag moves the window by the pointer's travel since the press. Pressed at
                // root (500,300) with the window at (400,200), a pointer at (520,310) puts the
                // window at (420,210).
                pressX = x;
                pressY = y;
                break;
            case ButtonRelease:
                if (event.xbutton.button == Button1) dragging = false;
                break;
            case MotionNotify: {
                if (!dragging) break;
                // Drains every queued motion event for this window, leaving the last one in
                // `event`.
                while (XCheckTypedWindowEvent(d, xid(), MotionNotify, &event)) {
                }  // only the latest position matters
                x = pressX + event.xmotion.x_root - pressRootX;
                y = pressY + event.xmotion.y_root - pressRootY;
                XMoveWindow(d, xid(), x, y);
                XFlush(d);
                break;
            }
            case VisibilityNotify: {
                double now = hostNow();
                // Partly or fully covered raises the window, at most once every kRaiseInterval.
                if (event.xvisibility.state != VisibilityUnobscured && now - lastRaise >= kRaiseInterval) {
                    lastRaise = now;
                    XRaiseWindow(d, xid());
                    XFlush(d);
                }
                break;
            }
            default: break;
        }
    }
};

std::unique_ptr<X11BubbleWindow> X11BubbleWindow::create(const Rect& frame) {
    // The Impl is owned by a shared_ptr before build() runs, because weak_from_this inside build()
    // needs that owner.
    auto impl = std::make_shared<Impl>();
    // On failure the Impl is destroyed here, and its destructor removes the watch if the
    // connection had opened.
    if (!impl->build(frame)) return nullptr;
    return std::make_unique<X11BubbleWindow>(std::move(impl));
}

X11BubbleWindow::X11BubbleWindow(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

X11BubbleWindow::~X11BubbleWindow() = default;

unsigned long X11BubbleWindow::xid() const { return impl_->xid(); }

void X11BubbleWindow::show(double fadeSeconds) {
    Display* d = impl_->display->display();
    // Reset before mapping, so the window appears transparent and the fade starts from 0.
    impl_->setOpacity(0);
    XMapRaised(d, impl_->xid());
    // With a fadeSeconds of 0, the window is fully opaque at once.
    impl_->fade(&Impl::windowFade, 0, 1, fadeSeconds, &Impl::setOpacity);
    impl_->pump();
}

void X11BubbleWindow::presentFrame(const VideoFrame& frame) {
    // Frames without an image are ignored.
    if (!frame.image) return;
    impl_->canvas.setPicture(*frame.image);
    impl_->draw();
    impl_->pump();
}

void X11BubbleWindow::revealPicture(double fadeSeconds) {
    impl_->placeholderVisible = false;
    // The fade starts from the current picture opacity, so a second call continues from where the
    // first one stands.
    impl_->fade(&Impl::pictureFade, impl_->pictureOpacity, 1, fadeSeconds, &Impl::applyPictureOpacity);
    impl_->pump();
}

Rect X11BubbleWindow::frame() {
    Display* d = impl_->display->display();
    int rootX = 0, rootY = 0;
    Window child = 0;
    // Asks the server for the window's actual root position; if the call fails, the last known x
    // and y are kept.
    if (XTranslateCoordinates(d, impl_->xid(), impl_->root, 0, 0, &rootX, &rootY, &child)) {
        impl_->x = rootX;
        impl_->y = rootY;
    }
    // Converted back into global coordinates through the current RandR monitors.
    Rect frame = globalFromRoot(Rect{double(impl_->x), double(impl_->y), double(kSize), double(kSize)},
                                     randrMonitors(d));
    impl_->pump();
    return frame;
}

void X11BubbleWindow::orderOut() {
    // Both fades end before the unmap, so no pending step changes the hidden window afterwards.
    impl_->endFades();
    XUnmapWindow(impl_->display->display(), impl_->xid());
    XFlush(impl_->display->display());
}

}  // namespace quill
