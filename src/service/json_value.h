// JsonValue: a decoded JSON value. Keys are matched exactly, case included. Decoding never reports
// an error by itself; each caller decides what a body of another shape means.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace qvn::service {

using JsonValue = nlohmann::json;

// The decoded body, or nullopt when it is not JSON.
std::optional<JsonValue> decodeJson(std::string_view body);

// The member `key` of `object`, or nullptr when `object` is not an object or lacks it.
const JsonValue* member(const JsonValue& object, std::string_view key);

// A text gives its characters; null and an absent member (nullptr) give "null"; numbers,
// booleans, arrays and objects give their compact JSON text.
std::string textForm(const JsonValue* value);

}  // namespace qvn::service
