#pragma once
#include <functional>
#include <memory>

#include "platform/ContentProvider.h"

namespace quill {

class ScreenCastGrants;
class StreamCursor;

// The shareable-content query of a Wayland session: the screen-cast portal's
// handshake for one monitor, on a queue of its own ("quill.content"). Its
// answer lists the outputs as displays (no windows: the portal gives none),
// carries the restore token the portal handed out, and leaves the open cast
// in `grants` for the stream; `cursor` learns whether that cast carries the
// pointer as metadata. Every step that no person holds up is bounded so that
// the answer comes within the session's content time-out; while the desktop's
// dialog may be open (Start not answered at once) the request's waitingLonger
// hears so, and its endChoice withdraws the dialog. A portal that hangs,
// fails or is missing answers with NoStreamOffered (its cause in the text)
// when `fallbackOffered` says the desktop has a fallback capture path, else
// with its error; a person who declines (or whose choice was ended) with
// HelperError::screenSharingDeclined, nobody choosing in time with
// HelperError::screenSharingUnanswered.
std::unique_ptr<ContentProvider> makePortalContentProvider(ScreenCastGrants& grants, StreamCursor& cursor,
                                                          std::function<bool()> fallbackOffered);

}  // namespace quill
