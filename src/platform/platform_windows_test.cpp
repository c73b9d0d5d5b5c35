// The token file's edges on Windows, where only Windows (or Wine) has them: sharing with the
// agent, and links.
#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/platform.h"
#include "platform/temp_dir_for_tests.h"

namespace qvn::platform {
namespace {

namespace fs = std::filesystem;

// The agent may hold the token file open, sharing read, write and delete, as qvn's own read does:
// a save beside it replaces the file all the same.
TEST(WindowsFiles, AReplaceWhileAnotherHoldsTheFileWithFullSharingReplacesIt) {
  TempDirForTests dir;
  const std::string path = dir.path() + "\\token.tkn";
  ASSERT_TRUE(replaceFile(path, "old-token-that-is-longer", 0600));
  const std::wstring wide = fs::path(path).wstring();
  HANDLE holder = ::CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  const bool replaced = replaceFile(path, "new", 0600);
  ::CloseHandle(holder);
  EXPECT_TRUE(replaced);
  const FileRead read = readRegularFile(path, 1024);
  EXPECT_EQ(read.error, "");
  EXPECT_EQ(read.content, "new");
}

// A symbolic link to a file that does not exist yet: the save creates the file the link names,
// as on Linux, and the link stays. (Wine cannot make such a link; the Windows suite makes one
// on the host side.)
TEST(WindowsFiles, AReplaceThroughALinkToNothingYetCreatesWhatItNames) {
  TempDirForTests dir;
  fs::create_directories(dir.path() + "\\store");
  std::error_code error;
  fs::create_symlink(dir.path() + "\\store\\fresh", dir.path() + "\\token.tkn", error);
  if (error) {
    GTEST_SKIP() << "symbolic links cannot be made here: " << error.message();
  }
  ASSERT_TRUE(replaceFile(dir.path() + "\\token.tkn", "made", 0600));
  EXPECT_EQ(readRegularFile(dir.path() + "\\store\\fresh", 1024).content, "made");
  EXPECT_TRUE(fs::is_symlink(dir.path() + "\\token.tkn"));
}

}  // namespace
}  // namespace qvn::platform
#endif
