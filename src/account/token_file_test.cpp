/*
 * Checks saving, reading and path building against files in a temporary home directory. The
 * fixture derives the paths before each test and collects messages in a string, so a test can
 * compare the result, the text written and the state on disk. Tests that provoke several messages
 * clear the string in between, so each comparison sees one call's output. Cases that need links,
 * FIFOs or resource limits are built only off Windows.
 */
#include "account/token_file.h"

#include <filesystem>
#include <fstream>
#include <functional>

#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "platform/temp_dir_for_tests.h"

namespace qvn::account {
namespace {

namespace fs = std::filesystem;

class TokenFileTest : public ::testing::Test {
 protected:
  void SetUp() override { paths = tokenPaths(home, platform::separator()); }

  // Reads without going through readToken, so a save is checked on its own. A file that cannot be
  // opened yields an empty string, so a match with non-empty text also proves the file exists.
  static std::string contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  // The permission bits; on Windows only "owner may write" means anything.
  static unsigned mode(const std::string& path) {
    // status() follows links, so for a linked token this is the target's mode. The mask keeps the
    // setuid, setgid and sticky bits too, so a stray one fails the comparison with 0700.
    auto perms = static_cast<unsigned>(fs::status(path).permissions()) & 07777;
#ifdef _WIN32
    return perms & 0200;
#else
    return perms;
#endif
  }
#ifdef _WIN32
  static constexpr unsigned kOwnerOnly = 0200;
#else
  static constexpr unsigned kOwnerOnly = 0700;
#endif

  // Has to stay above `home`, whose initializer calls dir.path(): members are initialized in the
  // order they are declared.
  platform::TempDirForTests dir;
  std::string home = dir.path();
  TokenPaths paths;
  platform::StringOutput out;
};

TEST_F(TokenFileTest, SaveThenReadGivesTheSameBytes) {
  const std::string token = std::string("abc\r\n \x01\xC3\xA9", 8);
  ASSERT_TRUE(saveToken(paths, token, out));
  EXPECT_EQ(out.text, "");
  // The size on disk is checked apart from readToken, because a newline translation made on
  // writing and undone on reading would pass the round trip.
  EXPECT_EQ(fs::file_size(paths.tokenPath), token.size());
  EXPECT_EQ(mode(paths.tokenPath), kOwnerOnly);
  EXPECT_TRUE(fs::is_directory(paths.dataDir));
  EXPECT_EQ(readToken(paths, out), token);
  EXPECT_EQ(out.text, "");
}

TEST_F(TokenFileTest, SaveCreatesMissingParents) {
  // Three levels are missing here: `deeper`, `still` and the data directory itself.
  paths = tokenPaths(home + "/deeper/still", platform::separator());
  ASSERT_TRUE(saveToken(paths, "t", out));
  EXPECT_EQ(contents(paths.tokenPath), "t");
}

TEST_F(TokenFileTest, SaveOverALongerOrWiderReadableFileLeavesExactlyTheNewToken) {
  fs::create_directories(paths.dataDir);
  {
    // Holds 23 bytes against the 3 of "new", so an overwrite without truncation would leave 20 old
    // bytes behind it. The enclosing block closes the stream before the save runs.
    std::ofstream old(paths.tokenPath, std::ios::binary);
    old << "a-much-longer-old-token";
  }
  // Opened up to 0777, so a save that kept the existing file's mode would fail the check below.
  fs::permissions(paths.tokenPath, fs::perms::all);
  ASSERT_TRUE(saveToken(paths, "new", out));
  EXPECT_EQ(contents(paths.tokenPath), "new");
  EXPECT_EQ(mode(paths.tokenPath), kOwnerOnly);
  // Nothing is left behind beside the token.
  EXPECT_EQ(std::distance(fs::directory_iterator(paths.dataDir), fs::directory_iterator()), 1);
}

TEST_F(TokenFileTest, APlainFileWhereTheDirectoryShouldBe) {
  { std::ofstream(paths.dataDir) << "not a directory"; }
  EXPECT_FALSE(saveToken(paths, "tok", out));
  // Full equality also shows that the save stopped at the directory step, without adding the token
  // file message.
  EXPECT_EQ(out.text,
            "Something went wrong while creating the .QuorvaneData directory in your home "
            "directory.");
  EXPECT_TRUE(fs::is_regular_file(paths.dataDir));
}

TEST_F(TokenFileTest, ADirectoryWhereTheTokenFileShouldBe) {
  // Creates the data directory as the parent, so the first step of the save succeeds and the
  // failure comes from replacing the file.
  fs::create_directories(paths.tokenPath);
  EXPECT_FALSE(saveToken(paths, "tok", out));
  EXPECT_EQ(out.text, "Something went wrong while creating the ~/.QuorvaneData/token.tkn file.");
  // The single entry is the blocking directory itself, so the failed save left no extra file
  // beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(paths.dataDir), fs::directory_iterator()), 1);
}

TEST_F(TokenFileTest, ReadFailuresNameTheOperationAndPath) {
  EXPECT_EQ(readToken(paths, out), "");
#ifdef _WIN32
  // The reason is the system's own wording.
  EXPECT_EQ(out.text.rfind("open " + paths.tokenPath + ": ", 0), 0u) << out.text;
  // The prefix alone would satisfy the search above; the greater length proves that a reason
  // follows it.
  EXPECT_GT(out.text.size(), ("open " + paths.tokenPath + ": ").size());
#else
  EXPECT_EQ(out.text, "open " + paths.tokenPath + ": No such file or directory");
  out.text.clear();
  // POSIX lets a directory be opened for reading but not read as a file, so the reported operation
  // changes from "open" to "read".
  fs::create_directories(paths.tokenPath);
  EXPECT_EQ(readToken(paths, out), "");
  EXPECT_EQ(out.text, "read " + paths.tokenPath + ": Is a directory");
#endif
}

TEST_F(TokenFileTest, AnEmptyFileIsNoTokenAndNoFailure) {
  fs::create_directories(paths.dataDir);
  { std::ofstream(paths.tokenPath) << ""; }
  EXPECT_EQ(readToken(paths, out), "");
  EXPECT_EQ(out.text, "");
  ASSERT_TRUE(saveToken(paths, "fresh", out));
  EXPECT_EQ(contents(paths.tokenPath), "fresh");
}

TEST_F(TokenFileTest, OnlyARegularFileOfTokenSizeIsRead) {
  fs::create_directories(paths.dataDir);
  // Written out as 65536 bytes instead of using kMaxTokenBytes, so changing that constant alone
  // makes a boundary case fail: 65536 bytes must be returned whole, 65537 refused with nothing
  // returned.
  const std::string limit(size_t{64} << 10, 'k');
  struct {
    const char* kind;
    // An ASSERT_ macro returns from the function it stands in, so a failure inside one of these
    // ends the lambda, not the test.
    std::function<void()> make;
    std::string token;
    std::string failure;  // after "read <path>: "; empty for none
  } const cases[] = {
      {"64 KiB", [&] { std::ofstream(paths.tokenPath, std::ios::binary) << limit; }, limit, ""},
      {"a byte more", [&] { std::ofstream(paths.tokenPath, std::ios::binary) << limit << 'k'; }, "",
       "File too large"},
#ifndef _WIN32
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(paths.tokenPath.c_str(), 0600), 0); }, "",
       "Not a regular file"},
      {"a link to /dev/zero", [&] { fs::create_symlink("/dev/zero", paths.tokenPath); }, "",
       "Not a regular file"},
      // A regular file whose size says 0 and that reads megabytes: the cap holds on what is
      // read, not on what stat says.
      {"a link to /proc/kallsyms", [&] { fs::create_symlink("/proc/kallsyms", paths.tokenPath); },
       "", "File too large"},
      {"a link to a token",
       [&] {
         std::ofstream(home + "/elsewhere", std::ios::binary) << "linked";
         fs::create_symlink(home + "/elsewhere", paths.tokenPath);
       },
       "linked", ""},
#endif
  };
#ifndef _WIN32
  // The fixture that shows the cap on what stat does not say: a size of 0 and megabytes to read.
  ASSERT_EQ(fs::file_size("/proc/kallsyms"), 0u);
  ASSERT_GT(contents("/proc/kallsyms").size(), limit.size());
#endif
  for (const auto& c : cases) {
    // Removes a link itself, not the file it leads to, and is no error when nothing is there, as
    // on the first pass.
    fs::remove(paths.tokenPath);
    c.make();
    out.text.clear();
    // The FIFO has no writer, so a plain blocking open would hang here; the case passes only if
    // the read gives up without waiting.
    EXPECT_EQ(readToken(paths, out), c.token) << c.kind;
    EXPECT_EQ(out.text, c.failure.empty() ? "" : "read " + paths.tokenPath + ": " + c.failure)
        << c.kind;
  }
}

#ifndef _WIN32
// A save over a token replaces the file whole: a reader that holds the old file keeps reading
// the old bytes, and a save that fails part-way (here a file-size limit, which binds root too)
// leaves the old token as it was, where a rewrite in place would leave it cut or mixed.
TEST_F(TokenFileTest, ASaveOverATokenReplacesItWhole) {
  fs::create_directories(paths.dataDir);
  ASSERT_TRUE(saveToken(paths, "old-token", out));
  // Opened before the next save, the descriptor stays bound to the old file even after the name
  // leads to a new one.
  const int reader = ::open(paths.tokenPath.c_str(), O_RDONLY);
  ASSERT_GE(reader, 0);
  ASSERT_TRUE(saveToken(paths, "NEW", out));
  // Zero-filled and longer than the 9 bytes read, which leaves a terminator for the string
  // comparison.
  char held[16] = {};
  EXPECT_EQ(::pread(reader, held, sizeof held, 0), 9);
  EXPECT_EQ(std::string(held), "old-token");
  ::close(reader);
  EXPECT_EQ(contents(paths.tokenPath), "NEW");

  ASSERT_TRUE(saveToken(paths, "old-token", out));
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
  // Writing past the limit raises SIGXFSZ, which ends the process by default; with it ignored, the
  // write fails with an error that saveToken can report.
  void (*const previous)(int) = ::signal(SIGXFSZ, SIG_IGN);
  rlimit small = before;
  // Only the soft limit drops, because an unprivileged process cannot raise a lowered hard limit
  // again. Four bytes cannot hold the 29-byte token.
  small.rlim_cur = 4;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // The result is kept and checked only after the limit and the signal handler are restored, since
  // both apply to the whole process.
  const bool saved = saveToken(paths, "a-new-token-that-does-not-fit", out);
  ::setrlimit(RLIMIT_FSIZE, &before);
  ::signal(SIGXFSZ, previous);
  EXPECT_FALSE(saved);
  EXPECT_EQ(out.text, "Something went wrong while creating the ~/.QuorvaneData/token.tkn file.");
  EXPECT_EQ(contents(paths.tokenPath), "old-token");
  EXPECT_EQ(std::distance(fs::directory_iterator(paths.dataDir), fs::directory_iterator()), 1);
}

TEST_F(TokenFileTest, ASaveThroughALinkReplacesWhatItLeadsTo) {
  fs::create_directories(paths.dataDir);
  fs::create_directories(home + "/store");
  struct {
    const char* kind;
    std::string linkTarget;  // as written in the link
    std::string file;        // where the token must land
  } const cases[] = {
      {"absolute", home + "/store/abs", home + "/store/abs"},
      {"relative", "../store/rel", home + "/store/rel"},
      {"to a link", "hop", home + "/store/final"},
  };
  // The third case crosses two links: the token path names `hop`, looked up in the link's own
  // directory, and `hop` leads to store/final.
  fs::create_symlink(home + "/store/final", paths.dataDir + "/hop");
  for (const auto& c : cases) {
    fs::remove(paths.tokenPath);
    fs::create_symlink(c.linkTarget, paths.tokenPath);
    { std::ofstream(c.file, std::ios::binary) << "old-token-that-is-longer"; }
    ASSERT_TRUE(saveToken(paths, "new", out)) << c.kind;
    // Replacing the link's own path would turn it into a plain file and leave the old token in the
    // target.
    EXPECT_TRUE(fs::is_symlink(paths.tokenPath)) << c.kind;
    EXPECT_EQ(contents(c.file), "new") << c.kind;
    EXPECT_EQ(mode(c.file), kOwnerOnly) << c.kind;
    EXPECT_EQ(readToken(paths, out), "new") << c.kind;
  }
  // A link to nowhere yet: the save creates what it names.
  fs::remove(paths.tokenPath);
  fs::create_symlink("../store/fresh", paths.tokenPath);
  ASSERT_TRUE(saveToken(paths, "made", out));
  EXPECT_EQ(contents(home + "/store/fresh"), "made");
  EXPECT_EQ(out.text, "");
}
#endif

TEST(TokenPaths, FollowTheSeparatorAndSkipAnEmptyHome) {
  // The suffixes are joined with forward slashes in tokenPaths, so the backslash rows show them
  // converted. A trailing separator on the home directory is not doubled, and an empty home keeps
  // the leading separator.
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
    TokenPaths paths = tokenPaths(row.home, row.separator);
    EXPECT_EQ(paths.dataDir, row.dataDir) << row.home;
    EXPECT_EQ(paths.tokenPath, row.tokenPath) << row.home;
  }
}

}  // namespace
}  // namespace qvn::account
