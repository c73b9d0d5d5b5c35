// The pairing answers: readMembers never fails, and wherever the tree decoder takes a body
// (valid UTF-8, no NUL, nothing after the value), the members it reads are exactly the tree's
// members in their text form: the string's characters, or the tree's compact text. And a string
// of \u escapes made of the input's code units, surrogates alone or in pairs, reads as a simple
// decoder reads it: each pair one character, each half alone U+FFFD.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "json/members.h"
#include "text/byte_blocks_for_tests.h"

// The tree decoder, as the oracle the member reader must agree with.
using JsonValue = nlohmann::json;

namespace {

void appendUtf8(std::string& to, uint32_t c) {
  if (c < 0x80) {
    to += static_cast<char>(c);
  } else if (c < 0x800) {
    to += static_cast<char>(0xC0 | (c >> 6));
    to += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    to += static_cast<char>(0xE0 | (c >> 12));
    to += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    to += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    to += static_cast<char>(0xF0 | (c >> 18));
    to += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    to += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    to += static_cast<char>(0x80 | (c & 0x3F));
  }
}

void checkEscapes(const uint8_t* data, size_t size) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::vector<uint32_t> units;
  for (size_t i = 0; i + 1 < size; i += 2) {
    units.push_back(static_cast<uint32_t>(data[i]) << 8 | data[i + 1]);
  }
  std::string body = R"({"token":")";
  std::string expected;
  for (size_t i = 0; i < units.size(); ++i) {
    body += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) {
      body += kHex[(units[i] >> shift) & 0xF];
    }
    const bool high = units[i] >= 0xD800 && units[i] <= 0xDBFF;
    const bool low = units[i] >= 0xDC00 && units[i] <= 0xDFFF;
    if (high && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      appendUtf8(expected, 0x10000 + ((units[i] - 0xD800) << 10) + (units[i + 1] - 0xDC00));
      body += "\\u";
      for (int shift = 12; shift >= 0; shift -= 4) {
        body += kHex[(units[i + 1] >> shift) & 0xF];
      }
      ++i;
    } else {
      appendUtf8(expected, high || low ? 0xFFFD : units[i]);
    }
  }
  body += R"("})";
  const auto found = qvn::json::readMembers(qvn::text::blocksOf(body), {"token"});
  if (!found[0] || found[0]->text != expected) {
    std::abort();
  }
}

std::string treeText(const JsonValue& value) {
  return value.is_string() ? value.get<std::string>()
                           : value.dump(-1, ' ', false, JsonValue::error_handler_t::replace);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  checkEscapes(data, size);
  const std::string body(reinterpret_cast<const char*>(data), size);
  const auto found = qvn::json::readMembers(qvn::text::blocksOf(body), {"token", "pairToken"});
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
