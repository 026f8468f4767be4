#include "x11/CompositeDisplaySource.h"

#include <unistd.h>

#include <X11/extensions/Xcomposite.h>
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/shape.h>

#include <algorithm>

#include "base/HelperError.h"
#include "x11/LeftOutSeed.h"
#include "x11/PixelRegion.h"
#include "x11/X11Connection.h"
#include "x11/X11Monitors.h"
#include "x11/X11WindowInfo.h"

namespace quill {

struct CompositeDisplaySource::TopLevel {
    Window window = None;
    PixelRect outer;  // with the border, root coordinates
    int borderWidth = 0;
    bool viewable = false;
    bool inputOutput = false;
    // The bounding shape, relative to the outer corner; absent when the
    // window is a plain rectangle.
    std::optional<std::vector<PixelRect>> shape;
    XRenderPictFormat* format = nullptr;
    std::optional<int32_t> pid;
    bool shapeSelected = false;
    bool stale = true;  // attributes to be read again at the next rescan
    X11Resource<XDamageDestroy> damage;
    bool damaged = false;
    std::unique_ptr<WindowPixmap> pixmap;  // named when first drawn
    // Parts of the pixmap, relative to the outer corner, that the server
    // filled from the screen with a left-out window on it and the client has
    // not painted since: drawn black.
    PixelRegion unpainted;
};

namespace {

// How long the windows stay redirected once no left-out window is on screen:
// one that comes back soon (a menu, a window being raised) then finds their
// pixmaps ready and painted.
constexpr auto kRedirectionGrace = std::chrono::seconds(2);

std::vector<XRectangle> toXRectangles(const std::vector<PixelRect>& rects) {
    std::vector<XRectangle> result;
    result.reserve(rects.size());
    for (const PixelRect& rect : rects)
        result.push_back({static_cast<short>(rect.x), static_cast<short>(rect.y),
                          static_cast<unsigned short>(rect.width), static_cast<unsigned short>(rect.height)});
    return result;
}

void fill(Display* display, Picture output, const std::vector<PixelRect>& rects) {
    if (rects.empty()) return;
    XRenderColor black{0, 0, 0, 0xffff};
    auto xRects = toXRectangles(rects);
    XRenderFillRectangles(display, PictOpSrc, output, &black, xRects.data(), static_cast<int>(xRects.size()));
}

void clip(Display* display, Picture output, const std::vector<PixelRect>& rects) {
    auto xRects = toXRectangles(rects);
    XRenderSetPictureClipRectangles(display, output, 0, 0, xRects.data(), static_cast<int>(xRects.size()));
}

void unclip(Display* display, Picture output) {
    XRenderPictureAttributes noClip{};
    noClip.clip_mask = None;
    XRenderChangePicture(display, output, CPClipMask, &noClip);
}

}  // namespace

CompositeDisplaySource::CompositeDisplaySource(X11Connection& connection, int damageEventBase, uint32_t displayID,
                                               std::optional<Rect> sourceRect, std::vector<int32_t> excludedPids)
    : connection_(connection),
      damageEventBase_(damageEventBase),
      displayID_(displayID),
      sourceRect_(std::move(sourceRect)),
      excludedPids_(std::move(excludedPids)),
      watchesOtherProcesses_(std::any_of(excludedPids_.begin(), excludedPids_.end(),
                                         [](int32_t pid) { return pid > 0 && pid != ::getpid(); })) {
    Display* display = connection_.display();
    Window root = connection_.root();
    auto monitor = findMonitor(display, displayID_);
    if (!monitor) throw PlatformError("display " + std::to_string(displayID_) + " is not active");
    area_ = displayCaptureArea(monitor->bounds, sourceRect_);
    if (area_.isEmpty()) throw PlatformError("the capture area is outside the display");
    startWidth_ = area_.width;
    startHeight_ = area_.height;
    lastDisplayCheck_ = std::chrono::steady_clock::now();

    int errorBase = 0;
    if (!XShapeQueryExtension(display, &shapeEventBase_, &errorBase)) shapeEventBase_ = -1;
    if (XRRQueryExtension(display, &randrEventBase_, &errorBase))
        XRRSelectInput(display, root, RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask | RROutputChangeNotifyMask);
    else
        randrEventBase_ = -1;
    XSelectInput(display, root, SubstructureNotifyMask | PropertyChangeMask);
    rootDamage_ = X11Resource<XDamageDestroy>(display, XDamageCreate(display, root, XDamageReportNonEmpty));

    XWindowAttributes attributes{};
    XGetWindowAttributes(display, root, &attributes);
    XRenderPictFormat* format = XRenderFindVisualFormat(display, attributes.visual);
    XRenderPictureAttributes pictureAttributes{};
    pictureAttributes.subwindow_mode = IncludeInferiors;
    pictureAttributes.repeat = RepeatPad;
    if (format)
        rootPicture_ = ScaledPicture(
            display, XRenderCreatePicture(display, root, format, CPSubwindowMode | CPRepeat, &pictureAttributes));
    // Read straight from the screen, the root's pixels must be laid out like
    // the 24-bit output's: 8-bit B, G, R in 32-bit pixels.
    rootReadable_ = attributes.depth == 24 && attributes.visual->red_mask == 0xff0000 &&
                    attributes.visual->green_mask == 0xff00 && attributes.visual->blue_mask == 0xff;
    rescan();
    if (mustLeaveOut()) setDirect(false);
}

CompositeDisplaySource::~CompositeDisplaySource() = default;

bool CompositeDisplaySource::isExcluded(const TopLevel& window) const {
    return window.pid && std::find(excludedPids_.begin(), excludedPids_.end(), *window.pid) != excludedPids_.end();
}

bool CompositeDisplaySource::isDrawn(const TopLevel& window) const {
    return window.viewable && window.inputOutput && window.format && !isExcluded(window) &&
           !window.outer.intersection(area_).isEmpty();
}

bool CompositeDisplaySource::mustLeaveOut() const {
    for (const auto& window : stack_)
        if (window->viewable && window->inputOutput && isExcluded(*window) &&
            !window->outer.intersection(area_).isEmpty())
            return true;
    return false;
}

CompositeDisplaySource::TopLevel* CompositeDisplaySource::find(Window window) {
    for (auto& entry : stack_)
        if (entry->window == window) return entry.get();
    return nullptr;
}

// Reads what a window looks like now. The pixmap goes when the window's size
// or mapping changed; the owner is looked up until it is known (a frame gets
// its client only when the window manager reparents it).
void CompositeDisplaySource::refresh(TopLevel& window) {
    window.stale = false;
    Display* display = connection_.display();
    XWindowAttributes attributes{};
    if ((background_ && window.window == background_->window()) ||
        !XGetWindowAttributes(display, window.window, &attributes)) {
        window.viewable = false;
        window.pixmap.reset();
        return;
    }
    PixelRect outer{attributes.x, attributes.y, attributes.width + 2 * attributes.border_width,
                    attributes.height + 2 * attributes.border_width};
    bool viewable = attributes.map_state == IsViewable;
    if (!viewable) window.unpainted = PixelRegion();
    if (outer.width != window.outer.width || outer.height != window.outer.height || viewable != window.viewable)
        window.pixmap.reset();
    window.outer = outer;
    window.borderWidth = attributes.border_width;
    window.viewable = viewable;
    window.inputOutput = attributes.c_class == InputOutput;
    if (window.inputOutput && !window.format) window.format = XRenderFindVisualFormat(display, attributes.visual);
    if (!window.pid && viewable) window.pid = topLevelPid(display, window.window);
    window.shape.reset();
    if (shapeEventBase_ >= 0 && window.inputOutput) {
        if (!window.shapeSelected) XShapeSelectInput(display, window.window, ShapeNotifyMask);
        window.shapeSelected = true;
        int bounding = 0, clipShaped = 0, x = 0, y = 0, cx = 0, cy = 0;
        unsigned w = 0, h = 0, cw = 0, ch = 0;
        XShapeQueryExtents(display, window.window, &bounding, &x, &y, &w, &h, &clipShaped, &cx, &cy, &cw, &ch);
        if (bounding) {
            int count = 0, ordering = 0;
            XMemory<XRectangle> rects(XShapeGetRectangles(display, window.window, ShapeBounding, &count, &ordering));
            std::vector<PixelRect> shape;
            for (int i = 0; rects && i < count; ++i) {
                const XRectangle& r = rects.get()[i];
                shape.push_back(PixelRect{r.x + attributes.border_width, r.y + attributes.border_width, r.width,
                                          r.height});
            }
            window.shape = std::move(shape);
        }
    }
    if (!direct_) watchDamage(window);
}

void CompositeDisplaySource::watchDamage(TopLevel& window) {
    if (!window.inputOutput || window.damage || isExcluded(window)) return;
    Display* display = connection_.display();
    window.damage = X11Resource<XDamageDestroy>(display, XDamageCreate(display, window.window, XDamageReportNonEmpty));
    // A new damage object starts with the whole window damaged, which says
    // nothing about what its client painted.
    XDamageSubtract(display, window.damage.get(), None, None);
}

void CompositeDisplaySource::setDirect(bool direct) {
    if (direct) {
        directSince_ = std::chrono::steady_clock::now();
        // Parts not painted yet would still be black when the windows are
        // composed again: a fresh redirection asks their clients to paint.
        if (std::any_of(stack_.begin(), stack_.end(), [](auto& window) { return !window->unpainted.isEmpty(); }))
            dropRedirection();
    } else if (!redirection_) {
        redirect();
    }
    direct_ = direct;
    changed_ = true;
    // Reading the screen, the root's damage says everything; the windows'
    // own damage would only wake the capture once more for each change.
    for (auto& window : stack_) {
        if (direct) {
            window->damage.reset();
            window->damaged = false;
        } else {
            watchDamage(*window);
        }
    }
}

// Redirecting remaps the windows inside the server, which sends their clients
// exposures; what they paint then shows in their damage. With the server
// grabbed, nothing else is drawn between the damage objects' start, the
// redirection and the forgetting of the damage the server itself reports
// for them, so only what the clients paint afterwards counts.
void CompositeDisplaySource::redirect() {
    Display* display = connection_.display();
    XGrabServer(display);
    try {
        for (auto& window : stack_) {
            window->pixmap.reset();
            window->unpainted = PixelRegion();
            if (!window->viewable || !window->inputOutput) continue;
            watchDamage(*window);
            markSeed(*window);
            if (window->unpainted.isEmpty()) continue;
            // A window another client redirected already (a compositing
            // manager has them all) keeps its pixmap: nothing is copied into it.
            const unsigned long serial = connection_.nextSerial();
            Pixmap named = XCompositeNameWindowPixmap(display, window->window);
            if (!connection_.errorSince(serial)) {
                XFreePixmap(display, named);
                window->unpainted = PixelRegion();
            }
        }
        redirection_ = std::make_unique<SubwindowRedirection>(connection_);
        for (auto& window : stack_)
            if (window->damage) XDamageSubtract(display, window->damage.get(), None, None);
    } catch (...) {
        XUngrabServer(display);
        XFlush(display);
        throw;
    }
    XUngrabServer(display);
    XFlush(display);
}

void CompositeDisplaySource::dropRedirection() {
    // The server paints the windows back onto the screen; their pixmaps are
    // new ones when they are redirected again.
    for (auto& window : stack_) {
        window->pixmap.reset();
        window->unpainted = PixelRegion();
    }
    redirection_.reset();
}

void CompositeDisplaySource::markSeed(TopLevel& window) {
    std::vector<StackedWindow> stacked;
    stacked.reserve(stack_.size());
    size_t index = 0;
    for (const auto& entry : stack_) {
        if (entry.get() == &window) index = stacked.size();
        stacked.push_back({entry->outer, entry->viewable && entry->inputOutput && isExcluded(*entry)});
    }
    window.unpainted = leftOutSeed(stacked, index);
}

void CompositeDisplaySource::takeDamage(TopLevel& window) {
    if (!window.damaged || !window.damage) return;
    window.damaged = false;
    Display* display = connection_.display();
    if (window.unpainted.isEmpty()) {
        XDamageSubtract(display, window.damage.get(), None, None);
        return;
    }
    if (!damageParts_) damageParts_ = X11Resource<XFixesDestroyRegion>(display, XFixesCreateRegion(display, nullptr, 0));
    XDamageSubtract(display, window.damage.get(), None, damageParts_.get());
    int count = 0;
    XMemory<XRectangle> parts(XFixesFetchRegion(display, damageParts_.get(), &count));
    // Damage is relative to the window's origin, inside its border.
    for (int i = 0; parts && i < count; ++i) {
        const XRectangle& part = parts.get()[i];
        window.unpainted.subtract(
            PixelRect{part.x + window.borderWidth, part.y + window.borderWidth, part.width, part.height});
    }
}

void CompositeDisplaySource::rescan() {
    needsRescan_ = false;
    Display* display = connection_.display();
    Window root = None, parent = None, *rawChildren = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, connection_.root(), &root, &parent, &rawChildren, &count)) return;
    XMemory<Window> children(rawChildren);

    // What the picture is made of, bottom to top.
    auto drawnLayout = [this] {
        std::vector<std::pair<Window, PixelRect>> layout;
        for (auto& window : stack_)
            if (isDrawn(*window)) layout.emplace_back(window->window, window->outer);
        return layout;
    };
    auto before = drawnLayout();

    std::vector<std::unique_ptr<TopLevel>> next;
    next.reserve(count);
    for (unsigned i = 0; i < count; ++i) {
        Window child = children.get()[i];
        auto known = std::find_if(stack_.begin(), stack_.end(), [&](auto& entry) { return entry && entry->window == child; });
        std::unique_ptr<TopLevel> entry;
        if (known != stack_.end()) {
            entry = std::move(*known);
        } else {
            entry = std::make_unique<TopLevel>();
            entry->window = child;
        }
        // Known windows stay current through their events; only new ones and
        // those that were mapped, unmapped or reshaped are read again.
        if (entry->stale) refresh(*entry);
        next.push_back(std::move(entry));
    }
    stack_ = std::move(next);
    if (drawnLayout() != before) changed_ = true;
}

void CompositeDisplaySource::restack(Window window, Window above) {
    auto at = std::find_if(stack_.begin(), stack_.end(), [&](auto& entry) { return entry->window == window; });
    if (at == stack_.end()) return;
    auto entry = std::move(*at);
    stack_.erase(at);
    auto below = above == None ? stack_.begin()
                               : std::find_if(stack_.begin(), stack_.end(), [&](auto& e) { return e->window == above; });
    if (below == stack_.end()) {
        // A sibling we do not know yet: the next rescan sorts it out.
        stack_.push_back(std::move(entry));
        needsRescan_ = true;
        return;
    }
    stack_.insert(above == None ? below : below + 1, std::move(entry));
}

void CompositeDisplaySource::handleEvent(const XEvent& event) {
    if (event.type == damageEventBase_ + XDamageNotify) {
        const auto& notice = reinterpret_cast<const XDamageNotifyEvent&>(event);
        if (notice.drawable == connection_.root()) {
            if (direct_) changed_ = true;
        } else if (TopLevel* window = find(notice.drawable)) {
            window->damaged = true;
            if (!direct_ && isDrawn(*window)) changed_ = true;
        }
        return;
    }
    if (shapeEventBase_ >= 0 && event.type == shapeEventBase_ + ShapeNotify) {
        if (TopLevel* window = find(reinterpret_cast<const XShapeEvent&>(event).window)) {
            window->stale = true;
            needsRescan_ = true;
            if (isDrawn(*window)) changed_ = true;
        }
        return;
    }
    if (randrEventBase_ >= 0 &&
        (event.type == randrEventBase_ + RRScreenChangeNotify || event.type == randrEventBase_ + RRNotify)) {
        XRRUpdateConfiguration(const_cast<XEvent*>(&event));
        needsDisplayCheck_ = true;
        return;
    }
    if (background_ && background_->handleEvent(event)) {
        if (!direct_) changed_ = true;
        return;
    }
    switch (event.type) {
        case ConfigureNotify: {
            const XConfigureEvent& configure = event.xconfigure;
            if (configure.event != connection_.root()) return;
            TopLevel* window = find(configure.window);
            if (!window) {
                needsRescan_ = true;
                return;
            }
            bool drawnBefore = isDrawn(*window);
            PixelRect outer{configure.x, configure.y, configure.width + 2 * configure.border_width,
                            configure.height + 2 * configure.border_width};
            if (outer.width != window->outer.width || outer.height != window->outer.height) {
                window->pixmap.reset();
                if (window->shape) {
                    window->stale = true;  // a resized shape is read again
                    needsRescan_ = true;
                }
            }
            window->outer = outer;
            restack(configure.window, configure.above);
            if (drawnBefore || isDrawn(*window) || isExcluded(*window)) changed_ = true;
            return;
        }
        case MapNotify:
        case UnmapNotify: {
            // Composite gives a window a new pixmap each time it is mapped.
            Window mapped = event.type == MapNotify ? event.xmap.window : event.xunmap.window;
            if (TopLevel* window = find(mapped)) {
                window->pixmap.reset();
                window->stale = true;
                changed_ = true;
            }
            needsRescan_ = true;
            return;
        }
        case GravityNotify:
            if (TopLevel* window = find(event.xgravity.window)) window->stale = true;
            needsRescan_ = true;
            return;
        case CreateNotify:
        case DestroyNotify:
        case ReparentNotify:
        case CirculateNotify:
            needsRescan_ = true;
            return;
        default:
            return;
    }
}

void CompositeDisplaySource::followDisplay() {
    needsDisplayCheck_ = false;
    lastDisplayCheck_ = std::chrono::steady_clock::now();
    auto monitor = findMonitor(connection_.display(), displayID_);
    if (!monitor) {
        failure_ = "the display was disconnected";
        return;
    }
    PixelRect area = displayCaptureArea(monitor->bounds, sourceRect_);
    if (area.isEmpty()) {
        failure_ = "the recorded area is no longer on the display";
        return;
    }
    if (area == area_) return;
    area_ = area;
    if (background_) background_->moveTo(area_);
    changed_ = true;
    needsRescan_ = true;
}

void CompositeDisplaySource::lookUpMissingOwners() {
    lastOwnerLookup_ = std::chrono::steady_clock::now();
    Display* display = connection_.display();
    for (auto& window : stack_) {
        if (window->pid || !window->viewable || !window->inputOutput || window->outer.intersection(area_).isEmpty())
            continue;
        window->pid = topLevelPid(display, window->window);
        if (isExcluded(*window)) changed_ = true;
    }
}

void CompositeDisplaySource::settle() {
    constexpr auto kDisplayCheckInterval = std::chrono::seconds(1);
    // Short enough that a window to leave out shows in only a few frames; each
    // lookup costs the capture thread round trips, so only while another
    // process's windows are to be left out.
    constexpr auto kOwnerLookupInterval = std::chrono::milliseconds(100);
    const auto now = std::chrono::steady_clock::now();
    if (needsDisplayCheck_ || now - lastDisplayCheck_ >= kDisplayCheckInterval) followDisplay();
    if (failure_) return;
    if (needsRescan_) rescan();
    if (watchesOtherProcesses_ && now - lastOwnerLookup_ >= kOwnerLookupInterval) lookUpMissingOwners();
    bool direct = !mustLeaveOut();
    try {
        if (direct != direct_) setDirect(direct);
    } catch (const PlatformError& error) {
        failure_ = error.what();
        return;
    }
    if (direct_ && redirection_ && now - directSince_ >= kRedirectionGrace) dropRedirection();
}

PixelRect CompositeDisplaySource::outputRect(int width, int height) const {
    return pictureRect(area_.width, area_.height, width, height,
                       area_.width == startWidth_ && area_.height == startHeight_);
}

std::optional<ReadableArea> CompositeDisplaySource::compose(Picture output, int width, int height) {
    Display* display = connection_.display();
    // Forget the damage first: whatever is drawn from here on shows up as
    // new damage for the next frame.
    if (rootDamage_) XDamageSubtract(display, rootDamage_.get(), None, None);
    for (auto& window : stack_) takeDamage(*window);
    changed_ = false;

    const PixelRect outRect = outputRect(width, height);
    if (direct_ && rootReadable_ && outRect == PixelRect{0, 0, area_.width, area_.height})
        return ReadableArea{connection_.root(), area_.x, area_.y};
    // Bars around a picture that no longer has the output's shape.
    PixelRegion bars(PixelRect{0, 0, width, height});
    bars.subtract(outRect);  // nothing when the picture covers the output
    fill(display, output, bars.rects());
    if (direct_ && rootPicture_) {
        rootPicture_.draw(PictOpSrc, scaledDraw(area_, outRect, PixelRect{0, 0, 0, 0}, area_), output);
        return std::nullopt;
    }
    return composeWindows(output, outRect, width, height);
}

std::optional<ReadableArea> CompositeDisplaySource::composeWindows(Picture output, const PixelRect& outRect, int width,
                                                                   int height) {
    Display* display = connection_.display();
    if (!background_) {
        background_ = std::make_unique<RootBackground>(connection_, area_);
        if (TopLevel* own = find(background_->window())) own->viewable = false;
    }

    // Where each window lands in the output, and the part of that which no
    // window above paints over: every output pixel is drawn once, from the
    // topmost window that covers it.
    struct Layer {
        TopLevel* window;
        ScaledDraw draw;
        std::vector<PixelRect> covers;  // output pixels inside the window's shape
        PixelRegion shown;
    };
    std::vector<Layer> layers;
    for (auto& window : stack_) {
        if (!isDrawn(*window)) continue;
        Layer layer{window.get(), scaledDraw(area_, outRect, window->outer, window->outer.intersection(area_)), {}, {}};
        if (window->shape) {
            for (const PixelRect& piece : *window->shape) {
                PixelRect onRoot{window->outer.x + piece.x, window->outer.y + piece.y, piece.width, piece.height};
                PixelRect visible = onRoot.intersection(area_);
                if (visible.isEmpty()) continue;
                PixelRect target = scaledDraw(area_, outRect, window->outer, visible).target;
                if (!target.isEmpty()) layer.covers.push_back(target);
            }
        } else if (!layer.draw.target.isEmpty()) {
            layer.covers.push_back(layer.draw.target);
        }
        if (!layer.covers.empty()) layers.push_back(std::move(layer));
    }
    PixelRegion background(outRect);
    std::vector<PixelRect> above;
    for (auto layer = layers.rbegin(); layer != layers.rend(); ++layer) {
        for (const PixelRect& cover : layer->covers) {
            PixelRegion piece(cover);
            for (const PixelRect& hole : above) {
                if (piece.isEmpty()) break;
                piece.subtract(hole);
            }
            // Pieces of one shape do not overlap: gather them.
            for (const PixelRect& rect : piece.rects()) layer->shown.add(rect);
            background.subtract(cover);
        }
        above.insert(above.end(), layer->covers.begin(), layer->covers.end());
    }
    // What a window's pixmap may still show of a left-out window is black.
    std::vector<PixelRect> unpainted;
    for (Layer& layer : layers) {
        const TopLevel& window = *layer.window;
        for (const PixelRect& piece : window.unpainted.rects()) {
            PixelRect onRoot{window.outer.x + piece.x, window.outer.y + piece.y, piece.width, piece.height};
            PixelRect visible = onRoot.intersection(area_);
            if (visible.isEmpty()) continue;
            PixelRect target = scaledDraw(area_, outRect, window.outer, visible).target;
            if (target.isEmpty()) continue;
            for (const PixelRect& shown : layer.shown.rects()) {
                PixelRect hidden = shown.intersection(target);
                if (!hidden.isEmpty()) unpainted.push_back(hidden);
            }
            layer.shown.subtract(target);
        }
    }
    fill(display, output, unpainted);

    // One window, unscaled, with nothing drawn over it, fills the output
    // (a full-screen window, perhaps under windows left out): its pixmap
    // already is the picture, read as it is rather than copied first.
    const Layer* lone = nullptr;
    for (const Layer& layer : layers)
        if (!layer.shown.isEmpty()) lone = lone ? nullptr : &layer;  // a second one: none
    if (lone && unpainted.empty() && background.isEmpty() && !lone->draw.isScaled() && !lone->window->shape &&
        lone->draw.target.contains(PixelRect{0, 0, width, height}) && readsAsIs(lone->window->format)) {
        TopLevel& window = *lone->window;
        if (!window.pixmap) window.pixmap = std::make_unique<WindowPixmap>(connection_, window.window, window.format, true);
        if (*window.pixmap)
            return ReadableArea{window.pixmap->pixmap(), static_cast<int>(lone->draw.offsetX),
                                static_cast<int>(lone->draw.offsetY)};
    }
    if (!background.isEmpty()) {
        clip(display, output, background.rects());
        background_->draw(scaledDraw(area_, outRect, area_, area_), output);
    }
    for (Layer& layer : layers) {
        if (layer.shown.isEmpty()) continue;
        TopLevel& window = *layer.window;
        // Without a compositing manager the server copies a window's colour
        // channels onto the screen, alpha or not. Scaled windows repeat their
        // edge pixels into the output pixels they only partly cover.
        if (!window.pixmap) window.pixmap = std::make_unique<WindowPixmap>(connection_, window.window, window.format, true);
        if (!*window.pixmap) continue;
        clip(display, output, layer.shown.rects());
        window.pixmap->draw(PictOpSrc, layer.draw, output);
    }
    unclip(display, output);
    return std::nullopt;
}

}  // namespace quill
