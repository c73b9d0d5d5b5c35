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

std::string kindName(const JsonValue& value) {
  switch (value.type()) {
    case JsonValue::value_t::object:
      return "an object";
    case JsonValue::value_t::array:
      return "an array";
    case JsonValue::value_t::string:
      return "a string";
    case JsonValue::value_t::boolean:
      return "true or false";
    case JsonValue::value_t::null:
      return "null";
    case JsonValue::value_t::number_integer:
    case JsonValue::value_t::number_unsigned:
    case JsonValue::value_t::number_float:
      return "a number";
    default:
      return "something else";
  }
}

std::string textForm(const JsonValue* value) {
  if (value == nullptr || value->is_null()) {
    return "null";
  }
  if (value->is_string()) {
    return value->get<std::string>();
  }
  return value->dump(-1, ' ', false, JsonValue::error_handler_t::replace);
}

}  // namespace qvn::service
