/*
 * Checks the escaping of single values, then whole request addresses built from them.
 */
#include "api/query.h"

#include <gtest/gtest.h>

#include "api/actions.h"

namespace qvn::api {
namespace {

// Each byte is escaped on its own, so the two bytes of an accented letter give two escapes. The
// explicit length 3 keeps the zero byte, which would otherwise end the string.
TEST(EscapeQueryValue, Examples) {
  struct {
    std::string value;
    std::string escaped;
  } const cases[] = {
      {"Office PC", "Office%20PC"},
      {"a/b;c,d?e", "a%2Fb%3Bc%2Cd%3Fe"},
      {"x&y=z+1", "x&y=z+1"},
      {"50%", "50%25"},
      {"\xC3\xA9t\xC3\xA9", "%C3%A9t%C3%A9"},
      {"", ""},
      {std::string("a\0b", 3), "a%00b"},
      {"\x7F\x80\xFF", "%7F%80%FF"},
      {"-._~$&+:=@", "-._~$&+:=@"},
      {"!\"#'()*,/;<>?[\\]^`{|}",
       "%21%22%23%27%28%29%2A%2C%2F%3B%3C%3E%3F%5B%5C%5D%5E%60%7B%7C%7D"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(escapeQueryValue(c.value), c.escaped) << c.value;
  }
}

// The token's & and blank stay as they are, while the blank in x y becomes %20. Empty params add
// no pair.
TEST(Addresses, TokenGoesInAsHeldAndPairsInOrder) {
  EXPECT_EQ(runCommandAddress("a&b c", {"notepad", "Office PC", "x y"}),
            "https://www.quorvane.com/api/run/triggersave?token=a&b "
            "c&trigger=notepad&computer=Office%20PC&params=x%20y");
  EXPECT_EQ(pressButtonAddress("t", {"Home", "Fan", ""}),
            "https://www.quorvane.com/api/panel/trigger?token=t&button=Fan&panel=Home");
}

}  // namespace
}  // namespace qvn::api
