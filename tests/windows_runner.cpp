/*
 * Runs a Windows program from a Linux test through Wine or WSL and returns its output and exit
 * status as a ProcessResult. makeWindowsRunner picks the runner; each turns a WindowsRun into a
 * Launch for runProcess. For a test certificate to be trusted, the Wine runner mounts an extended
 * copy of the certificate store over the host's, while the WSL runner adds a root with certutil
 * and removes it when the Trust object goes. Roots awaiting removal sit in one list that WslTrust
 * and the signal handler share, so an interrupted run takes them out too. The wsl functions at the
 * end build commands and read text without starting anything.
 */
#include "windows_runner.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <stdexcept>

namespace qvn::testing {

namespace fs = std::filesystem;

namespace {

// Wine's own complaints on standard error (a socket it tears down at exit) are not qvn's.
std::string withoutWineNoise(const std::string& err) {
  std::string kept;
  size_t start = 0;
  while (start < err.size()) {
    size_t end = err.find('\n', start);
    // `next` lies past the newline, so a kept line keeps its line end; a last line without one
    // runs to the end of the text.
    size_t next = end == std::string::npos ? err.size() : end + 1;
    std::string_view line(err.data() + start, next - start);
    size_t noise = line.find("wine client error:");
    // Text before the noise stays but the line end goes with the noise, since Wine may break into
    // a line half written: "abcwine client error: x\ndef\n" becomes "abcdef\n".
    kept += noise == std::string_view::npos ? line : line.substr(0, noise);
    start = next;
  }
  return kept;
}

// Windows tools end their lines with "\r\n", which would otherwise become part of a path. Only the
// end is cut; leading spaces stay.
std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
    text.pop_back();
  }
  return text;
}

// Puts a copy of the host's certificate store that also holds `caPem` over /etc/ssl/certs, in
// this process's private mount namespace, where Wine's crypt32 reads the trusted roots.
class WineTrust : public Trust {
 public:
  explicit WineTrust(const std::string& caPem) {
    fs::copy("/etc/ssl/certs", copy_.path() + "/certs",
             fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    const std::string dir = copy_.path() + "/certs";
    std::string bundle = readFile(dir + "/ca-certificates.crt") + caPem;
    // Links were copied as links, so the bundle may still point at the host's own file. Removing
    // it first makes the write create a new file inside the copy.
    fs::remove(dir + "/ca-certificates.crt");
    writeFile(dir + "/ca-certificates.crt", bundle);
    BIO* bio = BIO_new_mem_buf(caPem.data(), static_cast<int>(caPem.size()));
    X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    char hash[16];
    std::snprintf(hash, sizeof hash, "%08lx", X509_subject_name_hash(cert));
    X509_free(cert);
    BIO_free(bio);
    // A hashed certificate directory names each file by subject hash and a counter. The first free
    // number is taken, so a root with the same hash is not overwritten: with .0 present, this one
    // becomes .1.
    int k = 0;
    while (fs::exists(dir + "/" + hash + "." + std::to_string(k))) {
      ++k;
    }
    writeFile(dir + "/" + hash + "." + std::to_string(k), caPem);
    // Needs privateMounts() to have succeeded first, or the mount would show on the whole host. A
    // failure does not throw: mounted() reports it, and trust() turns it into a reason.
    mounted_ = ::mount(dir.c_str(), "/etc/ssl/certs", nullptr, MS_BIND, nullptr) == 0;
  }
  ~WineTrust() override {
    // This body runs before copy_ is destroyed, so the mount is gone before the directory behind
    // it is deleted.
    if (mounted_) {
      ::umount("/etc/ssl/certs");
    }
  }
  bool mounted() const { return mounted_; }

 private:
  TempDir copy_;
  bool mounted_ = false;
};

// Evaluated once per process, so later calls repeat the first answer and no second namespace is
// made. Without root it stops before unshare. The recursive MS_PRIVATE matters because a new
// namespace can inherit shared mounts, through which a bind mount would spread back to the host.
bool privateMounts() {
  static const bool ok = ::geteuid() == 0 && ::unshare(CLONE_NEWNS) == 0 &&
                         ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
  return ok;
}

class WineRunner : public WindowsRunner {
 public:
  explicit WineRunner(RunnerSetup setup) : setup_(std::move(setup)) {}
  std::string name() const override { return "wine"; }
  std::string profileDir() const override {
    return setup_.winePrefix + "/drive_c/users/" + setup_.userName;
  }
  std::string windowsProfile() const override { return "C:\\users\\" + setup_.userName; }
  // Wine's drive Z: is the host's root, so an absolute "/tmp/a" becomes "Z:\tmp\a". This is text
  // work only; the file need not exist.
  std::string windowsPath(const std::string& hostPath) const override {
    std::string path = "Z:" + hostPath;
    std::replace(path.begin(), path.end(), '/', '\\');
    return path;
  }
  ProcessResult run(const WindowsRun& run) override {
    Launch launch = inWine(run.env);
    // No space stands before "&&" because cmd would make it part of the value. An empty profile
    // gives "set USERPROFILE=", which in cmd removes the variable.
    if (run.userProfile) {
      // Wine sets USERPROFILE itself for a program started from the host: cmd.exe sets it.
      std::string line = "set USERPROFILE=" + *run.userProfile + "&& " + setup_.exe;
      for (const std::string& arg : run.args) {
        line += " " + arg;  // plain words only on this path
      }
      launch.argv = {"wine64", "cmd", "/c", line};
    } else {
      launch.argv = {"wine64", setup_.exe};
      launch.argv.insert(launch.argv.end(), run.args.begin(), run.args.end());
    }
    launch.terminal = run.terminal;
    launch.limit = run.limit;
    ProcessResult r = runProcess(launch);
    // Only standard error is filtered; standard output reaches the test byte for byte.
    r.err = withoutWineNoise(r.err);
    return r;
  }
  ProcessResult reg(const std::vector<std::string>& args) override {
    Launch launch = inWine({});
    launch.argv = {"wine64", "reg"};
    launch.argv.insert(launch.argv.end(), args.begin(), args.end());
    return runProcess(launch);
  }
  // On failure returns null with the reason in `why`; on success `why` is left alone. Programs
  // started later see the root because child processes inherit the mount namespace, for as long as
  // the returned object lives.
  std::unique_ptr<Trust> trust(const std::string& caPem, std::string& why) override {
    if (!privateMounts()) {
      why = "needs root for a private mount namespace with the stand-in's authority";
      return nullptr;
    }
    auto trusted = std::make_unique<WineTrust>(caPem);
    if (!trusted->mounted()) {
      why = "the stand-in's authority could not be put where Wine reads the trusted roots";
      return nullptr;
    }
    return trusted;
  }
  std::optional<std::string> lacks(Need) const override { return std::nullopt; }
  std::string runFolder() const override { return setup_.winePrefix + "-authority"; }
  // Each process trusts through a mount namespace of its own.
  bool trustOutlivesProcess() const override { return false; }
  // Nothing to do, and so no failure: a mount in one process's namespace cannot serve the next, so
  // each process calls trust() for itself.
  bool trustForRun(const std::string&, std::string&) override { return true; }
  void untrustForRun(const std::string&) override {}

 private:
  // The caller's variables go in first and the four settings after, so a test cannot point Wine at
  // another prefix. Callers still have to fill argv.
  Launch inWine(std::map<std::string, std::string> env) const {
    Launch launch;
    launch.program = setup_.wine;
    launch.env = std::move(env);
    launch.env["WINEPREFIX"] = setup_.winePrefix;
    launch.env["WINEDEBUG"] = "-all";
    launch.env["HOME"] = "/root";
    launch.env["LANG"] = "C.UTF-8";  // the host side of the command line is UTF-8
    return launch;
  }

  RunnerSetup setup_;
};

// The host's own environment, as a map.
std::map<std::string, std::string> hostEnvironment() {
  std::map<std::string, std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    // Splits at the first '=', so a value may hold more of them: "A=b=c" gives A the value "b=c".
    const size_t equals = text.find('=');
    if (equals != std::string::npos) {
      env[text.substr(0, equals)] = text.substr(equals + 1);
    }
  }
  return env;
}

// `name` found on the host's PATH (WSL puts Windows' own folders there), or `name`.
std::string onPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string_view rest = path != nullptr ? path : "";
  while (!rest.empty()) {
    const size_t colon = rest.find(':');
    const std::string dir(rest.substr(0, colon));
    rest = colon == std::string_view::npos ? "" : rest.substr(colon + 1);
    // Empty PATH entries, which a shell reads as the current directory, are skipped.
    if (!dir.empty() && ::access((dir + "/" + name).c_str(), X_OK) == 0) {
      return dir + "/" + name;
    }
  }
  return name;
}

// The roots this process trusted and has not taken out again, each as certutil's command line,
// ready for a signal handler: fork and exec are all it may call.
struct Pending {
  // `argv` points into the characters of `words`, so `words` must not change once `argv` is
  // filled. The list holds these objects by pointer, so they stay in place as it grows.
  std::vector<std::string> words;
  std::vector<char*> argv;
};
std::mutex pendingMutex;
std::vector<std::unique_ptr<Pending>> pendingRoots;

// Runs one certutil at a time and waits for each, so the roots are gone before the process ends. A
// child whose execv fails leaves through _exit, which skips the parent's exit handlers.
void takeRootsOut() {
  for (const auto& root : pendingRoots) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::execv(root->argv[0], root->argv.data());
      ::_exit(127);
    }
    if (pid > 0) {
      int status = 0;
      ::waitpid(pid, &status, 0);
    }
  }
}

extern "C" void onEndingSignal(int signal) {
  takeRootsOut();
  // Restoring the default action and raising the signal again lets the parent process see a death
  // by that signal, not an ordinary exit. The roots must go first, as nothing runs afterwards.
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

class WslTrust : public Trust {
 public:
  WslTrust(wsl::Command command, Pending* pending)
      : command_(std::move(command)), pending_(pending) {}
  ~WslTrust() override {
    std::lock_guard lock(pendingMutex);
    // The command comes before the erase: erasing frees `words`, and until certutil has finished
    // the root must stay listed for the signal handler.
    command_(pending_->words);
    std::erase_if(pendingRoots, [this](const auto& root) { return root.get() == pending_; });
  }

 private:
  // A copy of the runner's command, which still refers to the runner itself, so this object must
  // not outlive the WslRunner that made it.
  wsl::Command command_;
  Pending* pending_;
};

class WslRunner : public WindowsRunner {
 public:
  explicit WslRunner(RunnerSetup setup) : setup_(std::move(setup)), host_(hostEnvironment()) {
    // The lambda captures `this` and reads host_, which the initializer list has already filled.
    // The rest of the constructor depends on it to call cmd.exe and wslpath.
    command_ = [this](const std::vector<std::string>& argv) {
      Launch launch;
      launch.program = onPath(argv.front());
      launch.argv = argv;
      // Only the environment of this Launch is used, for the WSL variables it takes over from the
      // host.
      launch.env = wsl::launchFor("", {}, "", host_).env;
      return runProcess(launch);
    };
    const std::optional<std::string> temp =
        wsl::temporaryFolder(command_({"cmd.exe", "/c", "echo %TEMP%"}).out);
    if (!temp) {
      throw std::runtime_error("the WSL runner cannot find Windows' %TEMP% through cmd.exe");
    }
    // A folder of the suite's own, never the user's profile: qvn.exe keeps its token there.
    windowsProfile_ = *temp + "\\qvn-suite-" + std::to_string(::getpid());
    // Unlike the profile, this name has no process id: every process of a run must find the same
    // folder.
    windowsRunFolder_ = *temp + "\\qvn-suite-authority";
    profileDir_ = trimmed(command_({"wslpath", "-u", windowsProfile_}).out);
    runFolder_ = trimmed(command_({"wslpath", "-u", windowsRunFolder_}).out);
    if (profileDir_.empty()) {
      throw std::runtime_error("the WSL runner cannot translate " + windowsProfile_);
    }
    fs::create_directories(profileDir_);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
      std::signal(signal, onEndingSignal);
    }
  }
  ~WslRunner() override {
    // A destructor must not throw, so errors from the removal are dropped. The folder shared by
    // the run is left in place.
    std::error_code ignored;
    fs::remove_all(profileDir_, ignored);
  }
  std::string name() const override { return "wsl"; }
  std::string profileDir() const override { return profileDir_; }
  std::string windowsProfile() const override { return windowsProfile_; }
  std::string windowsPath(const std::string& hostPath) const override {
    // Starts wslpath on each call, where the Wine runner only rewrites the text.
    return trimmed(command_({"wslpath", "-w", hostPath}).out);
  }
  ProcessResult run(const WindowsRun& run) override {
    return runProcess(wsl::launchFor(setup_.exe, run, windowsProfile_, host_));
  }
  ProcessResult reg(const std::vector<std::string>& args) override {
    // Read, never changed: the registry is the user's own.
    if (args.empty() || args.front() != "query") {
      // The status stays at its default of -1, so the caller sees a failure although nothing was
      // started.
      ProcessResult refused;
      refused.err = "the WSL runner never changes the user's own registry";
      return refused;
    }
    std::vector<std::string> argv = {"reg.exe"};
    argv.insert(argv.end(), args.begin(), args.end());
    return command_(argv);
  }
  std::unique_ptr<Trust> trust(const std::string& caPem, std::string& why) override {
    // Only the certificate goes to the scratch folder: the authority's key stays in this
    // process, inside the stand-in.
    if (!addRoot(caPem, profileDir_, windowsProfile_, why)) {
      return nullptr;
    }
    auto pending = std::make_unique<Pending>();
    pending->words = wsl::untrustCommand(wsl::serialOf(caPem));
    // execv does not search PATH, so the full path is settled here. It has to precede the loop
    // below, because a new value can move the string's characters.
    pending->words.front() = onPath(pending->words.front());
    for (std::string& word : pending->words) {
      pending->argv.push_back(word.data());
    }
    pending->argv.push_back(nullptr);
    // Moving the unique_ptr into the list changes the owner, not the address, so `raw` stays valid
    // until WslTrust erases the entry.
    Pending* raw = pending.get();
    std::lock_guard lock(pendingMutex);
    pendingRoots.push_back(std::move(pending));
    return std::make_unique<WslTrust>(command_, raw);
  }
  std::string runFolder() const override { return runFolder_; }
  bool trustOutlivesProcess() const override { return true; }
  // This root is not entered in pendingRoots, so no destructor or signal handler removes it. It
  // stays trusted until untrustForRun gets the same certificate.
  bool trustForRun(const std::string& caPem, std::string& why) override {
    fs::create_directories(runFolder_);
    return addRoot(caPem, runFolder_, windowsRunFolder_, why);
  }
  void untrustForRun(const std::string& caPem) override {
    command_(wsl::untrustCommand(wsl::serialOf(caPem)));
  }
  std::optional<std::string> lacks(Need need) const override {
    switch (need) {
      case Need::TestResolver:
        return "names resolve through Windows there, which the Linux test resolver cannot reach";
      case Need::UserSettings:
        return "the case changes Windows settings of the user's own, which the WSL runner never "
               "touches";
      case Need::SecondLoopback:
        return "WSL forwards 127.0.0.1 alone to Windows";
    }
    return std::nullopt;
  }

 private:
  // Trusts `caPem` as a root of the user's through a file in `folder` (a host path, `windows`
  // as Windows names it), which is gone again once certutil has read it. Windows asks the user
  // to confirm a new root of their own.
  bool addRoot(const std::string& caPem, const std::string& folder, const std::string& windows,
               std::string& why) {
    writeFile(folder + "/qvn-sim-authority.cer", caPem);
    const ProcessResult added = command_(wsl::trustCommand(windows + "\\qvn-sim-authority.cer"));
    // Deleted before the status is looked at, so the file goes on failure too.
    fs::remove(folder + "/qvn-sim-authority.cer");
    // A certutil that was killed or ended abnormally has status -1 and fails here as well. Both
    // output streams go into the reason, as the explanation may be on either.
    if (added.status != 0) {
      why = "certutil did not trust the stand-in's authority: " + trimmed(added.out + added.err);
      return false;
    }
    return true;
  }

  RunnerSetup setup_;
  std::map<std::string, std::string> host_;
  wsl::Command command_;
  std::string windowsProfile_;
  std::string profileDir_;
  std::string windowsRunFolder_;
  std::string runFolder_;
};

}  // namespace

// An empty setting means Wine. Names must match exactly, so "WSL" throws. Making the WSL runner
// can itself throw when its folders cannot be found.
std::unique_ptr<WindowsRunner> makeWindowsRunner(const std::string& setting,
                                                 const RunnerSetup& setup) {
  if (setting.empty() || setting == "wine") {
    return std::make_unique<WineRunner>(setup);
  }
  if (setting == "wsl") {
    return std::make_unique<WslRunner>(setup);
  }
  throw std::invalid_argument("QVN_WINDOWS_RUNNER is \"" + setting +
                              "\": it names the runner, wine or wsl");
}

namespace wsl {

// Starts nothing and reads no global state, so the result depends on the arguments alone.
Launch launchFor(const std::string& exe, const WindowsRun& run, const std::string& scratchProfile,
                 const std::map<std::string, std::string>& host) {
  Launch launch;
  launch.program = exe;
  launch.argv = {exe};
  launch.argv.insert(launch.argv.end(), run.args.begin(), run.args.end());
  launch.terminal = run.terminal;
  launch.limit = run.limit;
  launch.env = run.env;
  // Always set, and always crossing: a profile the Windows side filled in would be the user's
  // own, with their token. An empty one is what qvn.exe takes for none.
  launch.env["USERPROFILE"] = run.userProfile.value_or(scratchProfile);
  // WSLENV lists what crosses to the Windows process; /u: from WSL to Windows, as it is.
  std::string crossing;
  // Built before WSLENV and the interop variables are added, so those stay on the Linux side. With
  // HOME and USERPROFILE set the result is "HOME/u:USERPROFILE/u", in the map's sorted order.
  for (const auto& [name, value] : launch.env) {
    crossing += (crossing.empty() ? "" : ":") + name + "/u";
  }
  launch.env["WSLENV"] = crossing;
  // The program gets a clean environment, so what WSL needs to reach Windows is copied from the
  // host; a variable the host lacks is left out.
  for (const char* interop : {"WSL_INTEROP", "WSL_DISTRO_NAME"}) {
    if (auto found = host.find(interop); found != host.end()) {
      launch.env[interop] = found->second;
    }
  }
  return launch;
}

std::optional<std::string> temporaryFolder(const std::string& printed) {
  const std::string folder = trimmed(printed);
  // Accepts "C:\Temp\r\n" as "C:\Temp". When TEMP is unset cmd prints "%TEMP%" unchanged, which
  // has no drive and is refused, as is a network path. The cast is needed because isalpha is
  // undefined for negative values.
  const bool drive = folder.size() >= 3 && std::isalpha(static_cast<unsigned char>(folder[0])) &&
                     folder[1] == ':' && folder[2] == '\\';
  if (!drive || folder.find('%') != std::string::npos) {
    return std::nullopt;
  }
  return folder;
}

// With -user the root goes into the current user's store, not the machine's, so no administrator
// rights are needed.
std::vector<std::string> trustCommand(const std::string& certificateFile) {
  return {"certutil.exe", "-user", "-addstore", "Root", certificateFile};
}

std::vector<std::string> untrustCommand(const std::string& serialHex) {
  return {"certutil.exe", "-user", "-delstore", "Root", serialHex};
}

// Gives the serial number as certutil can look it up: hexadecimal, two digits a byte, no prefix,
// so 10 becomes "0A". Text without a readable certificate gives an empty string.
std::string serialOf(const std::string& pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  if (cert == nullptr) {
    return "";
  }
  // The serial number belongs to `cert`, which therefore has to live until the BIGNUM has been
  // made from it.
  BIGNUM* number = ASN1_INTEGER_to_BN(X509_get_serialNumber(cert), nullptr);
  char* hex = BN_bn2hex(number);
  std::string serial = hex != nullptr ? hex : "";
  OPENSSL_free(hex);
  BN_free(number);
  X509_free(cert);
  return serial;
}

}  // namespace wsl

}  // namespace qvn::testing
