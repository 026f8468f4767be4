#pragma once
#include <string>
#include <string_view>

namespace quill {

// The object path at which xdg-desktop-portal answers a request made by the
// connection with unique bus name `sender` (":1.42") under `token`:
// /org/freedesktop/portal/desktop/request/1_42/<token>. The Response signal
// must be subscribed to before the call, or a quick answer is missed.
std::string portalRequestPath(std::string_view sender, std::string_view token);

}  // namespace quill
