// Starts a Windows program (qvn.exe) for the Windows suite, one way whatever runs it: Wine here,
// or a real Windows through WSL's interop, which runs a `.exe` as a Windows process with its exit
// status and its standard streams. A runner never touches what belongs to the person running
// it: qvn.exe's profile folder, where its token lives, is the runner's own (Wine's prefix, or a
// scratch folder on the Windows side), and a root it trusts for the run is gone when the run
// ends. QVN_WINDOWS_RUNNER (wine, the default, or wsl) chooses, read once when the suite starts.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "process.h"

namespace qvn::testing {

struct WindowsRun {
  std::vector<std::string> args;
  std::map<std::string, std::string> env;  // what qvn.exe is given besides the runner's own
  // When set, qvn.exe's USERPROFILE is this Windows path (empty: unset), not the runner's own.
  std::optional<std::string> userProfile;
  bool terminal = false;  // standard output is a pseudo-terminal: Windows gives qvn.exe a console
  // The net on the whole run (scaled as every net is, process.h)
  std::chrono::milliseconds limit{std::chrono::seconds(60)};
};

// What a case may need that not every runner has; each runner says why it lacks one.
enum class Need {
  TestResolver,    // names resolved as the case lists (LD_PRELOAD into a Linux process)
  UserSettings,    // the user's own Windows settings (the registry's proxy settings), changed
  SecondLoopback,  // an address of this machine besides 127.0.0.1 that Windows reaches
};

// A root trusted for qvn.exe until this goes.
class Trust {
 public:
  virtual ~Trust() = default;
};

class WindowsRunner {
 public:
  virtual ~WindowsRunner() = default;
  virtual std::string name() const = 0;
  // The folder qvn.exe takes for the user's profile when a run names none, as a host path.
  virtual std::string profileDir() const = 0;
  // The same folder as qvn.exe names it.
  virtual std::string windowsProfile() const = 0;
  // A host path as Windows names it.
  virtual std::string windowsPath(const std::string& hostPath) const = 0;
  virtual ProcessResult run(const WindowsRun& run) = 0;
  // reg.exe with `args`, where the runner has its own registry.
  virtual ProcessResult reg(const std::vector<std::string>& args) = 0;
  // Trusts `caPem` as a root for qvn.exe until the returned object goes (and at the latest when
  // this process ends); null, with `why` set, where it cannot.
  virtual std::unique_ptr<Trust> trust(const std::string& caPem, std::string& why) = 0;
  // Where the authority of a whole run is kept between the processes of the run (its certificate
  // and its key, readable by this user alone), as a host path: a scratch folder of the runner's.
  virtual std::string runFolder() const = 0;
  // Whether a root trusted by one process stays trusted for the next (a store of the user's), so
  // that a run trusts its authority once, and takes it out once, in processes of their own.
  virtual bool trustOutlivesProcess() const = 0;
  // Trusts `caPem` for the rest of the run, and takes it out again; only where trust outlives
  // the process. Whether it could.
  virtual bool trustForRun(const std::string& caPem, std::string& why) = 0;
  virtual void untrustForRun(const std::string& caPem) = 0;
  // Why a case that needs `need` cannot run here, or nullopt when it can.
  virtual std::optional<std::string> lacks(Need need) const = 0;
};

// Where the runners find what they start.
struct RunnerSetup {
  std::string exe;         // qvn.exe, as a host path
  std::string wine;        // wine64 (the Wine runner)
  std::string winePrefix;  // the suite's own prefix (the Wine runner), and its run folder beside it
  std::string userName;    // the host user, whose profile the prefix holds (the Wine runner)
};

// The runner QVN_WINDOWS_RUNNER names ("" is wine); throws on a name that is neither.
std::unique_ptr<WindowsRunner> makeWindowsRunner(const std::string& setting,
                                                 const RunnerSetup& setup);

// The WSL runner's parts that need no Windows, apart so they are tested where Windows is not.
namespace wsl {

// What a command of the runner's prints, for a command line; the real one runs it.
using Command = std::function<ProcessResult(const std::vector<std::string>& argv)>;

// The launch of `exe` for `run`: its own arguments, the environment `run` gives, USERPROFILE
// the scratch profile (`scratchProfile`, a Windows path) unless `run` names its own, and WSLENV
// naming every one of them, so that each reaches the Windows process as it is (no path
// translation: the values are Windows' already). Of `host`, only what WSL's interop itself
// needs to start a Windows program is kept.
Launch launchFor(const std::string& exe, const WindowsRun& run, const std::string& scratchProfile,
                 const std::map<std::string, std::string>& host);

// The Windows temporary folder `cmd.exe /c echo %TEMP%` printed, without its line end; nullopt
// when the output is not a Windows path (the variable was not set, and cmd echoes its name).
std::optional<std::string> temporaryFolder(const std::string& printed);

// The words of certutil that trust `certificateFile` (a Windows path) as a root of the current
// user, and that take the root with serial `serialHex` out again.
std::vector<std::string> trustCommand(const std::string& certificateFile);
std::vector<std::string> untrustCommand(const std::string& serialHex);

// The serial number of the certificate in `pem`, in hexadecimal as certutil takes it.
std::string serialOf(const std::string& pem);

}  // namespace wsl

}  // namespace qvn::testing
