#include "text/terminal_text.h"

#include "text/hex.h"
#include "text/utf8.h"

namespace qvn::text {

namespace {

void appendCode(std::string& to, unsigned char code) {
  to += "\\x";
  appendHex(to, code, 2);
}

// The embeddings, overrides and isolates reorder what follows them on screen, so a line could
// read otherwise than it runs when pasted.
bool isBidiControl(unsigned code) {
  return (code >= 0x202A && code <= 0x202E) || (code >= 0x2066 && code <= 0x2069);
}

// "\u202e" for a code point below U+10000.
void appendCodePoint(std::string& to, unsigned code) {
  to += "\\u";
  appendHex(to, code, 4);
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
    char32_t code = 0;
    const size_t length = decodeUtf8(text, i, code);
    if (length == 2 && code <= 0x9F) {
      appendCode(to, static_cast<unsigned char>(code));  // U+0080 to U+009F
    } else if (length == 3 && isBidiControl(static_cast<unsigned>(code))) {
      appendCodePoint(to, static_cast<unsigned>(code));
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

}  // namespace qvn::text
