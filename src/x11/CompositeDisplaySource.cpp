#include "x11/CompositeDisplaySource.h"

#include <X11/extensions/shape.h>

#include <algorithm>

#include "x11/PixelRegion.h"
#include "x11/X11Connection.h"
#include "x11/X11WindowInfo.h"

namespace quill {

struct CompositeDisplaySource::TopLevel {
    Window window = None;
    PixelRect outer;  // with the border, root coordinates
    bool viewable = false;
    bool inputOutput = false;
    bool opaque = true;  // no alpha channel and no shape: hides what is below
    XRenderPictFormat* format = nullptr;
    std::optional<int32_t> pid;
    bool stale = true;  // attributes to be read again at the next rescan
    X11Resource<XDamageDestroy> damage;
    bool damaged = false;
    std::unique_ptr<WindowPixmap> pixmap;  // named when first drawn
};

CompositeDisplaySource::CompositeDisplaySource(X11Connection& connection, int damageEventBase, PixelRect area,
                                               std::vector<int32_t> excludedPids)
    : connection_(connection), damageEventBase_(damageEventBase), area_(area), excludedPids_(std::move(excludedPids)) {
    int eventBase = 0, errorBase = 0;
    hasShape_ = XShapeQueryExtension(connection_.display(), &eventBase, &errorBase);
    XSelectInput(connection_.display(), connection_.root(), SubstructureNotifyMask);
    rescan();
}

CompositeDisplaySource::~CompositeDisplaySource() = default;

bool CompositeDisplaySource::isExcluded(const TopLevel& window) const {
    return window.pid && std::find(excludedPids_.begin(), excludedPids_.end(), *window.pid) != excludedPids_.end();
}

bool CompositeDisplaySource::isDrawn(const TopLevel& window) const {
    return window.viewable && window.inputOutput && window.format && !isExcluded(window) &&
           !window.outer.intersection(area_).isEmpty();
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
    if (!XGetWindowAttributes(display, window.window, &attributes)) {
        window.viewable = false;
        window.pixmap.reset();
        return;
    }
    PixelRect outer{attributes.x, attributes.y, attributes.width + 2 * attributes.border_width,
                    attributes.height + 2 * attributes.border_width};
    bool viewable = attributes.map_state == IsViewable;
    if (outer.width != window.outer.width || outer.height != window.outer.height || viewable != window.viewable)
        window.pixmap.reset();
    window.outer = outer;
    window.viewable = viewable;
    window.inputOutput = attributes.c_class == InputOutput;
    if (window.inputOutput && !window.format) window.format = XRenderFindVisualFormat(display, attributes.visual);
    if (!window.pid && viewable) window.pid = topLevelPid(display, window.window);
    int shaped = 0, clipShaped = 0, x = 0, y = 0, cx = 0, cy = 0;
    unsigned w = 0, h = 0, cw = 0, ch = 0;
    if (hasShape_) XShapeQueryExtents(display, window.window, &shaped, &x, &y, &w, &h, &clipShaped, &cx, &cy, &cw, &ch);
    window.opaque = !shaped && window.format && window.format->direct.alphaMask == 0;
    if (window.inputOutput && !window.damage && !isExcluded(window))
        window.damage = X11Resource<XDamageDestroy>(
            display, XDamageCreate(display, window.window, XDamageReportNonEmpty));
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
        // those that were mapped or unmapped are read again.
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
        if (TopLevel* window = find(notice.drawable)) {
            window->damaged = true;
            if (isDrawn(*window)) changed_ = true;
        }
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
            if (outer.width != window->outer.width || outer.height != window->outer.height) window->pixmap.reset();
            window->outer = outer;
            restack(configure.window, configure.above);
            if (drawnBefore || isDrawn(*window)) changed_ = true;
            return;
        }
        case MapNotify:
        case UnmapNotify: {
            // Composite gives a window a new pixmap each time it is mapped.
            Window mapped = event.type == MapNotify ? event.xmap.window : event.xunmap.window;
            if (TopLevel* window = find(mapped)) {
                window->pixmap.reset();
                window->stale = true;
                if (!isExcluded(*window)) changed_ = true;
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

void CompositeDisplaySource::settle() {
    if (needsRescan_) rescan();
}

void CompositeDisplaySource::compose(Picture output, int width, int height) {
    Display* display = connection_.display();
    // Forget the damage first: whatever is drawn from here on shows up as
    // new damage for the next frame.
    for (auto& window : stack_)
        if (window->damaged && window->damage) {
            XDamageSubtract(display, window->damage.get(), None, None);
            window->damaged = false;
        }
    changed_ = false;

    // Where each window lands in the output, and the part of that which no
    // opaque window above paints over: every output pixel is drawn once.
    struct Layer {
        TopLevel* window;
        ScaledDraw draw;
        PixelRegion shown;
    };
    std::vector<Layer> layers;
    for (auto& window : stack_)
        if (isDrawn(*window))
            layers.push_back({window.get(), scaledDraw(area_, width, height, window->outer,
                                                       window->outer.intersection(area_)), {}});
    PixelRegion background(PixelRect{0, 0, width, height});
    std::vector<PixelRect> opaqueAbove;
    for (auto layer = layers.rbegin(); layer != layers.rend(); ++layer) {
        layer->shown = PixelRegion(layer->draw.target);
        for (const PixelRect& cover : opaqueAbove) {
            if (layer->shown.isEmpty()) break;
            layer->shown.subtract(cover);
        }
        if (layer->window->opaque) {
            opaqueAbove.push_back(layer->draw.target);
            background.subtract(layer->draw.target);
        }
    }

    auto toXRectangles = [](const PixelRegion& region) {
        std::vector<XRectangle> rects;
        for (const PixelRect& rect : region.rects())
            rects.push_back({static_cast<short>(rect.x), static_cast<short>(rect.y),
                             static_cast<unsigned short>(rect.width), static_cast<unsigned short>(rect.height)});
        return rects;
    };
    if (!background.isEmpty()) {
        XRenderColor black{0, 0, 0, 0xffff};
        auto rects = toXRectangles(background);
        XRenderFillRectangles(display, PictOpSrc, output, &black, rects.data(), static_cast<int>(rects.size()));
    }
    bool clipped = false;
    for (Layer& layer : layers) {
        if (layer.shown.isEmpty()) continue;
        TopLevel& window = *layer.window;
        // Scaled opaque windows repeat their edge pixels into the output
        // pixels they only partly cover: pixman's bilinear fast paths take
        // Src with pad repeat, while Over on a scaled RGB picture is three
        // times as slow.
        bool alpha = window.format->direct.alphaMask != 0;
        if (!window.pixmap)
            window.pixmap = std::make_unique<WindowPixmap>(connection_, window.window, window.format, !alpha);
        if (!*window.pixmap) continue;
        auto rects = toXRectangles(layer.shown);
        XRenderSetPictureClipRectangles(display, output, 0, 0, rects.data(), static_cast<int>(rects.size()));
        clipped = true;
        window.pixmap->draw(alpha ? PictOpOver : PictOpSrc, layer.draw, output);
    }
    if (clipped) {
        XRenderPictureAttributes noClip{};
        noClip.clip_mask = None;
        XRenderChangePicture(display, output, CPClipMask, &noClip);
    }
}

}  // namespace quill
