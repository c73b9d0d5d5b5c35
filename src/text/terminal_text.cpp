#include "text/terminal_text.h"

#include "text/utf8.h"

namespace qvn::text {

namespace {

constexpr char kHex[] = "0123456789abcdef";

void appendCode(std::string& to, unsigned char code) {
  to += "\\x";
  to += kHex[code >> 4];
  to += kHex[code & 0xF];
}

// The length of the well-formed UTF-8 character at the start of `text`, or 0 when none starts
// there.
size_t characterLength(std::string_view text) {
  Utf8Lead lead = utf8Lead(static_cast<unsigned char>(text[0]));
  const size_t length = static_cast<size_t>(lead.more) + 1;
  if (!lead.starts || text.size() < length) {
    return 0;
  }
  for (size_t i = 1; i < length; ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < lead.low || b > lead.high) {
      return 0;
    }
    lead.low = 0x80;
    lead.high = 0xBF;
  }
  return length;
}

// The code point of the well-formed three-byte character `c`.
unsigned codePointOf3(std::string_view c) {
  return (static_cast<unsigned>(static_cast<unsigned char>(c[0]) & 0x0F) << 12) |
         (static_cast<unsigned>(static_cast<unsigned char>(c[1]) & 0x3F) << 6) |
         static_cast<unsigned>(static_cast<unsigned char>(c[2]) & 0x3F);
}

// The embeddings, overrides and isolates reorder what follows them on screen, so a line could
// read otherwise than it runs when pasted.
bool isBidiControl(unsigned code) {
  return (code >= 0x202A && code <= 0x202E) || (code >= 0x2066 && code <= 0x2069);
}

// "\u202e" for a code point below U+10000.
void appendCodePoint(std::string& to, unsigned code) {
  to += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) {
    to += kHex[(code >> shift) & 0xF];
  }
}

}  // namespace

void appendVisible(std::string& to, std::string_view text, TextKind kind) {
  size_t i = 0;
  while (i < text.size()) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      const bool keep =
          (b >= 0x20 && b != 0x7F) ||
          (kind == TextKind::Answer &&
           (b == '\n' || b == '\t' || (b == '\r' && i + 1 < text.size() && text[i + 1] == '\n')));
      if (keep) {
        to += static_cast<char>(b);
      } else {
        appendCode(to, b);
      }
      ++i;
      continue;
    }
    const size_t length = characterLength(text.substr(i));
    if (length == 2 && b == 0xC2 && static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      appendCode(to, static_cast<unsigned char>(text[i + 1]));  // U+0080 to U+009F
    } else if (const unsigned code = length == 3 ? codePointOf3(text.substr(i, 3)) : 0;
               isBidiControl(code)) {
      appendCodePoint(to, code);
    } else if (length > 0) {
      to.append(text.substr(i, length));
    } else if (b <= 0x9F) {
      appendCode(to, b);  // a lone byte that some terminals take for a C1 character
    } else {
      to += static_cast<char>(b);
    }
    i += length > 0 ? length : 1;
  }
}

std::string visible(std::string_view text, TextKind kind) {
  std::string shown;
  appendVisible(shown, text, kind);
  return shown;
}

bool VisibleAnswerOutput::write(std::string_view text) {
  if (text.empty()) {
    return true;
  }
  shown_.clear();
  if (heldReturn_) {
    heldReturn_ = false;
    shown_ += text.front() == '\n' ? "\r" : "\\x0d";
  }
  if (text.back() == '\r') {
    heldReturn_ = true;
    text.remove_suffix(1);
  }
  appendVisible(shown_, text, TextKind::Answer);
  return shown_.empty() ? out_.failure().empty() : out_.write(shown_);
}

bool VisibleAnswerOutput::finish() {
  if (heldReturn_) {
    heldReturn_ = false;
    return out_.write("\\x0d");
  }
  return true;
}

}  // namespace qvn::text
