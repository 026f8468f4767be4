#include "x11/X11TextProperty.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <climits>
#include <string>

#include "base/HelperError.h"
#include "x11/X11Connection.h"

namespace quill {

X11TextProperty::X11TextProperty() = default;
X11TextProperty::~X11TextProperty() = default;

std::optional<std::string> X11TextProperty::toUtf8(std::string_view encoding, std::string_view bytes) {
    if (bytes.size() > size_t(INT_MAX)) return std::nullopt;
    if (!display_ && !unavailable_) {
        try {
            installX11ErrorRouting();
            display_ = std::make_unique<X11Connection>();
        } catch (const PlatformError&) {
            unavailable_ = true;
        }
    }
    if (!display_ || display_->broken()) return std::nullopt;
    Display* display = display_->display();
    const std::string encodingName(encoding);
    std::string value(bytes);
    XTextProperty property{};
    property.value = reinterpret_cast<unsigned char*>(value.data());
    property.encoding = XInternAtom(display, encodingName.c_str(), False);
    property.format = 8;
    property.nitems = value.size();
    // Converts to UTF-8 whatever the process's locale is (this process keeps
    // the C locale); characters without a mapping come back as Xlib's
    // default string, which is still better than escape sequences.
    char** list = nullptr;
    int count = 0;
    int result = Xutf8TextPropertyToTextList(display, &property, &list, &count);
    if (result < 0 || !list) return std::nullopt;
    std::string text;
    for (int i = 0; i < count; ++i) text += list[i];  // one element per NUL-separated part
    XFreeStringList(list);
    return text;
}

}  // namespace quill
