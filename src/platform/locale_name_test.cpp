#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/platform.h"

namespace qvn::platform {
namespace {

TEST(LocaleName, TheCharacterSetIsAfterTheLastDotBeforeAnyModifier) {
  struct {
    const char* name;
    bool utf8;
  } const cases[] = {
      {"en_US.UTF-8", true},
      {"de_DE.utf8", true},
      {"UTF-8", true},  // macOS over ssh
      {"utf8", true},
      {"C.UTF-8", true},
      {"sr_RS.UTF-8@latin", true},
      {"xx_YY.Utf-8@euro", true},
      {"en_US.ISO-8859-1", false},
      {"C", false},
      {"POSIX", false},
      {"", false},
      {"en_US", false},
      {"UTF-8.ISO-8859-15", false},  // the last dot counts
      {"ja_JP.eucJP@utf8", false},   // a modifier is not the character set
      {"UTF-16", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(localeNameIsUtf8(c.name), c.utf8) << '"' << c.name << '"';
  }
}

#ifndef _WIN32
// A locale the system does not have is read from its name, in the order the C library reads
// the variables: LC_ALL, then LC_CTYPE, then LANG.
TEST(LocaleName, AMissingLocaleIsReadFromTheVariableThatWins) {
  struct {
    const char* all;
    const char* ctype;
    const char* lang;
    bool utf8;
  } const cases[] = {
      {"xx_NO.UTF-8", nullptr, "xx_NO.ISO-8859-1", true},
      {"xx_NO.ISO-8859-1", nullptr, "xx_NO.UTF-8", false},
      {nullptr, "xx_NO.UTF-8", "xx_NO.ISO-8859-1", true},
      {nullptr, "xx_NO.ISO-8859-1", "xx_NO.UTF-8", false},
      {nullptr, nullptr, "UTF-8", true},
  };
  for (const auto& c : cases) {
    for (const auto& [name, value] :
         {std::pair{"LC_ALL", c.all}, std::pair{"LC_CTYPE", c.ctype}, std::pair{"LANG", c.lang}}) {
      if (value != nullptr) {
        ::setenv(name, value, 1);
      } else {
        ::unsetenv(name);
      }
    }
    EXPECT_EQ(localeIsUtf8(), c.utf8) << (c.all ? c.all : "-") << " " << (c.ctype ? c.ctype : "-")
                                      << " " << (c.lang ? c.lang : "-");
  }
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    ::unsetenv(name);
  }
}
#endif

}  // namespace
}  // namespace qvn::platform
