/*
 * Wraps the JSON library so that a failed parse, a missing member or a non-object gives an empty
 * result instead of an exception.
 */
#include "service/json_value.h"

namespace qvn::service {

std::optional<JsonValue> decodeJson(std::string_view body) {
  JsonValue value = JsonValue::parse(body, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) {
    return std::nullopt;
  }
  return value;
}

const JsonValue* member(const JsonValue& object, std::string_view key) {
  if (!object.is_object()) {
    return nullptr;
  }
  auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

std::string textForm(const JsonValue* value) {
  if (value == nullptr || value->is_null()) {
    return "null";
  }
  if (value->is_string()) {
    return value->get<std::string>();
  }
  // The replace handler writes U+FFFD for invalid UTF-8, where the default one would throw.
  return value->dump(-1, ' ', false, JsonValue::error_handler_t::replace);
}

}  // namespace qvn::service
