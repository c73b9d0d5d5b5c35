// qvn-sim: a Quorvane stand-in with a demo account on this machine. qvn reaches it exactly as it
// reaches the real service, through HTTPS_PROXY and a trusted certificate authority.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>

#include "demo_service.h"

namespace {

// Printed to standard output for --help, and to standard error after the message for an unknown
// argument or a missing value. A value that is present but malformed gets a one-line message
// without it. The option names are repeated by hand in parseArguments, so a new option has to be
// added in both places.
const char* const kUsage =
    "usage: qvn-sim [--account FILE] [--listen ADDRESS] [--port N] [--state-dir DIR]\n"
    "               [--auto-pair SECONDS] [--proxy-credentials USER:PASSWORD] [--ntlm-proxy]\n"
    "       qvn-sim --version\n"
    "\n"
    "Starts a local stand-in for the Quorvane service with a demo account, and prints the two\n"
    "settings that point qvn at it. Runs until interrupted.\n"
    "\n"
    "  --account FILE       the demo account (JSON); the built-in one when not given\n"
    "  --listen ADDRESS     the IPv4 address to listen on (default: 127.0.0.1, this machine\n"
    "                       alone; any other lets the machines that reach it use the account)\n"
    "  --port N             the port for the proxy and the account page (default: any free one)\n"
    "  --state-dir DIR      where ca.pem is written (default: a new temporary directory)\n"
    "  --auto-pair SECONDS  enter each pair code by itself this long after it was issued\n"
    "  --proxy-credentials USER:PASSWORD\n"
    "                       the proxy asks for these (Basic) before it opens a tunnel\n"
    "  --ntlm-proxy         the proxy asks for an NTLM logon instead, and takes any one that\n"
    "                       runs over one connection (a Windows logon, say)\n"
    "  --version            print the version and exit\n";

// The command line as parsed, with the defaults that hold when an option is absent. An empty
// account or stateDir means "not given", so passing an empty string selects the built-in account
// or a temporary directory.
struct Arguments {
  std::string account;
  std::string listen = "127.0.0.1";
  std::string proxyCredentials;
  bool ntlmProxy = false;
  // Held to 0..65535 by parseArguments, which is what makes the narrowing to uint16_t in main
  // lossless. Giving --port 0 is the same as leaving it out.
  unsigned long port = 0;
  std::string stateDir;
  // Negative means no automatic pairing. Zero can't serve for that, because --auto-pair 0 is a
  // valid request to pair without delay.
  double autoPair = -1;
};

// Inclusive: 86400 is accepted, 86401 refused. The error message prints the same constant.
constexpr double kMaxAutoPairSeconds = 86400;

// Takes the text only if strtod consumes it to the last character, so "80x" and the empty string
// fail. The errno test rejects values out of a double's range such as 1e999, which is why errno is
// cleared first, and isfinite rejects "inf" and "nan", which strtod accepts as words. Fractions
// pass, so a caller that needs a whole number must check for it. The value is written even when
// the result is false.
bool parseNumber(const std::string& text, double& value) {
  char* end = nullptr;
  errno = 0;
  value = std::strtod(text.c_str(), &end);
  return !text.empty() && end == text.c_str() + text.size() && errno == 0 && std::isfinite(value) &&
         value >= 0;
}

// Inside single quotes a POSIX shell treats every character literally but has no escape for the
// quote itself. Each one therefore closes the string, adds an escaped quote and reopens it: it's
// becomes 'it'\''s'.
std::string shellQuoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  }
  return out + "'";
}

// PowerShell's single-quoted strings escape a quote by doubling it, so it's becomes 'it''s'. The
// shell form above would not parse there.
std::string powershellQuoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    out += c == '\'' ? std::string("''") : std::string(1, c);
  }
  return out + "'";
}

// Reads the command line into `args`. Returns the exit status when the run ends here (a page, a
// version, a usage error), or nullopt to go on.
std::optional<int> parseArguments(int argc, char** argv, Arguments& args) {
  // Arguments are handled left to right and the first one that ends the run decides: "--port x
  // --help" reports the bad port and returns 2. A repeated option keeps its last value.
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    double number = 0;
    if (arg == "--help" || arg == "-h") {
      std::cout << kUsage;
      return 0;
    }
    if (arg == "--version") {
      std::cout << "qvn-sim version " << QVN_VERSION << "\n";
      return 0;
    }
    if (arg == "--ntlm-proxy") {
      args.ntlmProxy = true;
      continue;
    }
    if (arg != "--account" && arg != "--state-dir" && arg != "--port" && arg != "--auto-pair" &&
        arg != "--listen" && arg != "--proxy-credentials") {
      std::cerr << "qvn-sim: unknown argument " << arg << "\n" << kUsage;
      return 2;
    }
    if (!hasValue) {
      std::cerr << "qvn-sim: " << arg << " needs a value\n" << kUsage;
      return 2;
    }
    // The next argument is taken as the value whatever it looks like, so "--account --help" names
    // a file called --help. The increment keeps the loop from reading it again as an option.
    const std::string text = argv[++i];
    if (arg == "--account") {
      args.account = text;
    } else if (arg == "--listen") {
      args.listen = text;
    } else if (arg == "--proxy-credentials") {
      if (text.find(':') == std::string::npos) {
        std::cerr << "qvn-sim: --proxy-credentials takes USER:PASSWORD\n";
        return 2;
      }
      args.proxyCredentials = text;
    } else if (arg == "--state-dir") {
      args.stateDir = text;
    } else if (arg == "--port") {
      // The range test comes before the cast, since converting a double too large for unsigned is
      // undefined. The cast then exposes fractions: 80.5 becomes 80, differs and is refused.
      if (!parseNumber(text, number) || number > 65535 || number != static_cast<unsigned>(number)) {
        std::cerr << "qvn-sim: --port takes a port number, not " << text << "\n";
        return 2;
      }
      args.port = static_cast<unsigned long>(number);
    } else {
      // Beyond a day the wait would overflow the clock's arithmetic and pair at once.
      if (!parseNumber(text, number) || number > kMaxAutoPairSeconds) {
        std::cerr << "qvn-sim: --auto-pair takes a number of seconds up to a day ("
                  << kMaxAutoPairSeconds << "), not " << text << "\n";
        return 2;
      }
      args.autoPair = number;
    }
  }
  return std::nullopt;
}

// A fresh temporary directory for the state, whose name it returns.
std::string makeStateDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "qvn-sim-XXXXXX").string();
  // mkdtemp creates the directory and replaces the six X characters in place, so the string needs
  // a writable buffer and afterwards holds the real name.
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("cannot make a state directory: " + std::string(std::strerror(errno)));
  }
  return pattern;
}

// Writes the authority's certificate to `path`, made anew and never over a file of someone
// else's: only a file it made is removed at stop.
void writeAuthority(const std::string& path, const std::string& pem) {
  // O_EXCL makes the existence check and the creation one step, and also refuses a symbolic link
  // at that path.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0 && errno == EEXIST) {
    throw std::runtime_error(path +
                             " already exists; qvn-sim writes its authority there "
                             "afresh, so name another --state-dir or move the file");
  }
  if (fd < 0) {
    throw std::runtime_error("cannot write " + path + ": " + std::strerror(errno));
  }
  // A short write counts as failure too. The partial file is then removed, as it would otherwise
  // make the next start with this directory stop at the EEXIST error.
  const bool written = ::write(fd, pem.data(), pem.size()) == static_cast<ssize_t>(pem.size());
  ::close(fd);
  if (!written) {
    std::filesystem::remove(path);
    throw std::runtime_error("cannot write " + path);
  }
}

// The settings that point qvn at the stand-in, for a shell here and for qvn.exe on Windows.
void printSettings(const qvn::sim::Service& service, const std::string& caPath) {
  const std::string proxy = service.proxyUrl();
  std::cout
      << "qvn-sim: a Quorvane stand-in with a demo account is listening on " << proxy.substr(7)
      << "\n"
      << "Account page (pair codes are entered here): " << proxy << "/\n\n"
      << "Point qvn at it from a shell of its own, which leaves this one as it is\n"
      << "(type exit to leave it), or put the same two settings before each qvn:\n"
      << "  HTTPS_PROXY=" << proxy << " SSL_CERT_FILE=" << shellQuoted(caPath) << " bash\n"
      << "For qvn.exe on Windows (on this same machine, as under WSL, whose 127.0.0.1 Windows\n"
      << "reaches; or on another with --listen), first copy " << caPath << " to a folder on\n"
      << "the Windows side, since qvn.exe trusts Windows' own certificate store; then, in\n"
      << "PowerShell, trust it for your user (with the path of that copy) and set the proxy:\n"
      << "  certutil -user -addstore Root C:\\path\\to\\ca.pem\n"
      << "  $env:HTTPS_PROXY = " << powershellQuoted(proxy) << "\n"
      << "and afterwards remove the authority again:\n"
      << "  certutil -user -delstore Root " << powershellQuoted(service.caName()) << "\n\n"
      << "Running until interrupted (Ctrl+C).\n"
      << std::flush;
}

}  // namespace

int main(int argc, char** argv) {
  Arguments args;
  if (std::optional<int> status = parseArguments(argc, argv, args)) {
    return *status;
  }
  try {
    // Loaded before anything is created, so an unreadable account leaves no directory or
    // certificate behind.
    qvn::sim::DemoAccount account =
        args.account.empty() ? qvn::sim::defaultAccount() : qvn::sim::loadAccount(args.account);
    const bool ownStateDir = args.stateDir.empty();
    if (ownStateDir) {
      args.stateDir = makeStateDir();
    }
    std::filesystem::create_directories(args.stateDir);
    // Made absolute because the printed settings are meant for other shells, whose working
    // directory may differ.
    const std::string caPath = std::filesystem::absolute(args.stateDir + "/ca.pem").string();

    // Block the stop signals before any thread starts, so only sigwait below receives them.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    // New threads inherit this mask. A signal that arrives during startup stays pending until
    // sigwait takes it.
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);

    qvn::sim::ServiceOptions options;
    options.address = args.listen;
    options.port = static_cast<uint16_t>(args.port);
    // Declared before demoService and so destroyed after it, as DemoService requires of the
    // service it is given.
    qvn::sim::Service service(options);
    if (!args.proxyCredentials.empty()) {
      service.requireProxyCredentials(args.proxyCredentials);
    }
    service.requireProxyNtlm(args.ntlmProxy);
    writeAuthority(caPath, service.caPem());
    // Static, so the lambda below can use it without a capture. It keeps activity lines from
    // landing in the middle of the printed settings.
    static std::mutex printing;
    qvn::sim::DemoOptions demo;
    if (args.autoPair >= 0) {
      // Fractions of a second survive down to the millisecond: 1.5 becomes 1500 ms.
      demo.autoPair = std::chrono::milliseconds(static_cast<long long>(args.autoPair * 1000));
    }
    demo.onActivity = [](const std::string& time, const std::string& line) {
      std::lock_guard lock(printing);
      std::cout << time << "  " << line << std::endl;
    };
    qvn::sim::DemoService demoService(service, account, demo);
    {
      std::lock_guard lock(printing);
      printSettings(service, caPath);
    }
    int received = 0;
    // Blocks the main thread until either signal comes. Both end the run the same way, so the
    // number received is not looked at.
    sigwait(&stop, &received);
    // Nothing of the run stays behind: the authority's certificate, and the folder made for it.
    std::error_code ignored;
    // The error_code overloads don't throw on a filesystem error, so a file already gone doesn't
    // turn a normal stop into exit status 1. A directory named with --state-dir stays, without its
    // ca.pem.
    std::filesystem::remove(caPath, ignored);
    if (ownStateDir) {
      std::filesystem::remove_all(args.stateDir, ignored);
    }
    std::cout << "qvn-sim: stopped." << std::endl;
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "qvn-sim: " << e.what() << "\n";
    return 1;
  }
}
