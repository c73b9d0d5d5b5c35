// The named members of an answer's top-level object, each as its text, for pairing. Keys are
// matched exactly, case included, and a later member of the same name replaces an earlier one,
// as in a decoded object.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/events.h"
#include "text/byte_blocks.h"

namespace qvn::json {

// A member's value as pairing uses it. A string gives its characters (`isText`); every other
// value gives its compact JSON text, with the members of each object in byte order of their
// names and each name once, holding its last value.
struct MemberText {
  bool isText = false;
  std::string text;
};

// The members `names` of the JSON object that `body` holds, in the order of `names`; each is
// nullopt when the member is absent, and all are when the body is not a JSON object.
std::vector<std::optional<MemberText>> readMembers(text::ByteBlocks body,
                                                   std::initializer_list<std::string_view> names,
                                                   Strings strings = Strings::Repaired);

// The text form of a member that may be absent: its text, or "null" when absent.
std::string textForm(const std::optional<MemberText>& member);

}  // namespace qvn::json
