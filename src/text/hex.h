// Hexadecimal digits: percent-encoding, the terminal view's \x codes, the help page's quoting
// and the JSON reader's \u escapes all read or write them through these.
#pragma once

#include <string>

namespace qvn::text {

enum class HexCase { Lower, Upper };

// The digit of the low four bits of `value`.
constexpr char hexDigit(unsigned value, HexCase letters = HexCase::Lower) {
  return (letters == HexCase::Upper ? "0123456789ABCDEF" : "0123456789abcdef")[value & 0xF];
}

// Appends the `digits` low hex digits of `value`, the highest first.
inline void appendHex(std::string& to, unsigned value, int digits,
                      HexCase letters = HexCase::Lower) {
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) {
    to += hexDigit(value >> shift, letters);
  }
}

// Whether `c` is a hex digit, of either case.
constexpr bool isHexDigit(char c);

// The value of the hex digit `c` (either case), or -1 when it is none.
constexpr int hexValue(char c) {
  return c >= '0' && c <= '9'   ? c - '0'
         : c >= 'a' && c <= 'f' ? c - 'a' + 10
         : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                : -1;
}

constexpr bool isHexDigit(char c) {
  return hexValue(c) >= 0;
}

}  // namespace qvn::text
