/*
 * Checks the rules that link members of a decoded record configuration in a fixed order (kind,
 * then display, then rectangle), so the first broken rule is the one reported.
 */
#include "model/RecordConfigCheck.h"

namespace quill {

void checkRecordConfig(const RecordConfig& config) {
    const SourceConfig& source = config.source;
    if (source.kind != "display" && source.kind != "window" && source.kind != "area")
        throw ConfigError("unknown source kind " + source.kind);
    if (source.kind != "window" && !source.displayId) throw ConfigError("config: source.displayId: missing");
    if (source.kind == "area" && !source.rect) throw ConfigError("config: source.rect: missing");
}

}  // namespace quill
