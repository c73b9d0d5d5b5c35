// A fresh directory for a unit test, on any platform, removed with its contents afterwards.
#pragma once

#include <filesystem>
#include <random>
#include <string>

namespace qvn::platform {

class TempDirForTests {
 public:
  TempDirForTests() {
    std::random_device random;
    for (;;) {
      path_ = std::filesystem::temp_directory_path() / ("qvn-test-" + std::to_string(random()));
      if (std::filesystem::create_directory(path_)) {
        return;
      }
    }
  }
  ~TempDirForTests() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDirForTests(const TempDirForTests&) = delete;
  TempDirForTests& operator=(const TempDirForTests&) = delete;
  std::string path() const { return path_.string(); }

 private:
  std::filesystem::path path_;
};

}  // namespace qvn::platform
