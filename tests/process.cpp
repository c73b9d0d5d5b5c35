#include "process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace qvn::testing {

namespace {

void check(bool ok, const char* what) {
  if (!ok) {
    throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
  }
}

}  // namespace

std::optional<std::string> emulatorFor(const std::string& program) {
  // The ELF header's e_machine, at the same place in 32- and 64-bit files, little-endian on
  // every machine these builds target.
  std::ifstream file(program, std::ios::binary);
  constexpr char kMagic[] = {'\x7f', 'E', 'L', 'F'};
  char header[20] = {};
  if (!file.read(header, sizeof header) || std::memcmp(header, kMagic, sizeof kMagic) != 0) {
    return std::nullopt;
  }
  const unsigned machine =
      static_cast<unsigned char>(header[18]) | (static_cast<unsigned char>(header[19]) << 8U);
  switch (machine) {
    case 183:  // EM_AARCH64
      return "/usr/bin/qemu-aarch64";
    case 40:  // EM_ARM
      return "/usr/bin/qemu-arm";
    default:
      return std::nullopt;
  }
}

std::chrono::milliseconds net(std::chrono::milliseconds base, const std::string& program) {
  double factor = 1;
  if (const char* slowdown = std::getenv("QVN_TEST_SLOWDOWN"); slowdown != nullptr) {
    char* end = nullptr;
    const double given = std::strtod(slowdown, &end);
    if (end != slowdown && given >= 1) {
      factor = given;
    }
  }
  if (emulatorFor(program)) {
    factor *= 5;
  }
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  factor *= 3;
#endif
  return std::chrono::milliseconds(
      static_cast<long long>(static_cast<double>(base.count()) * factor));
}

std::vector<std::string> commandFor(const std::string& program) {
  if (std::optional<std::string> emulator = emulatorFor(program)) {
    return {*emulator, program};
  }
  return {program};
}

namespace {

// The read and write ends that the program's standard output and error go through.
struct Pipes {
  int out[2] = {-1, -1};
  int err[2] = {-1, -1};
};

Pipes openPipes(const Launch& launch) {
  Pipes pipes;
  check(::pipe2(pipes.out, O_CLOEXEC) == 0, "pipe");
  check(::pipe2(pipes.err, O_CLOEXEC) == 0, "pipe");
  if (launch.closeStdout || !launch.stdoutFile.empty()) {
    ::close(pipes.out[0]);
    pipes.out[0] = -1;
  }
  if (launch.nonBlockingStdout) {
    // The flag belongs to the open pipe, which the program shares.
    check(::fcntl(pipes.out[1], F_SETFL, ::fcntl(pipes.out[1], F_GETFL) | O_NONBLOCK) == 0,
          "fcntl");
  }
  if (launch.terminal) {
    // The program writes to the terminal's far side; its output is read from this side.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    check(master >= 0 && ::grantpt(master) == 0 && ::unlockpt(master) == 0, "posix_openpt");
    const int terminal = ::open(::ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
    check(terminal >= 0, "open pty");
    termios raw{};
    check(::tcgetattr(terminal, &raw) == 0, "tcgetattr");
    ::cfmakeraw(&raw);
    check(::tcsetattr(terminal, TCSANOW, &raw) == 0, "tcsetattr");
    ::close(pipes.out[0]);
    ::close(pipes.out[1]);
    pipes.out[0] = master;
    pipes.out[1] = terminal;
  }
  return pipes;
}

// Pointers into `strings`, ended by a null pointer, as exec takes them.
std::vector<char*> pointersTo(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (std::string& text : strings) {
    pointers.push_back(text.data());
  }
  pointers.push_back(nullptr);
  return pointers;
}

// Starts the program with its standard streams on `pipes` and closes the program's ends here.
pid_t spawn(const Launch& launch, Pipes& pipes) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (launch.stdoutFile.empty()) {
    posix_spawn_file_actions_adddup2(&actions, pipes.out[1], 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, launch.stdoutFile.c_str(), O_WRONLY, 0);
  }
  posix_spawn_file_actions_adddup2(&actions, pipes.err[1], 2);
  if (!launch.workDir.empty()) {
    posix_spawn_file_actions_addchdir_np(&actions, launch.workDir.c_str());
  }
  std::vector<std::string> envStrings;
  for (const auto& [key, value] : launch.env) {
    envStrings.push_back(key + "=" + value);
  }
  std::vector<char*> envp = pointersTo(envStrings);
  std::string program = launch.program;
  std::vector<std::string> argStrings = launch.argv;
  if (std::optional<std::string> emulator = emulatorFor(program)) {
    // What binfmt_misc would do, with the program's own argv[0] kept.
    argStrings = {*emulator, "-0", launch.argv.empty() ? program : launch.argv[0], program};
    if (!launch.argv.empty()) {
      argStrings.insert(argStrings.end(), launch.argv.begin() + 1, launch.argv.end());
    }
    program = *emulator;
  }
  std::vector<char*> argv = pointersTo(argStrings);

  // The program starts with the signal dispositions a shell gives it, whatever this process
  // ignores (the stand-in it may host ignores SIGPIPE).
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);

  pid_t pid = -1;
  const int rc =
      ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(pipes.out[1]);
  ::close(pipes.err[1]);
  if (rc != 0) {
    errno = rc;
    check(false, "posix_spawn");
  }
  return pid;
}

// Reads standard error alone until `resume`, so the program meets a full output pipe.
void readErrorsOnly(int errFd, std::chrono::steady_clock::time_point resume, std::string& err) {
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        resume - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      return;
    }
    pollfd fd{errFd, POLLIN, 0};
    if (::poll(&fd, 1, static_cast<int>(left.count())) <= 0) {
      continue;
    }
    char buffer[4096];
    const ssize_t got = ::read(errFd, buffer, sizeof buffer);
    if (got <= 0) {
      return;  // standard error closed: the program is ending or has ended
    }
    err.append(buffer, static_cast<size_t>(got));
  }
}

// Reads every open stream to its end, or kills the program at `deadline` or once `stopWhen`
// answers true.
void readUntilClosed(pid_t pid, const Pipes& pipes, std::chrono::steady_clock::time_point deadline,
                     const std::function<bool()>& stopWhen, ProcessResult& result) {
  struct Stream {
    int fd;
    std::string* sink;
  };
  std::vector<Stream> open;
  if (pipes.out[0] >= 0) {
    open.push_back({pipes.out[0], &result.out});
  }
  open.push_back({pipes.err[0], &result.err});
  while (!open.empty()) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      result.timedOut = true;
      ::kill(pid, SIGKILL);
      break;
    }
    if (stopWhen && stopWhen()) {
      result.stopped = true;
      ::kill(pid, SIGKILL);
      break;
    }
    std::vector<pollfd> fds;
    for (const Stream& s : open) {
      fds.push_back({s.fd, POLLIN, 0});
    }
    const long wait = stopWhen ? std::min<long>(left.count(), 10) : left.count();
    int n = ::poll(fds.data(), fds.size(), static_cast<int>(wait));
    if (n < 0 && errno == EINTR) {
      continue;
    }
    for (size_t i = fds.size(); i-- > 0;) {
      if (fds[i].revents == 0) {
        continue;
      }
      char buffer[65536];
      ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
      if (got > 0) {
        open[i].sink->append(buffer, static_cast<size_t>(got));
      } else {
        ::close(fds[i].fd);
        open.erase(open.begin() + static_cast<std::ptrdiff_t>(i));
      }
    }
  }
  for (const Stream& s : open) {
    ::close(s.fd);
  }
}

}  // namespace

ProcessResult runProcess(const Launch& launch) {
  Pipes pipes = openPipes(launch);
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = spawn(launch, pipes);
  ProcessResult result;
  if (launch.readerDelay.count() > 0 && pipes.out[0] >= 0) {
    readErrorsOnly(pipes.err[0], std::chrono::steady_clock::now() + launch.readerDelay, result.err);
  }
  // The program the run waits on: the one launched, or a board's program that a shell in between
  // starts under qemu-user.
  std::string waitedOn = launch.program;
  for (const std::string& word : launch.argv) {
    if (emulatorFor(word)) {
      waitedOn = word;
    }
  }
  readUntilClosed(pid, pipes, start + net(launch.limit, waitedOn), launch.stopWhen, result);
  int wstatus = 0;
  while (::waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  result.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - start);
  if (WIFEXITED(wstatus)) {
    result.status = WEXITSTATUS(wstatus);
  } else if (WIFSIGNALED(wstatus)) {
    result.signal = WTERMSIG(wstatus);
  }
  return result;
}

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "qvn-test-XXXXXX").string();
  check(::mkdtemp(pattern.data()) != nullptr, "mkdtemp");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ignored);
  std::filesystem::remove_all(path_, ignored);
}

void writeFile(const std::string& path, const std::string& content) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << content;
  if (!file.flush()) {
    throw std::runtime_error("cannot write " + path);
  }
}

std::string readFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream content;
  content << file.rdbuf();
  return content.str();
}

unsigned short unusedPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error("no free port");
  }
  ::close(fd);
  return ntohs(address.sin_port);
}

DeadAddress::DeadAddress(const std::string& ip, unsigned short port) {
  sockaddr_storage address{};
  socklen_t length = 0;
  const bool v6 = ip.find(':') != std::string::npos;
  if (v6) {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&address);
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(port);
    length = sizeof *in6;
    if (::inet_pton(AF_INET6, ip.c_str(), &in6->sin6_addr) != 1) {
      return;
    }
  } else {
    auto* in4 = reinterpret_cast<sockaddr_in*>(&address);
    in4->sin_family = AF_INET;
    in4->sin_port = htons(port);
    length = sizeof *in4;
    if (::inet_pton(AF_INET, ip.c_str(), &in4->sin_addr) != 1) {
      return;
    }
  }
  const int fd = ::socket(address.ss_family, SOCK_STREAM, 0);
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      ::listen(fd, 0) != 0) {
    if (fd >= 0) {
      ::close(fd);
    }
    return;
  }
  listener_ = fd;
  // The queue of a listener with a backlog of 0 holds one connection; two more requests leave
  // no room whatever the system rounds it to.
  for (int i = 0; i < 3; ++i) {
    const int filler = ::socket(address.ss_family, SOCK_STREAM | SOCK_NONBLOCK, 0);
    ::connect(filler, reinterpret_cast<sockaddr*>(&address), length);
    fillers_.push_back(filler);
  }
  // The queue is full once a filler's handshake has completed: waited for, not guessed (the
  // bound is a net; the rest stay unanswered).
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (bool full = false; !full && std::chrono::steady_clock::now() < until;) {
    std::vector<pollfd> fds;
    for (int filler : fillers_) {
      fds.push_back({filler, POLLOUT, 0});
    }
    ::poll(fds.data(), fds.size(), 100);
    for (const pollfd& p : fds) {
      int error = 0;
      socklen_t size = sizeof error;
      full = full || ((p.revents & POLLOUT) != 0 &&
                      ::getsockopt(p.fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0);
    }
  }
}

DeadAddress::~DeadAddress() {
  for (int fd : fillers_) {
    ::close(fd);
  }
  if (listener_ >= 0) {
    ::close(listener_);
  }
}

}  // namespace qvn::testing
