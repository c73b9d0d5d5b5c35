// Loaded into qvn with LD_PRELOAD, the save met at the moments a test cannot time:
// - QVN_TEST_RAISE_IN_FSYNC names a signal that every fsync raises first, at the one moment a
//   file holding the token exists under a name of its own;
// - QVN_TEST_FIFO_FOR_MKSTEMP set, mkstemp puts a FIFO where the file it was to sit beside is
//   (what a swap between the save's check and its open does) and fails, so the save writes in
//   place, onto the FIFO.
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <string>

namespace {

using Mkstemp = int (*)(char*);

int swapThenFail(char* pattern, const char* name) {
  if (std::getenv("QVN_TEST_FIFO_FOR_MKSTEMP") == nullptr) {
    static const auto system = reinterpret_cast<Mkstemp>(dlsym(RTLD_NEXT, name));
    return system(pattern);
  }
  std::string target(pattern);
  target.resize(target.size() - 7);  // ".XXXXXX"
  ::unlink(target.c_str());
  ::mkfifo(target.c_str(), 0600);
  errno = EACCES;
  return -1;
}

}  // namespace

extern "C" int mkstemp(char* pattern) {
  return swapThenFail(pattern, "mkstemp");
}

extern "C" int mkstemp64(char* pattern) {
  return swapThenFail(pattern, "mkstemp64");
}

extern "C" int fsync(int fd) {
  using Fsync = int (*)(int);
  static const auto system = reinterpret_cast<Fsync>(dlsym(RTLD_NEXT, "fsync"));
  if (const char* signal = std::getenv("QVN_TEST_RAISE_IN_FSYNC"); signal != nullptr) {
    std::raise(std::atoi(signal));
  }
  return system(fd);
}
