/*
 * Runs cleanPath over one table of inputs and expected results for both separators. The separator
 * is an argument, so the Windows rows run on any system.
 */
#include "platform/path.h"

#include <gtest/gtest.h>

namespace qvn::platform {
namespace {

struct CleanCase {
  char separator;
  std::string in;
  std::string out;
};

TEST(CleanPath, BothSeparators) {
  // With '/' a backslash is an ordinary character and stays in the name; with '\\' both slashes
  // separate elements.
  const CleanCase cases[] = {
      {'/', "", "."},
      {'/', "/", "/"},
      {'/', "a//b/./c/", "a/b/c"},
      {'/', "/a/../../b", "/b"},
      {'/', "a/../..", ".."},
      {'/', "../../x/..", "../.."},
      {'/', "a\\b", "a\\b"},
      {'\\', "", "."},
      {'\\', "C:\\Users\\me\\\\/.QuorvaneData/token.tkn",
       "C:\\Users\\me\\.QuorvaneData\\token.tkn"},
      {'\\', "/.QuorvaneData/token.tkn", "\\.QuorvaneData\\token.tkn"},
      {'\\', "C:/a/./b/../c", "C:\\a\\c"},
      {'\\', "C:\\..\\x", "C:\\x"},
      {'\\', "C:", "C:."},
      {'\\', "\\\\server\\share\\dir\\..\\f", "\\\\server\\share\\f"},
  };
  for (const CleanCase& c : cases) {
    EXPECT_EQ(cleanPath(c.in, c.separator), c.out) << c.separator << " " << c.in;
  }
}

}  // namespace
}  // namespace qvn::platform
