#include "model/RecordConfig.h"

namespace quill {

RecordConfig decodeRecordConfig(std::string_view) { throw ConfigError("config: decoding not built yet"); }

}  // namespace quill
