#include "account/token_file.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

namespace qvn::account {
namespace {

namespace fs = std::filesystem;

class TokenFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "qvn-token-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    home = pattern;
    paths = tokenPaths(home, '/');
  }
  void TearDown() override { fs::remove_all(home); }

  static std::string contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  static unsigned mode(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    return st.st_mode & 07777;
  }

  std::string home;
  TokenPaths paths;
  platform::StringOutput out;
};

TEST_F(TokenFileTest, SaveThenReadGivesTheSameBytes) {
  const std::string token = std::string("abc\r\n \x01\xC3\xA9", 8);
  ASSERT_TRUE(saveToken(paths, token, out));
  EXPECT_EQ(out.text, "");
  EXPECT_EQ(fs::file_size(paths.tokenPath), token.size());
  EXPECT_EQ(mode(paths.tokenPath), 0700u);
  EXPECT_TRUE(fs::is_directory(paths.dataDir));
  EXPECT_EQ(readToken(paths, out), token);
  EXPECT_EQ(out.text, "");
}

TEST_F(TokenFileTest, SaveCreatesMissingParents) {
  paths = tokenPaths(home + "/deeper/still", '/');
  ASSERT_TRUE(saveToken(paths, "t", out));
  EXPECT_EQ(contents(paths.tokenPath), "t");
}

TEST_F(TokenFileTest, SaveOverALongerOrWiderReadableFileLeavesExactlyTheNewToken) {
  fs::create_directories(paths.dataDir);
  {
    std::ofstream old(paths.tokenPath, std::ios::binary);
    old << "a-much-longer-old-token";
  }
  fs::permissions(paths.tokenPath, fs::perms::all);
  ASSERT_TRUE(saveToken(paths, "new", out));
  EXPECT_EQ(contents(paths.tokenPath), "new");
  EXPECT_EQ(mode(paths.tokenPath), 0700u);
  // Nothing is left behind beside the token.
  EXPECT_EQ(std::distance(fs::directory_iterator(paths.dataDir), fs::directory_iterator()), 1);
}

TEST_F(TokenFileTest, APlainFileWhereTheDirectoryShouldBe) {
  { std::ofstream(paths.dataDir) << "not a directory"; }
  EXPECT_FALSE(saveToken(paths, "tok", out));
  EXPECT_EQ(out.text,
            "Something went wrong while creating the .QuorvaneData directory in your home "
            "directory.");
  EXPECT_TRUE(fs::is_regular_file(paths.dataDir));
}

TEST_F(TokenFileTest, ADirectoryWhereTheTokenFileShouldBe) {
  fs::create_directories(paths.tokenPath);
  EXPECT_FALSE(saveToken(paths, "tok", out));
  EXPECT_EQ(out.text, "Something went wrong while creating the ~/.QuorvaneData/token.tkn file.");
  EXPECT_EQ(std::distance(fs::directory_iterator(paths.dataDir), fs::directory_iterator()), 1);
}

TEST_F(TokenFileTest, ReadFailuresNameTheOperationAndPath) {
  EXPECT_EQ(readToken(paths, out), "");
  EXPECT_EQ(out.text, "open " + paths.tokenPath + ": No such file or directory");
  out.text.clear();
  fs::create_directories(paths.tokenPath);
  EXPECT_EQ(readToken(paths, out), "");
  EXPECT_EQ(out.text, "read " + paths.tokenPath + ": Is a directory");
}

TEST_F(TokenFileTest, AnEmptyFileIsNoTokenAndNoFailure) {
  fs::create_directories(paths.dataDir);
  { std::ofstream(paths.tokenPath) << ""; }
  EXPECT_EQ(readToken(paths, out), "");
  EXPECT_EQ(out.text, "");
  ASSERT_TRUE(saveToken(paths, "fresh", out));
  EXPECT_EQ(contents(paths.tokenPath), "fresh");
}

}  // namespace
}  // namespace qvn::account
