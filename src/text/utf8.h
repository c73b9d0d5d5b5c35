// What well-formed UTF-8 is (RFC 3629), in one place: the JSON reader repairs what breaks it, and
// the terminal view must know a C1 character from a continuation byte.
#pragma once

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

}  // namespace qvn::text
