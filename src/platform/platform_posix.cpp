#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/platform.h"

namespace qvn::platform {

namespace {

std::string reason(int error) {
  return std::strerror(error);
}

// Writes everything or returns the errno of the failure (0 on success).
int writeAll(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return errno;
    }
    text.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }
  int get() const { return fd_; }
  // Closes now, so the caller can see whether the close itself failed.
  bool close() {
    int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }

 private:
  int fd_;
};

}  // namespace

char separator() {
  return '/';
}

void initProcess() {
  // A reader that goes away (`qvn --help | head -1`) must not kill us: a failed write is
  // reported as EPIPE and ignored like any other failed write.
  ::signal(SIGPIPE, SIG_IGN);
}

std::vector<std::string> arguments(int argc, char** argv) {
  return {argv, argv + argc};
}

std::optional<std::string> getEnv(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) {
    return std::nullopt;
  }
  return std::string(value);
}

std::string userHomeDir() {
  if (auto home = getEnv("HOME"); home && !home->empty()) {
    return *home;
  }
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::string buffer(size > 0 ? static_cast<size_t>(size) : 16384, '\0');
  passwd entry{};
  passwd* result = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &result) == 0 && result &&
      result->pw_dir) {
    return result->pw_dir;
  }
  return "";
}

std::string writeStdout(std::string_view text) {
  int error = writeAll(STDOUT_FILENO, text);
  return error == 0 ? "" : reason(error);
}

void writeStderr(std::string_view text) {
  (void)writeAll(STDERR_FILENO, text);
}

FileRead readWholeFile(const std::string& path) {
  FileRead result;
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    result.error = "open " + path + ": " + reason(errno);
    return result;
  }
  char chunk[4096];
  for (;;) {
    ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      result.error = "read " + path + ": " + reason(errno);
      return result;
    }
    if (n == 0) {
      return result;
    }
    result.content.append(chunk, static_cast<size_t>(n));
  }
}

bool makeDirectories(const std::string& path, unsigned mode) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    return S_ISDIR(st.st_mode);
  }
  // Create the parents first, then this one; a race with another creator is fine.
  size_t slash = path.find_last_of('/');
  if (slash != std::string::npos && slash > 0) {
    if (!makeDirectories(path.substr(0, slash), mode)) {
      return false;
    }
  }
  if (::mkdir(path.c_str(), static_cast<mode_t>(mode)) == 0) {
    return true;
  }
  return errno == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool replaceFile(const std::string& path, std::string_view data, unsigned mode) {
  std::string temp = path + ".XXXXXX";
  // mkstemp creates the file 0600 and exclusively, so nobody else can open it in between.
  Fd fd(::mkstemp(temp.data()));
  if (fd.get() < 0) {
    return false;
  }
  bool ok = ::fchmod(fd.get(), static_cast<mode_t>(mode)) == 0 && writeAll(fd.get(), data) == 0 &&
            ::fsync(fd.get()) == 0;
  ok = fd.close() && ok;
  ok = ok && ::rename(temp.c_str(), path.c_str()) == 0;
  if (!ok) {
    ::unlink(temp.c_str());
  }
  return ok;
}

std::string localTimeStamp() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y/%m/%d %H:%M:%S", &local);
  return text;
}

}  // namespace qvn::platform
