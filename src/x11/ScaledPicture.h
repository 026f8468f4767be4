#pragma once
#include <X11/Xlib.h>
#include <X11/extensions/Xrender.h>

#include "x11/ScaledDraw.h"
#include "x11/X11Resource.h"

namespace quill {

// A Render picture owned by this object that is drawn into other pictures as
// a ScaledDraw maps it: a plain copy at scale 1, a bilinear-filtered picture
// transform otherwise.
class ScaledPicture {
public:
    ScaledPicture() = default;
    ScaledPicture(Display* display, Picture picture) : display_(display), picture_(display, picture) {}
    explicit operator bool() const { return static_cast<bool>(picture_); }
    Picture get() const { return picture_.get(); }

    // Composites into `destination` with `op`.
    void draw(int op, const ScaledDraw& draw, Picture destination);

private:
    Display* display_ = nullptr;
    X11Resource<XRenderFreePicture> picture_;
    bool transformed_ = false;
};

}  // namespace quill
