#include "text/terminal_text.h"

#include "text/ascii.h"
#include "text/hex.h"
#include "text/utf8.h"

namespace qvn::text {

namespace {

void appendCode(std::string& to, unsigned char code) {
  to += "\\x";
  appendHex(to, code, 2);
}

// Unicode's format characters (general category Cf, as of Unicode 15), the line and paragraph
// separators (Zl, Zp) and the whole block of tag characters. None draws anything: the
// bidirectional embeddings, overrides and isolates reorder what follows them, so a line could
// read otherwise than it runs when pasted; the others (U+200B, U+FEFF, the tags...) let two
// listing lines look alike and differ.
struct CodeRange {
  char32_t first;
  char32_t last;
};
constexpr CodeRange kInvisible[] = {
    {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},
    {0x070F, 0x070F},   {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x180E, 0x180E},
    {0x200B, 0x200F},   {0x2028, 0x202E},   {0x2060, 0x2064},   {0x2066, 0x206F},
    {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD}, {0x110CD, 0x110CD},
    {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0000, 0xE007F},
};

bool isInvisible(char32_t code) {
  for (const CodeRange& range : kInvisible) {
    if (code >= range.first && code <= range.last) {
      return true;
    }
  }
  return false;
}

// "\u202e" for a code point below U+10000, "\U000e0041" above.
void appendCodePoint(std::string& to, char32_t code) {
  to += code < 0x10000 ? "\\u" : "\\U";
  appendHex(to, static_cast<unsigned>(code), code < 0x10000 ? 4 : 8);
}

// Whether one of the bytes of `character` is one that an 8-bit terminal takes for a C1 control.
bool holdsC1Byte(std::string_view character) {
  for (const char c : character) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x80 && b <= 0x9F) {
      return true;
    }
  }
  return false;
}

}  // namespace

void appendVisible(std::string& to, std::string_view text, TextKind kind, TerminalCharset charset) {
  size_t i = 0;
  while (i < text.size()) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      const bool keep =
          !isControl(b) ||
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
    } else if (length > 0 && isInvisible(code)) {
      appendCodePoint(to, code);
    } else if (length > 0 && charset == TerminalCharset::EightBit &&
               holdsC1Byte(text.substr(i, length))) {
      // Half of it shown and half escaped would be neither the character nor its bytes.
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

std::string visible(std::string_view text, TextKind kind, TerminalCharset charset) {
  std::string shown;
  appendVisible(shown, text, kind, charset);
  return shown;
}

}  // namespace qvn::text
