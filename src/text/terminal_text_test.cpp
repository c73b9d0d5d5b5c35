#include "text/terminal_text.h"

#include <gtest/gtest.h>

#include "text/byte_blocks.h"

namespace qvn::text {
namespace {

TEST(TerminalText, ControlCharactersAreShownAndTheRestIsCopied) {
  struct {
    std::string text;
    std::string name;    // as a listing name shows it
    std::string answer;  // as an answer shows it
  } const cases[] = {
      {"plain text", "plain text", "plain text"},
      {"\x1b]52;c;SGVsbG8=\x07", "\\x1b]52;c;SGVsbG8=\\x07", "\\x1b]52;c;SGVsbG8=\\x07"},
      {"safe\rrm -rf", "safe\\x0drm -rf", "safe\\x0drm -rf"},
      {"a\nb\tc", "a\\x0ab\\x09c", "a\nb\tc"},
      {"line\r\nnext", "line\\x0d\\x0anext", "line\r\nnext"},
      {std::string("nul\0del\x7f", 8), "nul\\x00del\\x7f", "nul\\x00del\\x7f"},
      {"\xC2\x9B"
       "31m \xC2\x85",
       "\\x9b31m \\x85", "\\x9b31m \\x85"},  // C1 as UTF-8
      {"\x9B"
       "2J",
       "\\x9b2J", "\\x9b2J"},                           // a lone C1 byte
      {"\xC2\xA0\xC4\x80\xE2\x82\xAC\xF0\x9F\x98\x80",  // not controls
       "\xC2\xA0\xC4\x80\xE2\x82\xAC\xF0\x9F\x98\x80",
       "\xC2\xA0\xC4\x80\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"\xE2\x80\xAE"
       "exe.txt \xE2\x81\xA6x\xE2\x81\xA9",
       "\\u202eexe.txt \\u2066x\\u2069",
       "\\u202eexe.txt \\u2066x\\u2069"},  // bidirectional controls reorder the screen
      {"\xE2\x80\xAA\xE2\x80\xAD\xE2\x80\xAF\xE2\x81\xA5", "\\u202a\\u202d\xE2\x80\xAF\xE2\x81\xA5",
       "\\u202a\\u202d\xE2\x80\xAF\xE2\x81\xA5"},  // their neighbours draw (U+202F) or are
                                                   // unassigned
      // Characters that draw nothing: two lines that look alike must not be alike on screen.
      {"a\xE2\x80\x8B"
       "b\xE2\x80\x8E\xE2\x80\x8F\xD8\x9C",
       "a\\u200bb\\u200e\\u200f\\u061c", "a\\u200bb\\u200e\\u200f\\u061c"},
      {"\xE2\x80\xA8\xE2\x80\xA9\xEF\xBB\xBF", "\\u2028\\u2029\\ufeff", "\\u2028\\u2029\\ufeff"},
      {"x\xF3\xA0\x80\x80\xF3\xA0\x81\x81\xF3\xA0\x81\xBF", "x\\U000e0000\\U000e0041\\U000e007f",
       "x\\U000e0000\\U000e0041\\U000e007f"},  // tag characters
      {"soft\xC2\xADhyphen", "soft\\u00adhyphen", "soft\\u00adhyphen"},
      {"\xC2\x9F and \x9F", "\\x9f and \\x9f",
       "\\x9f and \\x9f"},                   // the last C1, as UTF-8 and alone
      {"\xFF\xC3", "\xFF\xC3", "\xFF\xC3"},  // other bytes that are not UTF-8 pass
      {"C:\\x1b", "C:\\x1b", "C:\\x1b"},     // a backslash is the name's own
  };
  for (const auto& c : cases) {
    EXPECT_EQ(visible(c.text, TextKind::Name), c.name) << c.text;
    EXPECT_EQ(visible(c.text, TextKind::Answer), c.answer) << c.text;
  }
}

// A terminal of another character set takes C3 9D for a letter and an OSC, C3 9C for a letter
// and an ST: every byte 0x80 to 0x9F is shown, inside a UTF-8 character too; the rest as on any
// terminal.
TEST(TerminalText, AnEightBitTerminalIsShownEveryByteItCouldTakeForAControl) {
  struct {
    std::string text;
    std::string name;
    std::string answer;
  } const cases[] = {
      // A character with a byte such a terminal takes for a C1 control is shown whole.
      {"\xC3\x9D"
       "0;owned\xC3\x9C",
       "\\u00dd0;owned\\u00dc", "\\u00dd0;owned\\u00dc"},
      {"\xC3\x9B"
       "2J\xC3\x9BH",
       "\\u00db2J\\u00dbH", "\\u00db2J\\u00dbH"},
      {"\xD0\x9E\xD1\x84\xD0\xB8\xD1\x81 \xE6\x97\xA5 \xF0\x9F\x9A\x80",  // Офис 日 🚀
       "\\u041e\\u0444\xD0\xB8\\u0441 \\u65e5 \\U0001f680",
       "\\u041e\\u0444\xD0\xB8\\u0441 \\u65e5 \\U0001f680"},
      // What the UTF-8 view escapes, this one does too.
      {"\xE2\x80\xAE\xEF\xBB\xBF", "\\u202e\\ufeff", "\\u202e\\ufeff"},
      {"\xC2\x85", "\\x85", "\\x85"},
      {"\xC2\x9F\x9F", "\\x9f\\x9f", "\\x9f\\x9f"},  // the last C1 one, whole and lone
      {"\xC3\xA9t\xC3\xA9 \xFF", "\xC3\xA9t\xC3\xA9 \xFF", "\xC3\xA9t\xC3\xA9 \xFF"},  // no C1 byte
      {"a\tb\r\n\x1b", "a\\x09b\\x0d\\x0a\\x1b", "a\tb\r\n\\x1b"},
      {"\x85\xA0", "\\x85\xA0", "\\x85\xA0"},  // lone bytes: the C1 one shown
  };
  for (const auto& c : cases) {
    // Nothing the terminal could take for a control reaches it.
    for (const TextKind kind : {TextKind::Name, TextKind::Answer}) {
      for (const char byte : visible(c.text, kind, TerminalCharset::EightBit)) {
        const auto b = static_cast<unsigned char>(byte);
        EXPECT_FALSE(b >= 0x80 && b <= 0x9F) << c.text;
      }
    }
    EXPECT_EQ(visible(c.text, TextKind::Name, TerminalCharset::EightBit), c.name) << c.text;
    EXPECT_EQ(visible(c.text, TextKind::Answer, TerminalCharset::EightBit), c.answer) << c.text;
  }
}

}  // namespace
}  // namespace qvn::text
