// ASCII helpers that the address, proxy, header and command-line code share: HTTP and URI
// syntax is defined over ASCII, whatever the bytes around it. Each rule is written here alone.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "text/hex.h"

namespace qvn::text {

// The C0 controls and DEL: what no address, header or name may carry as it stands.
constexpr bool isControl(unsigned char c) {
  return c < 0x20 || c == 0x7F;
}
constexpr bool isControl(char c) {
  return isControl(static_cast<unsigned char>(c));
}
constexpr bool isAsciiLetter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
constexpr bool isAsciiDigit(char c) {
  return c >= '0' && c <= '9';
}

// `text` with A to Z lowered; every other byte as it is.
inline std::string lowerAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return out;
}

// `text` without the blanks and tabs around it (HTTP's optional white space).
inline std::string_view trimBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
    text.remove_prefix(1);
  }
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
    text.remove_suffix(1);
  }
  return text;
}

// Appends `byte` as "%XX" with upper-case hex digits (RFC 3986 section 2.1).
inline void appendPercentEncoded(std::string& to, unsigned char byte) {
  to += '%';
  appendHex(to, byte, 2, HexCase::Upper);
}

// "%41" becomes "A"; a "%" that starts no escape stays as it is.
inline std::string percentDecoded(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 &&
        hexValue(text[i + 2]) >= 0) {
      out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// A table of the bytes that are letters, digits or one of `marks`.
constexpr std::array<bool, 256> alnumAnd(std::string_view marks) {
  std::array<bool, 256> table{};
  for (int c = 'A'; c <= 'Z'; ++c) {
    table[static_cast<size_t>(c)] = true;
    table[static_cast<size_t>(c - 'A' + 'a')] = true;
  }
  for (int c = '0'; c <= '9'; ++c) {
    table[static_cast<size_t>(c)] = true;
  }
  for (char c : marks) {
    table[static_cast<unsigned char>(c)] = true;
  }
  return table;
}

}  // namespace qvn::text
