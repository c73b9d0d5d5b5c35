#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/platform.h"
#include "text/ascii.h"

// On 32-bit boards too: a file's size and the clock must not wrap (the build asks for 64 bits).
static_assert(sizeof(off_t) == 8 && sizeof(std::time_t) == 8);

namespace qvn::platform {

namespace {

std::string reason(int error) {
  return std::strerror(error);
}

// Worded like the system's own reasons, which have none for this.
constexpr const char* kNotRegular = "Not a regular file";

// Writes everything or returns the errno of the failure (0 on success). A descriptor left in
// non-blocking mode by whoever set up the pipe refuses a write while the pipe is full: that is
// a wait for the reader, not a failure.
int writeAll(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        pollfd ready{fd, POLLOUT, 0};
        if (::poll(&ready, 1, -1) < 0 && errno != EINTR) {
          return errno;
        }
        continue;  // ready, or the reader went away: the next write says which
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

std::optional<size_t> firstArgumentThatIsNotText() {
  return std::nullopt;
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

std::string noHomeDirCause() {
  return "HOME is not set, and the password database names no home directory for this user";
}

std::string writeStdout(std::string_view text) {
  int error = writeAll(STDOUT_FILENO, text);
  return error == 0 ? "" : reason(error);
}

bool localeIsUtf8() {
  // Asked of a locale object of its own: the process's own locale stays "C", which every other
  // part of qvn relies on.
  if (locale_t locale = ::newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(nullptr))) {
    const std::string codeset = ::nl_langinfo_l(CODESET, locale);
    ::freelocale(locale);
    return codeset == "UTF-8";
  }
  // A locale the system does not have: its name says what the terminal was set up for.
  std::string name;
  for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value != nullptr && *value != '\0') {
      name = value;
      break;
    }
  }
  return localeNameIsUtf8(name);
}

bool stdoutIsTerminal() {
  return ::isatty(STDOUT_FILENO) == 1;
}

void writeStderr(std::string_view text) {
  (void)writeAll(STDERR_FILENO, text);
}

FileRead readRegularFile(const std::string& path, size_t maxBytes) {
  FileRead result;
  // O_NONBLOCK: a FIFO opens at once instead of waiting for a writer; it is refused below.
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (fd.get() < 0) {
    result.error = "open " + path + ": " + reason(errno);
    return result;
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) {
    result.error = "read " + path + ": " + reason(errno);
    return result;
  }
  if (!S_ISREG(st.st_mode)) {
    result.error = "read " + path + ": " + (S_ISDIR(st.st_mode) ? reason(EISDIR) : kNotRegular);
    return result;
  }
  if (static_cast<unsigned long long>(st.st_size) > maxBytes) {
    result.error = "read " + path + ": " + reason(EFBIG);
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
    if (result.content.size() > maxBytes) {  // it grew while we read
      result.content.clear();
      result.error = "read " + path + ": " + reason(EFBIG);
      return result;
    }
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

namespace {

// Where `path` leads once every symbolic link on its last element is followed; `path` itself
// when it is not a link. A link to nowhere leads to the file a save would create.
std::string followLinks(std::string path) {
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
      return path;
    }
    std::string target(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
    const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
    if (n < 0 || static_cast<size_t>(n) >= target.size()) {
      return path;  // changed under us: save over the link as a plain file would
    }
    target.resize(static_cast<size_t>(n));
    const size_t slash = path.find_last_of('/');
    path = target.front() == '/' || slash == std::string::npos ? target
                                                               : path.substr(0, slash + 1) + target;
  }
  return path;
}

// The save as a plain open-truncate-write does it: the fallback where no temporary file can be
// made beside the target.
bool writeInPlace(const std::string& path, std::string_view data, unsigned mode) {
  // The open itself refuses what is not a regular file: no link the caller did not follow, no
  // wait for a pipe's reader (O_NONBLOCK opens or fails at once), and the file it opened is
  // checked before anything is cut or written.
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY,
               static_cast<mode_t>(mode)));
  if (fd.get() < 0) {
    return false;
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return false;
  }
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0 ||
      ::ftruncate(fd.get(), 0) != 0) {
    return false;
  }
  bool ok = writeAll(fd.get(), data) == 0 && ::fsync(fd.get()) == 0;
  return fd.close() && ok;
}

// Holds back every catchable signal whose default is to end the run (Ctrl+C, a terminal that
// closes, kill, a timer or a user signal a parent sends) while it lives: they are delivered when
// it goes, so a temporary file that holds a secret is renamed or removed before any of them can
// end the run. Nothing done while it lives may wait on the outside world. And a file-size limit
// (`ulimit -f`) reached by the save's own write does not end the run: the write fails with
// EFBIG, and the save says so and leaves nothing behind; outside the save, the limit ends a run
// as the kernel means it to.
class HeldSignals {
 public:
  HeldSignals() {
    sigset_t held;
    ::sigemptyset(&held);
    for (const int signal : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM,
                             SIGPROF, SIGXCPU}) {
      ::sigaddset(&held, signal);
    }
    // Linux's own, which other systems may lack.
#ifdef SIGPOLL
    ::sigaddset(&held, SIGPOLL);
#endif
#ifdef SIGPWR
    ::sigaddset(&held, SIGPWR);
#endif
#ifdef SIGSTKFLT
    ::sigaddset(&held, SIGSTKFLT);
#endif
#ifdef SIGRTMIN
    for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) {
      ::sigaddset(&held, signal);
    }
#endif
    ::sigprocmask(SIG_BLOCK, &held, &before_);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ::sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGXFSZ, &ignore, &fileSize_);
  }
  ~HeldSignals() {
    ::sigaction(SIGXFSZ, &fileSize_, nullptr);
    ::sigprocmask(SIG_SETMASK, &before_, nullptr);
  }
  HeldSignals(const HeldSignals&) = delete;
  HeldSignals& operator=(const HeldSignals&) = delete;

 private:
  sigset_t before_{};
  struct sigaction fileSize_ {};
};

}  // namespace

bool replaceFile(const std::string& path, std::string_view data, unsigned mode) {
  const std::string target = followLinks(path);
  // Only a regular file, or nothing yet, is replaced: a device, a pipe or a directory there is
  // not a token file, and a save must neither write into it nor put a file in its place.
  struct stat st {};
  if (::lstat(target.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    return false;
  }
  const HeldSignals held;
  std::string temp = target + ".XXXXXX";
  // mkstemp creates the file 0600 and exclusively, so nobody else can open it in between.
  Fd fd(::mkstemp(temp.data()));
  if (fd.get() < 0) {
    return writeInPlace(target, data, mode);
  }
  bool written = ::fchmod(fd.get(), static_cast<mode_t>(mode)) == 0 &&
                 writeAll(fd.get(), data) == 0 && ::fsync(fd.get()) == 0;
  written = fd.close() && written;
  if (written && ::rename(temp.c_str(), target.c_str()) == 0) {
    return true;
  }
  ::unlink(temp.c_str());
  // The bytes could be written, so the disk is fine; only the rename was refused.
  return written && writeInPlace(target, data, mode);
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
