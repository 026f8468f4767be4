/*
 * Holds an automatic Composite redirection of the root's subwindows for as long as the object
 * lives. The constructor sends the request and turns any X error reported since its serial into a
 * PlatformError. The destructor undoes the redirection unless the connection has broken.
 */
#include "x11/SubwindowRedirection.h"

#include <X11/extensions/Xcomposite.h>

#include <string>

#include "base/HelperError.h"
#include "x11/X11Connection.h"

namespace quill {

SubwindowRedirection::SubwindowRedirection(X11Connection& connection) : connection_(connection) {
    // The serial is taken before the request, so errorSince covers this request.
    const unsigned long serial = connection_.nextSerial();
    XCompositeRedirectSubwindows(connection_.display(), connection_.root(), CompositeRedirectAutomatic);
    if (auto error = connection_.errorSince(serial))
        throw PlatformError("cannot redirect the windows: " + connection_.describe(*error));
}

SubwindowRedirection::~SubwindowRedirection() {
    // The server paints every window back onto the screen from its pixmap.
    if (!connection_.broken())
        XCompositeUnredirectSubwindows(connection_.display(), connection_.root(), CompositeRedirectAutomatic);
}

}  // namespace quill
