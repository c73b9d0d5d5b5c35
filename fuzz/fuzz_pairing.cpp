// The pairing answers: two lookup bodies cut from the input are decoded and merged the way the
// wait merges them. Whatever the bodies hold, textForm never fails, and the merged object has a
// token exactly when one of the object bodies had one, with the later body's value winning.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "service/json_value.h"

using qvn::service::JsonValue;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const size_t cut = input.find('\0');
  const std::string first = input.substr(0, cut);
  const std::string second = cut == std::string::npos ? "" : input.substr(cut + 1);

  JsonValue merged = JsonValue::object();
  const JsonValue* lastToken = nullptr;
  std::optional<JsonValue> bodies[2] = {qvn::service::decodeJson(first),
                                        qvn::service::decodeJson(second)};
  for (std::optional<JsonValue>& body : bodies) {
    if (!body || !body->is_object()) {
      continue;
    }
    for (auto& [key, value] : body->items()) {
      merged[key] = value;
    }
    if (const JsonValue* token = qvn::service::member(*body, "token")) {
      lastToken = token;
    }
    (void)qvn::service::textForm(qvn::service::member(*body, "pairToken"));
  }
  const JsonValue* token = qvn::service::member(merged, "token");
  if ((token == nullptr) != (lastToken == nullptr)) {
    std::abort();
  }
  if (token != nullptr && qvn::service::textForm(token) != qvn::service::textForm(lastToken)) {
    std::abort();
  }
  return 0;
}
