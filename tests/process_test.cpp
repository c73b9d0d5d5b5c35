// The suite's one rule for its nets: a base scaled for a board's program under qemu-user, for
// the sanitizer build, and by QVN_TEST_SLOWDOWN.
#include "process.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace qvn::testing {
namespace {

using std::chrono::milliseconds;

// An ELF header of a program for `machine` (183 arm64, 40 armhf, 62 x86-64), and nothing else.
std::string elfFor(unsigned machine) {
  std::string header(64, '\0');
  header.replace(0, 4,
                 "\x7f"
                 "ELF");
  header[18] = static_cast<char>(machine & 0xFF);
  header[19] = static_cast<char>(machine >> 8);
  return header;
}

TEST(Net, ScaledForTheBoardsTheSanitizersAndTheSlowdown) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  const double built = 3;
#else
  const double built = 1;
#endif
  TempDir dir;
  writeFile(dir.file("arm64"), elfFor(183));
  writeFile(dir.file("armhf"), elfFor(40));
  writeFile(dir.file("native"), elfFor(62));
  struct {
    const char* slowdown;  // null: unset
    std::string program;
    double factor;
  } const cases[] = {
      {nullptr, "", 1},
      {nullptr, dir.file("native"), 1},
      {nullptr, dir.file("arm64"), 5},
      {nullptr, dir.file("armhf"), 5},
      {"2.5", "", 2.5},
      {"2.5", dir.file("arm64"), 12.5},
      {"0.5", "", 1},  // a machine is never taken for faster than an ordinary one
      {"fast", "", 1},
  };
  const char* before = std::getenv("QVN_TEST_SLOWDOWN");
  const std::string kept = before != nullptr ? before : "";
  for (const auto& c : cases) {
    if (c.slowdown != nullptr) {
      ::setenv("QVN_TEST_SLOWDOWN", c.slowdown, 1);
    } else {
      ::unsetenv("QVN_TEST_SLOWDOWN");
    }
    EXPECT_EQ(net(milliseconds(1000), c.program),
              milliseconds(static_cast<long long>(1000 * c.factor * built)))
        << (c.slowdown ? c.slowdown : "-") << " " << c.program;
  }
  if (before != nullptr) {
    ::setenv("QVN_TEST_SLOWDOWN", kept.c_str(), 1);
  } else {
    ::unsetenv("QVN_TEST_SLOWDOWN");
  }
}

}  // namespace
}  // namespace qvn::testing
