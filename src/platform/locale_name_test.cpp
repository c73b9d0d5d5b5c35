#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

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
// The locale as the C library reads its variables: LC_ALL, then LC_CTYPE, then LANG. A locale
// the system has is asked for its character set; one it lacks is read by its name.
TEST(LocaleName, TheLocaleIsReadFromTheVariableThatWins) {
  struct {
    const char* all;
    const char* ctype;
    const char* lang;
    bool utf8;
  } const cases[] = {
      // Installed locales, as most users have them ("C" and "C.UTF-8" are on every system).
      {"C.UTF-8", nullptr, nullptr, true},
      {"C", nullptr, "xx_NO.UTF-8", false},
      {nullptr, nullptr, "C.UTF-8", true},
      {nullptr, nullptr, nullptr, false},  // no locale at all: C
      // Missing ones, by their names.
      {"xx_NO.UTF-8", nullptr, "xx_NO.ISO-8859-1", true},
      {"xx_NO.ISO-8859-1", nullptr, "xx_NO.UTF-8", false},
      {nullptr, "xx_NO.UTF-8", "xx_NO.ISO-8859-1", true},
      {nullptr, "xx_NO.ISO-8859-1", "xx_NO.UTF-8", false},
      {nullptr, nullptr, "UTF-8", true},
  };
  // The suite's own settings, given back after the cases.
  std::vector<std::pair<const char*, std::optional<std::string>>> kept;
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = std::getenv(name);
    kept.emplace_back(name, value != nullptr ? std::optional<std::string>(value) : std::nullopt);
  }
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
  for (const auto& [name, value] : kept) {
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
}
#endif

}  // namespace
}  // namespace qvn::platform
