// Runs a program as a user would: its own argument list (argv[0] included), a clean environment,
// standard output and standard error captured separately, and the exit status.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace qvn::testing {

struct ProcessResult {
  std::string out;
  std::string err;
  int status = -1;        // exit status, or -1 when the program did not exit normally
  int signal = 0;         // the signal that ended it, if any
  bool timedOut = false;  // killed because it ran past the limit
  bool stopped = false;   // killed because `stopWhen` said the awaited event had happened
  std::chrono::milliseconds elapsed{0};
};

struct Launch {
  std::string program;            // the file to run
  std::vector<std::string> argv;  // argv[0] first
  std::map<std::string, std::string> env;
  std::string workDir;  // empty: the test's own
  // The net on the whole run, scaled by net() for the program (and for any word of argv that
  // names a board's program, as a shell's command may): the run is killed past it.
  std::chrono::milliseconds limit{std::chrono::seconds(60)};
  bool closeStdout = false;        // hand the program a pipe whose reader has already gone
  std::string stdoutFile;          // send standard output to this file instead (/dev/full, say)
  bool nonBlockingStdout = false;  // a pipe in non-blocking mode, as some callers leave it
  std::chrono::milliseconds readerDelay{0};  // start reading standard output only this late
  bool terminal = false;  // standard output is a pseudo-terminal in raw mode (bytes unchanged)
  // Asked every few milliseconds while the program runs: true kills it, for a test that needs a
  // run only until an event (a pair code issued, say) and not a guess of how long that takes.
  std::function<bool()> stopWhen;
};

// A test's net: how long it gives the program (or anything it waits on) before it calls a run
// stuck, never the measure of what the test checks. Every net a test sets comes from here:
// `base` is what an ordinary machine needs, scaled where what is waited on runs slower by nature
// (`program`, when it is a board's program under qemu-user, five times; anything built with the
// sanitizers, three times) and by QVN_TEST_SLOWDOWN, a factor (1 unless set) that a slow or busy
// machine can raise. Without `program`, the wait is for something that runs natively.
std::chrono::milliseconds net(std::chrono::milliseconds base, const std::string& program = "");

// A program built for another machine (arm64, armhf) runs under qemu-user, with the argv[0]
// it was given, as if binfmt_misc had been set up for it.
ProcessResult runProcess(const Launch& launch);

// The emulator that runs `program` here, when it is built for another machine.
std::optional<std::string> emulatorFor(const std::string& program);
// The words that start `program` from another program (setpriv, a shell): the emulator first
// when it needs one.
std::vector<std::string> commandFor(const std::string& program);

// A fresh directory, removed with everything in it when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

void writeFile(const std::string& path, const std::string& content);
std::string readFile(const std::string& path);

// A loopback TCP port that nothing listens on (one the system just handed out and took back).
unsigned short unusedPort();

// An address on this machine that takes no connection and refuses none, as a broken route or a
// dead node does: a listener on `ip` and `port` whose queue is full, so the system drops every
// further connection request unanswered. `valid()` is false where `ip` cannot be bound.
class DeadAddress {
 public:
  DeadAddress(const std::string& ip, unsigned short port);
  ~DeadAddress();
  DeadAddress(const DeadAddress&) = delete;
  DeadAddress& operator=(const DeadAddress&) = delete;
  bool valid() const { return listener_ >= 0; }

 private:
  int listener_ = -1;
  std::vector<int> fillers_;
};

}  // namespace qvn::testing
