/*
 * Writes the manifest and its nested records as JSON objects, one overload per record, which
 * nlohmann finds when it converts the members. Optional members produce a key only when they are
 * set.
 */
#include "model/ManifestJSON.h"

namespace quill {

void to_json(nlohmann::json& j, const PointJSON& p) { j = nlohmann::json{{"x", p.x}, {"y", p.y}}; }

void to_json(nlohmann::json& j, const TrackRefJSON& t) {
    j = nlohmann::json{{"file", t.file}, {"offset", t.offset}};
    // A track without known dimensions writes only the file and offset keys.
    if (t.width) j["width"] = *t.width;
    if (t.height) j["height"] = *t.height;
}

void to_json(nlohmann::json& j, const PauseJSON& p) { j = nlohmann::json{{"at", p.at}, {"length", p.length}}; }

void to_json(nlohmann::json& j, const ManifestJSON::Source& s) {
    j = nlohmann::json{{"kind", s.kind}, {"frame", s.frame}, {"scale", s.scale}};
    if (s.name) j["name"] = *s.name;
}

void to_json(nlohmann::json& j, const ManifestJSON::Tracks& t) {
    j = nlohmann::json{{"screen", t.screen}};
    if (t.systemAudio) j["systemAudio"] = *t.systemAudio;
    if (t.mic) j["mic"] = *t.mic;
    if (t.webcam) j["webcam"] = *t.webcam;
}

void to_json(nlohmann::json& j, const ManifestJSON& m) {
    j = nlohmann::json{{"version", m.version}, {"createdAt", m.createdAt}, {"source", m.source},
                       {"duration", m.duration}, {"sessionStart", m.sessionStart}, {"tracks", m.tracks},
                       {"events", m.events}};
    if (m.webcamPosition) j["webcamPosition"] = *m.webcamPosition;
    // The pause list is left out entirely when it is empty, rather than written as an empty array.
    if (!m.pauses.empty()) j["pauses"] = m.pauses;
}

}  // namespace quill
