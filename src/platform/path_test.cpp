#include "platform/path.h"

#include <gtest/gtest.h>

#include "account/token_file.h"

namespace qvn::platform {
namespace {

struct CleanCase {
  char separator;
  std::string in;
  std::string out;
};

TEST(CleanPath, BothSeparators) {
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

TEST(TokenPaths, FollowTheSeparatorAndSkipAnEmptyHome) {
  struct {
    std::string home;
    char separator;
    std::string dataDir;
    std::string tokenPath;
  } const rows[] = {
      {"/home/ann", '/', "/home/ann/.QuorvaneData", "/home/ann/.QuorvaneData/token.tkn"},
      {"/home/ann/", '/', "/home/ann/.QuorvaneData", "/home/ann/.QuorvaneData/token.tkn"},
      {"C:\\Users\\Ann", '\\', "C:\\Users\\Ann\\.QuorvaneData",
       "C:\\Users\\Ann\\.QuorvaneData\\token.tkn"},
      {"C:\\Users\\Ann\\", '\\', "C:\\Users\\Ann\\.QuorvaneData",
       "C:\\Users\\Ann\\.QuorvaneData\\token.tkn"},
      {"", '\\', "\\.QuorvaneData", "\\.QuorvaneData\\token.tkn"},
      {"", '/', "/.QuorvaneData", "/.QuorvaneData/token.tkn"},
  };
  for (const auto& row : rows) {
    account::TokenPaths paths = account::tokenPaths(row.home, row.separator);
    EXPECT_EQ(paths.dataDir, row.dataDir) << row.home;
    EXPECT_EQ(paths.tokenPath, row.tokenPath) << row.home;
  }
}

}  // namespace
}  // namespace qvn::platform
