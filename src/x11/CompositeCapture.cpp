#include "x11/CompositeCapture.h"

#include <X11/extensions/Xcomposite.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>

#include "base/HelperError.h"
#include "x11/CompositeDisplaySource.h"
#include "x11/CompositeWindowSource.h"

namespace quill {
namespace {

// The depth of every picture this capture makes: 8 bits each of red, green
// and blue in a 32-bit pixel, which reads back as B, G, R, X bytes.
constexpr int kDepth = 24;

void requireExtensions(Display* display, int& damageEventBase) {
    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    if (!XCompositeQueryExtension(display, &eventBase, &errorBase))
        throw PlatformError("the X server has no Composite extension");
    XCompositeQueryVersion(display, &major, &minor);
    if (major == 0 && minor < 2) throw PlatformError("the X server's Composite extension is older than 0.2");
    if (!XRenderQueryExtension(display, &eventBase, &errorBase))
        throw PlatformError("the X server has no Render extension");
    if (!XFixesQueryExtension(display, &eventBase, &errorBase))
        throw PlatformError("the X server has no XFixes extension");
    XFixesQueryVersion(display, &major, &minor);  // announces the version Damage needs
    if (!XDamageQueryExtension(display, &damageEventBase, &errorBase))
        throw PlatformError("the X server has no Damage extension");
    XDamageQueryVersion(display, &major, &minor);
    if (!hasShm(display)) throw PlatformError("the X server has no MIT-SHM extension");
}

// From this size on (1440p), a picture is read back and converted in bands.
constexpr int64_t kBandedPixels = int64_t(2560) * 1440;
// Bands of a large picture: at 4K each is about a 1080p picture's worth of
// pixels, which one thread converts in a few milliseconds.
constexpr int kBands = 4;

}  // namespace

CompositeCapture::CompositeCapture(const ContentFilter& filter, int width, int height,
                                   const std::optional<Rect>& sourceRect, std::vector<int32_t> excludedPids)
    : connection_(std::make_unique<X11Connection>()), width_(width), height_(height) {
    if (width <= 0 || height <= 0) throw PlatformError("the output size is empty");
    Display* display = connection_->display();
    Window root = connection_->root();
    int damageEventBase = 0;
    requireExtensions(display, damageEventBase);
    format_ = XRenderFindStandardFormat(display, PictStandardRGB24);
    if (!format_) throw PlatformError("the X server has no 24-bit Render format");

    // A display is read from the screen, and redirects the windows only while
    // it composes them; a window is always read from its own pixmap.
    if (filter.kind == ContentFilter::Kind::display) {
        source_ = std::make_unique<CompositeDisplaySource>(*connection_, damageEventBase, filter.displayID, sourceRect,
                                                           std::move(excludedPids));
    } else {
        redirection_ = std::make_unique<SubwindowRedirection>(*connection_);
        source_ = std::make_unique<CompositeWindowSource>(*connection_, damageEventBase, Window(filter.windowID));
    }

    outputPixmap_ = X11Resource<XFreePixmap>(
        display, XCreatePixmap(display, root, static_cast<unsigned>(width), static_cast<unsigned>(height), kDepth));
    XRenderPictureAttributes attributes{};
    outputPicture_ = X11Resource<XRenderFreePicture>(
        display, XRenderCreatePicture(display, outputPixmap_.get(), format_, 0, &attributes));
    image_ = std::make_unique<ShmImage>(*connection_, DefaultVisual(display, DefaultScreen(display)), kDepth, width,
                                        height);
    bands_ = rowBands(height, int64_t(width) * height >= kBandedPixels ? kBands : 1);
    converters_.resize(bands_.size());
    if (bands_.size() > 1) workers_ = std::make_unique<BandWorkers>("quill.band", int(bands_.size()) - 1);
}

CompositeCapture::~CompositeCapture() {
    // Resources go before the connection closes.
    image_.reset();
    outputPicture_.reset();
    outputPixmap_.reset();
    source_.reset();
    redirection_.reset();
}

void CompositeCapture::processEvents() {
    Display* display = connection_->display();
    // Settling may ask the server things; events that arrive meanwhile wait
    // in Xlib's queue, where a poll on the connection does not see them (a
    // damage event left there would hold the next frame back until something
    // else arrives): handle them too before the caller sleeps.
    do {
        while (!connection_->broken() && XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            source_->handleEvent(event);
        }
        if (connection_->broken()) return;
        source_->settle();
    } while (!connection_->broken() && XEventsQueued(display, QueuedAlready) > 0);
    XFlush(display);
}

std::optional<std::string> CompositeCapture::failure() const {
    if (connection_->broken()) return "the connection to the X server broke";
    return source_->failure();
}

void CompositeCapture::warmUp(NV12Image& scratch) {
    grab(scratch);
    if (connection_->broken()) throw PlatformError("the X connection broke");
}

bool CompositeCapture::grab(NV12Image& image) {
    Drawable drawable = outputPixmap_.get();
    int x = 0, y = 0;
    if (auto area = source_->compose(outputPicture_.get(), width_, height_)) {
        drawable = area->drawable;
        x = area->x;
        y = area->y;
    }
    if (!workers_) {
        if (!image_->read(drawable, x, y)) return false;
        converters_.front().convert(image_->pixels(), image_->stride(), width_, height_, PixelOrder::bgrx, image);
        return true;
    }
    // While the server copies a band into the segment, the bands before it
    // are converted; this thread converts the last one itself.
    bool read = true;
    for (size_t i = 0; i < bands_.size() && read; ++i) {
        const RowBand band = bands_[i];
        read = image_->readRows(drawable, x, y, band.first, band.rows);
        if (!read) break;
        auto convert = [this, &image, band, i] {
            converters_[i].convertBand(image_->pixels(), image_->stride(), band, PixelOrder::bgrx, image);
        };
        if (i + 1 < bands_.size())
            workers_->start(int(i), convert);
        else
            convert();
    }
    workers_->waitAll();  // the segment and the picture are used until then
    return read;
}

}  // namespace quill
