#pragma once
#include <X11/extensions/Xrender.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/MediaSample.h"
#include "platform/ScreenStream.h"
#include "x11/CompositeSource.h"
#include "base/BandWorkers.h"
#include "video/NV12Converter.h"
#include "video/RowBands.h"
#include "x11/ShmImage.h"
#include "x11/SubwindowRedirection.h"
#include "x11/X11Connection.h"
#include "x11/X11Resource.h"

namespace quill {

// Builds frames on the X server: the source's picture is composed with Render
// straight at the output size (bilinear picture transforms when it differs
// from the source's) and read back through MIT-SHM, or, when the source says
// pixels on the server already are the picture at the output size (the
// screen, a window's pixmap), read straight from there; then converted to
// NV12. Everything runs on the thread that
// owns this object, on a connection of its own, except that large pictures
// are read back in row bands, each converted by a worker thread of its own
// while the server copies the next band.
class CompositeCapture {
public:
    // Connects and sets up. `excludedPids` applies to display filters.
    // Throws PlatformError when the content cannot be captured.
    CompositeCapture(const ContentFilter& filter, int width, int height, const std::optional<Rect>& sourceRect,
                     std::vector<int32_t> excludedPids);
    ~CompositeCapture();
    CompositeCapture(const CompositeCapture&) = delete;
    CompositeCapture& operator=(const CompositeCapture&) = delete;

    // Reads the events that arrived and brings the source up to date.
    void processEvents();
    // Readable when the server sent something: wait on it after processEvents.
    int connectionFd() const { return ConnectionNumber(connection_->display()); }
    // Whether the picture may have changed since the last grab.
    bool changed() const { return source_->changed(); }
    // Why capture cannot go on (the window went away, the connection broke).
    std::optional<std::string> failure() const;
    // Makes one frame into `scratch` (output size) and throws it away: the
    // first use of the new pixmaps and of the shared segment costs the server
    // and this process page faults, better paid before capture starts than
    // in its first frame. Throws PlatformError when the connection broke.
    void warmUp(NV12Image& scratch);
    // Composes, reads back and converts one frame into `image` (output size).
    // False when the read-back failed; `image` is then undefined.
    bool grab(NV12Image& image);

private:
    std::unique_ptr<X11Connection> connection_;
    int width_;
    int height_;
    XRenderPictFormat* format_ = nullptr;  // 24-bit RGB, the layout ShmImage reads back
    std::unique_ptr<SubwindowRedirection> redirection_;  // a window's: for as long as it is recorded
    std::unique_ptr<CompositeSource> source_;
    X11Resource<XFreePixmap> outputPixmap_;
    X11Resource<XRenderFreePicture> outputPicture_;
    std::unique_ptr<ShmImage> image_;
    std::vector<RowBand> bands_;  // one band: read and converted in one go
    std::vector<NV12Converter> converters_;  // one for each band
    std::unique_ptr<BandWorkers> workers_;  // converts every band but the last
};

}  // namespace quill
