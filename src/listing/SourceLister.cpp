#include "listing/SourceLister.h"

#include "app/HelperError.h"

namespace quill {

void to_json(nlohmann::json& j, const DisplayInfo& d) {
    j = nlohmann::json{{"id", d.id}, {"name", d.name}, {"frame", d.frame}, {"scale", d.scale}};
}
void to_json(nlohmann::json& j, const WindowInfo& w) {
    j = nlohmann::json{{"id", w.id},   {"title", w.title}, {"app", w.app},
                       {"bundleId", w.bundleId}, {"pid", w.pid}, {"frame", w.frame}};
}
void to_json(nlohmann::json& j, const SourcesResult& r) {
    j = nlohmann::json{{"displays", r.displays}, {"windows", r.windows}};
}

double scaleFor(DisplayServer&, uint32_t) { return 1.0; }

SourcesResult SourceLister::list(Platform&) { throw PlatformError("list-sources is not built yet"); }

}  // namespace quill
