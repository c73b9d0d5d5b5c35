// The console shows what WriteConsoleW is given, so the conversion is where a wrong name would
// come from; Wine cannot show the console itself, the conversion it can.
#ifdef _WIN32
#include "platform/windows_text.h"

#include <gtest/gtest.h>

namespace qvn::platform {
namespace {

TEST(WindowsText, Utf8AndUtf16RoundTrip) {
  struct {
    std::string utf8;
    std::wstring wide;
  } const cases[] = {
      {"", L""},
      {"Office PC", L"Office PC"},
      {"B\xC3\xBCro caf\xC3\xA9", L"B\u00fcro caf\u00e9"},
      {"\xE6\x97\xA5\xE6\x9C\xAC", L"\u65e5\u672c"},
      {"\xF0\x9F\x98\x80", L"\U0001F600"},  // a surrogate pair in UTF-16
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8ToWide(c.utf8), c.wide) << c.utf8;
    EXPECT_EQ(wideToUtf8(c.wide), c.utf8) << c.utf8;
  }
  EXPECT_EQ(utf8ToWide("a\xFF"
                       "b"),
            L"a\uFFFDb");
}

// A command line may hold half of a surrogate pair, which has no UTF-8 form: it is refused, never
// turned into U+FFFD and sent as a name the user never typed.
TEST(WindowsText, TextWithAnUnpairedSurrogateHasNoExactUtf8Form) {
  const wchar_t high[] = {0xD800, L'x', 0};
  const wchar_t low[] = {L'x', 0xDC00, 0};
  const wchar_t reversed[] = {0xDE00, 0xD83D, 0};
  for (const wchar_t* text : {high, low, reversed}) {
    EXPECT_EQ(wideToUtf8Exactly(text), std::nullopt);
  }
  EXPECT_EQ(wideToUtf8Exactly(L"caf\u00e9 \U0001F600"), "caf\xC3\xA9 \xF0\x9F\x98\x80");
  EXPECT_EQ(wideToUtf8Exactly(L""), "");
}

}  // namespace
}  // namespace qvn::platform
#endif
