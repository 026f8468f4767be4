/*
 * Builds the reply path by dropping the sender's leading colon and turning its dots into
 * underscores: ":1.7" with "t" gives ".../request/1_7/t".
 */
#include "wayland/PortalRequestPath.h"

namespace quill {

std::string portalRequestPath(std::string_view sender, std::string_view token) {
    std::string path = "/org/freedesktop/portal/desktop/request/";
    if (!sender.empty() && sender.front() == ':') sender.remove_prefix(1);
    for (char c : sender) path += c == '.' ? '_' : c;
    path += '/';
    path += token;
    return path;
}

}  // namespace quill
