// What well-formed UTF-8 is (RFC 3629), in one place: the JSON reader repairs what breaks it, and
// the terminal view must know a C1 character from a continuation byte.
#pragma once

#include <cstddef>
#include <string_view>

namespace qvn::text {

// What the lead byte of a character says of the bytes after it: how many follow, and the range
// the first of them must lie in; later ones lie in 0x80 to 0xBF. `more` is 0 for an ASCII byte
// and for a byte that starts no character (a continuation, 0xC0, 0xC1, 0xF5 and above), which
// `starts` tells apart.
struct Utf8Lead {
  bool starts;
  int more;
  unsigned char low;
  unsigned char high;
};

constexpr Utf8Lead utf8Lead(unsigned char lead) {
  if (lead < 0x80) {
    return {true, 0, 0x80, 0xBF};
  }
  if (lead >= 0xC2 && lead <= 0xDF) {
    return {true, 1, 0x80, 0xBF};
  }
  if (lead >= 0xE0 && lead <= 0xEF) {
    // E0 would allow overlong forms below A0; ED would reach the surrogates from A0.
    return {true, 2, static_cast<unsigned char>(lead == 0xE0 ? 0xA0 : 0x80),
            static_cast<unsigned char>(lead == 0xED ? 0x9F : 0xBF)};
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    // F0 would allow overlong forms below 90; F4 would pass U+10FFFF from 90.
    return {true, 3, static_cast<unsigned char>(lead == 0xF0 ? 0x90 : 0x80),
            static_cast<unsigned char>(lead == 0xF4 ? 0x8F : 0xBF)};
  }
  return {false, 0, 0x80, 0xBF};
}

// The one UTF-8 decoder of the program: the well-formed character that starts at `text[at]`.
// On success returns its length (1 to 4) and sets `codePoint`; returns 0 when no well-formed
// character starts there (a stray or continuation byte, an overlong form, a surrogate, a
// sequence cut short), and `codePoint` is left as it was.
constexpr size_t decodeUtf8(std::string_view text, size_t at, char32_t& codePoint) {
  Utf8Lead lead = utf8Lead(static_cast<unsigned char>(text[at]));
  const size_t length = static_cast<size_t>(lead.more) + 1;
  if (!lead.starts || text.size() - at < length) {
    return 0;
  }
  const auto first = static_cast<unsigned char>(text[at]);
  char32_t value = length == 1 ? first : first & (0x7Fu >> length);
  for (size_t i = 1; i < length; ++i) {
    const auto b = static_cast<unsigned char>(text[at + i]);
    if (b < lead.low || b > lead.high) {
      return 0;
    }
    lead.low = 0x80;
    lead.high = 0xBF;
    value = (value << 6) | (b & 0x3Fu);
  }
  codePoint = value;
  return length;
}

// A byte that continues a character rather than starting one.
constexpr bool isUtf8Continuation(unsigned char byte) {
  return (byte & 0xC0) == 0x80;
}

}  // namespace qvn::text
