/*
 * Captures one window through its top-level ancestor, the frame, whose Composite pixmap is the
 * picture. locate finds the frame, follows its structure events and damage, and drops the pixmap
 * when the frame, its size or its visibility changes. handleEvent only notes damage, closure or a
 * need to locate again. settle then runs locate once per batch of events. compose clears the
 * damage, then scales the frame's pixmap into the output between black bars, or hands back the
 * pixmap itself when it already is the picture.
 */
#include "x11/CompositeWindowSource.h"

#include "base/HelperError.h"
#include "x11/PixelRegion.h"
#include "x11/X11Connection.h"
#include "x11/X11WindowInfo.h"

namespace quill {

CompositeWindowSource::CompositeWindowSource(X11Connection& connection, int damageEventBase, Window client)
    : connection_(connection), damageEventBase_(damageEventBase), window_(client) {
    Display* display = connection_.display();
    std::string name = "window " + std::to_string(client);
    XWindowAttributes attributes{};
    if (client == connection_.root() || !XGetWindowAttributes(display, client, &attributes))
        throw PlatformError(name + " cannot be captured: there is no such window");
    // Structure events on the client bring its DestroyNotify, which fails the source, and the map,
    // configure and reparent events that make settle locate it again.
    XSelectInput(display, client, StructureNotifyMask);
    if (!locate()) throw PlatformError(name + " cannot be captured: there is no such window");
    // pictureRect is later told whether the frame still has this size, which decides how the
    // picture is placed in the output.
    startWidth_ = frameOuter_.width;
    startHeight_ = frameOuter_.height;
    if (!viewable_ || frameOuter_.isEmpty()) throw PlatformError(name + " cannot be captured: it is not on screen");
    if (!format_) throw PlatformError(name + " cannot be captured: its pixel format is unknown");
}

CompositeWindowSource::~CompositeWindowSource() = default;

bool CompositeWindowSource::locate() {
    needsLocate_ = false;
    Display* display = connection_.display();
    auto frame = topLevelAncestor(display, window_);
    if (!frame) return false;
    XWindowAttributes frameAttributes{}, clientAttributes{};
    if (!XGetWindowAttributes(display, *frame, &frameAttributes) ||
        !XGetWindowAttributes(display, window_, &clientAttributes))
        return false;
    // The outer size counts the border on both sides, so an 800×600 frame with a border of 1 is
    // 802×602.
    PixelRect outer{frameAttributes.x, frameAttributes.y, frameAttributes.width + 2 * frameAttributes.border_width,
                    frameAttributes.height + 2 * frameAttributes.border_width};
    // The picture exists only while both the frame and the client are mapped and on screen.
    bool viewable = frameAttributes.map_state == IsViewable && clientAttributes.map_state == IsViewable;
    if (*frame != frame_) {
        frame_ = *frame;
        if (frame_ != window_) XSelectInput(display, frame_, StructureNotifyMask);
        // Damage is followed on the frame because its pixmap is what is read. With
        // XDamageReportNonEmpty an event comes only when the damage turns non-empty, so compose's
        // subtract is what lets the next change report again.
        damage_ = X11Resource<XDamageDestroy>(display, XDamageCreate(display, frame_, XDamageReportNonEmpty));
        format_ = XRenderFindVisualFormat(display, frameAttributes.visual);
        pixmap_.reset();
    }
    // A resized or remapped frame gets a new pixmap from the server, so the old one is dropped and
    // compose fetches a fresh one.
    if (outer.width != frameOuter_.width || outer.height != frameOuter_.height || viewable != viewable_)
        pixmap_.reset();
    frameOuter_ = outer;
    viewable_ = viewable;
    changed_ = true;
    return true;
}

void CompositeWindowSource::handleEvent(const XEvent& event) {
    if (event.type == damageEventBase_ + XDamageNotify) {
        // Damage on any other drawable, such as a frame the window has since left, is ignored.
        if (reinterpret_cast<const XDamageNotifyEvent&>(event).drawable == frame_) changed_ = true;
        return;
    }
    switch (event.type) {
        case DestroyNotify:
            if (event.xdestroywindow.window == window_) failure_ = "the window was closed";
            return;
        case MapNotify:
        case UnmapNotify:
            // A map change on the window or its frame invalidates the pixmap. Any map event may
            // also mean a new frame, so locate runs either way.
            if (event.xany.window == window_ || event.xany.window == frame_) pixmap_.reset();
            needsLocate_ = true;
            return;
        case ConfigureNotify:
        case ReparentNotify:
        case GravityNotify:
            needsLocate_ = true;
            return;
        default:
            return;
    }
}

void CompositeWindowSource::settle() {
    // Once failed, the source stays failed. locate fails when no frame or attributes can be found,
    // which means the window is gone.
    if (failure_ || !needsLocate_) return;
    if (!locate()) failure_ = "the window was closed";
}

std::optional<ReadableArea> CompositeWindowSource::compose(Picture output, int width, int height) {
    Display* display = connection_.display();
    // Damage is cleared before drawing, so a change during the draw reports again and shows in the
    // next frame.
    if (damage_) XDamageSubtract(display, damage_.get(), None, None);
    changed_ = false;
    // Off screen the window has no pixmap: the output keeps what it showed.
    if (!viewable_) return std::nullopt;
    if (!pixmap_) pixmap_ = std::make_unique<WindowPixmap>(connection_, frame_, format_, true);
    // A pixmap that could not be obtained leaves the output as it was.
    if (!*pixmap_) return std::nullopt;
    const PixelRect frame{0, 0, frameOuter_.width, frameOuter_.height};  // pixmap coordinates
    const PixelRect all{0, 0, width, height};
    const PixelRect outRect = pictureRect(frame.width, frame.height, width, height,
                                          frame.width == startWidth_ && frame.height == startHeight_);
    if (!outRect.contains(all)) {
        // The output less outRect makes the bars. For example, a 1000-wide output with outRect at
        // x 100, 800 wide, leaves a 100-wide bar on each side.
        PixelRegion bars(all);
        bars.subtract(outRect);
        XRenderColor black{0, 0, 0, 0xffff};
        for (const PixelRect& bar : bars.rects())
            XRenderFillRectangle(display, PictOpSrc, output, &black, bar.x, bar.y, static_cast<unsigned>(bar.width),
                                 static_cast<unsigned>(bar.height));
    }
    // At its own size the frame's pixmap is the picture: read as it is.
    if (outRect == frame && outRect.contains(all) && readsAsIs(format_)) return ReadableArea{pixmap_->pixmap(), 0, 0};
    // The server shows the frame's colour channels as they are, alpha or not.
    pixmap_->draw(PictOpSrc, scaledDraw(frame, outRect, frame, frame), output);
    return std::nullopt;
}

}  // namespace quill
