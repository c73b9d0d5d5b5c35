// nlohmann/json's SAX interface as this room's readers implement it, and the one way the room
// runs it over a body: through the repair filter (repaired_json.cpp).
#pragma once

#include <nlohmann/json.hpp>

#include "json/events.h"
#include "text/byte_blocks.h"

namespace qvn::json {

using JsonValue = nlohmann::json;
using JsonEvents = nlohmann::json_sax<JsonValue>;

// Runs `events` over `body` as one JSON text, strings read as `strings` says; whether it was
// one. A NUL byte anywhere makes it none.
bool parseWith(text::ByteBlocks& body, JsonEvents& events, Strings strings);

}  // namespace qvn::json
