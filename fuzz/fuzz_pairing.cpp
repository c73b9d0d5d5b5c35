// The pairing answers: readMembers never fails, and wherever the tree decoder takes a body
// (valid UTF-8, no NUL, nothing after the value), the members it reads are exactly the tree's
// members in their text form: the string's characters, or the tree's compact text.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "service/json_value.h"

using qvn::service::JsonValue;

namespace {

std::string treeText(const JsonValue& value) {
  return value.is_string() ? value.get<std::string>()
                           : value.dump(-1, ' ', false, JsonValue::error_handler_t::replace);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string body(reinterpret_cast<const char*>(data), size);
  const auto found =
      qvn::service::readMembers(qvn::service::blocksOf(body), {"token", "pairToken"});
  if (body.find('\0') != std::string::npos) {
    if (found[0] || found[1]) {
      std::abort();  // a NUL byte anywhere makes the body not JSON
    }
    return 0;
  }
  const JsonValue tree = JsonValue::parse(body, nullptr, /*allow_exceptions=*/false);
  if (tree.is_discarded()) {
    return 0;  // not JSON to the tree decoder; the repaired reading may still take it
  }
  const char* names[] = {"token", "pairToken"};
  for (size_t i = 0; i < 2; ++i) {
    const bool inTree = tree.is_object() && tree.contains(names[i]);
    if (inTree != found[i].has_value()) {
      std::abort();
    }
    if (inTree && (treeText(tree[names[i]]) != found[i]->text ||
                   tree[names[i]].is_string() != found[i]->isText)) {
      std::abort();
    }
  }
  return 0;
}
