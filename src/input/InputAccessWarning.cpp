/*
 * Picks one of three warnings from the two access flags, checking first for both missing so that
 * case gets the combined message.
 */
#include "input/InputAccessWarning.h"

namespace quill {

std::optional<std::string> inputAccessWarning(InputAccess access) {
    if (!access.pointer && !access.events) return "Mouse and keyboard input isn't recorded on this desktop.";
    if (!access.pointer) return "The pointer's position isn't recorded on this desktop; clicks, keys and scrolls are.";
    if (!access.events) return "Clicks, keys and scrolls aren't recorded on this desktop; the pointer's position is.";
    return std::nullopt;
}

}  // namespace quill
