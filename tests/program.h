// The qvn that the black-box suites run: this build's own, or the build that QVN_TEST_PROGRAM
// names (a cross-built one, which runProcess starts under qemu-user).
#pragma once

#include <cstdlib>
#include <string>

namespace qvn::testing {

inline std::string qvnProgram() {
  const char* other = std::getenv("QVN_TEST_PROGRAM");
  return other != nullptr && *other != '\0' ? other : QVN_BINARY;
}

}  // namespace qvn::testing
