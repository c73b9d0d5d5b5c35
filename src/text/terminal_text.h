// What a terminal is shown of the service's texts. Names and answers come from the account and
// its computers, and a terminal acts on control characters: an escape sequence can retitle the
// window or write the clipboard, a carriage return overwrites the line, a line feed in a name
// forges an extra ready-to-type line. So when standard output is a terminal those characters are
// written visibly, as \x and two hex digits (ESC is \x1b); into a pipe or a file every byte goes
// as it came, since scripts read it.
#pragma once

#include <string>
#include <string_view>

namespace qvn::text {

enum class TextKind {
  Name,    // one line of a listing: every control character is shown, tab and line feed too
  Answer,  // text shown as it came: line feeds, tabs and CR LF line ends stay as they are
};

// How the terminal reads the bytes it is sent. A terminal whose locale is not UTF-8 reads one
// byte a character, and takes every byte 0x80 to 0x9F for a C1 control, the continuation bytes
// of a UTF-8 character too ("\xC3\x9D" is an OSC to it).
enum class TerminalCharset { Utf8, EightBit };

// Appends `text` to `to` with its control characters shown: the C0 characters, DEL, and the C1
// characters (U+0080 to U+009F, and any lone byte of that range that is not part of a UTF-8
// character) as \x and two hex digits; the characters that draw nothing (Unicode's format
// characters, the bidirectional controls among them, the line and paragraph separators, the tag
// characters) as \u and four hex digits, or \U and eight. Every other byte is copied. An
// EightBit terminal is shown all of that, and more: a character that holds a byte 0x80 to 0x9F
// (U+00DD is C3 9D) is shown whole as \u and its code point, so no such byte reaches it.
void appendVisible(std::string& to, std::string_view text, TextKind kind,
                   TerminalCharset charset = TerminalCharset::Utf8);

// `text` as appendVisible shows it.
std::string visible(std::string_view text, TextKind kind,
                    TerminalCharset charset = TerminalCharset::Utf8);

}  // namespace qvn::text
