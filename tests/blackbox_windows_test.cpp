// The Windows program, qvn.exe, under Wine or on a real Windows through WSL (windows_runner.h):
// the same black-box outcomes as on Linux where the platforms agree, the home directory from
// USERPROFILE, and requests through WinHTTP, which trusts the stand-in as a root of the user's.
// Where Wine's WinHTTP does otherwise than Windows documents, a case says both, once, beside it.
#include <pwd.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <thread>

#include "hostile_answers.h"
#include "pages.h"
#include "service_fixture.h"
#include "test_resolver.h"
#include "windows_runner.h"

namespace qvn::testing {
namespace {

namespace fs = std::filesystem;

std::string userName() {
  const passwd* entry = ::getpwuid(::getuid());
  return entry != nullptr ? entry->pw_name : "root";
}

// The runner QVN_WINDOWS_RUNNER names, made once for the suite; QVN_WINDOWS_EXE names a qvn.exe
// other than this build's (a release's).
WindowsRunner& runner() {
  static const std::unique_ptr<WindowsRunner> chosen = [] {
    const char* setting = std::getenv("QVN_WINDOWS_RUNNER");
    const char* exe = std::getenv("QVN_WINDOWS_EXE");
    return makeWindowsRunner(
        setting != nullptr ? setting : "",
        {exe != nullptr && *exe != '\0' ? exe : QVN_EXE, QVN_WINE, QVN_WINEPREFIX, userName()});
  }();
  return *chosen;
}

bool underWine() {
  return runner().name() == "wine";
}

// qvn.exe's default profile folder, as a host path.
std::string profileDir() {
  return runner().profileDir();
}

ProcessResult runExe(const WindowsRun& run) {
  return runner().run(run);
}

// Skips the case where the runner lacks what it needs, saying why.
#define QVN_NEEDS(need)                                            \
  if (std::optional<std::string> lacking = runner().lacks(need)) { \
    GTEST_SKIP() << *lacking;                                      \
  }

class WindowsCliTest : public ::testing::Test {
 protected:
  void SetUp() override { fs::remove_all(profileDir() + "/.QuorvaneData"); }
  void TearDown() override { fs::remove_all(profileDir() + "/.QuorvaneData"); }
  void setToken(const std::string& token) {
    fs::create_directories(profileDir() + "/.QuorvaneData");
    writeFile(profileDir() + "/.QuorvaneData/token.tkn", token);
  }
};

TEST_F(WindowsCliTest, PagesStatusesAndMessagesAsOnLinux) {
  setToken("tok");
  const std::string help = helpPage("qvn.exe");
  struct {
    std::vector<std::string> args;
    std::string out;
    std::string usageError;
    std::string err;
    int status;
  } const cases[] = {
      {{"--help"}, help, "", "", 0},
      {{"help", "help"}, helpCommandPage("qvn.exe"), "", "", 0},
      {{"help", ""}, overviewPage("qvn.exe"), "", "", 0},
      {{"-v"}, kVersionLine, "", "", 0},
      {{"-x"},
       "Incorrect Usage. flag provided but not defined: -x\n\n" + help,
       "flag provided but not defined: -x",
       "",
       1},
      {{"-t", "a", "--trigger", "b"},
       "Cannot use two forms of the same flag: t trigger\n" + help,
       "Cannot use two forms of the same flag: t trigger",
       "",
       1},
      {{"help", "foo"}, "", "", "No help topic for 'foo'\n", 3},
      {{}, kNoTrigger, "", "", 0},
      {{"-P", "Home", "-t", "notepad"}, kNoButton, "", "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "(no arguments)" : c.args.front());
    ProcessResult r = runExe({c.args, {}, std::nullopt});
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out.find('\r'), std::string::npos);
    EXPECT_EQ(r.err.find('\r'), std::string::npos);
    expectStandardError(r.err, c.err, c.usageError);
  }
}

// A home folder past 260 characters: "Starting in Windows 10, version 1607, MAX_PATH limitations
// have been removed from many common Win32 file and directory functions. However, your app must
// opt-in" through the registry's LongPathsEnabled and the manifest's longPathAware ("Maximum
// Path Length Limitation"). The manifest asks; the registry value is the machine's, which only an
// administrator sets: the case reads it and expects what it says. Wine has no such limit.
// (Without it, the token is not found: "No token found." after the system's reason.)
TEST_F(WindowsCliTest, AHomeFolderPastMaxPathWorksAsLongPathsEnabledSays) {
  std::string deep = profileDir() + "/qvn-long";
  while (deep.size() < profileDir().size() + 300) {
    deep += "/a-folder-of-forty-characters-or-so-here";
  }
  fs::create_directories(deep + "/.QuorvaneData");
  writeFile(deep + "/.QuorvaneData/token.tkn", "tok");
  const std::string windowsDeep = runner().windowsPath(deep);
  ASSERT_GT(windowsDeep.size(), 260u);
  ProcessResult value = runner().reg(
      {"query", R"(HKLM\SYSTEM\CurrentControlSet\Control\FileSystem)", "/v", "LongPathsEnabled"});
  const bool enabled = value.out.find("0x1") != std::string::npos;
  // No options: with the token read, qvn.exe asks for a trigger; without it, it names the file.
  ProcessResult r = runExe({{}, {}, windowsDeep});
  fs::remove_all(profileDir() + "/qvn-long");
  if (underWine() || enabled) {
    EXPECT_EQ(r.out, kNoTrigger) << r.err;
  } else {
    EXPECT_EQ(r.out.rfind("open " + windowsDeep + "\\.QuorvaneData\\token.tkn: ", 0), 0u) << r.out;
    EXPECT_TRUE(r.out.ends_with(kNoToken)) << r.out;
  }
  EXPECT_EQ(r.status, 0);
}

TEST_F(WindowsCliTest, TheTokenPathFollowsUserProfile) {
  // No USERPROFILE of the run's own: the runner's profile folder.
  ProcessResult r = runExe({{}, {}, std::nullopt});
  const std::string profileToken = runner().windowsProfile() + "\\.QuorvaneData\\token.tkn";
  EXPECT_EQ(r.out.rfind("open " + profileToken + ": ", 0), 0u) << r.out;
  EXPECT_TRUE(r.out.ends_with(kNoToken)) << r.out;
  EXPECT_EQ(r.status, 0);

  // USERPROFILE set to another directory, with or without a trailing backslash.
  TempDir home;
  fs::create_directories(home.file(".QuorvaneData"));
  writeFile(home.file(".QuorvaneData/token.tkn"), "tok");
  const std::string windowsHome = runner().windowsPath(home.path());
  for (const std::string& value : {windowsHome, windowsHome + "\\"}) {
    EXPECT_EQ(runExe({{}, {}, value}).out, kNoTrigger) << value;
  }

  // USERPROFILE unset: no home directory, which is said, never the root of the current drive
  // (where other users of the machine may read what is written).
  r = runExe({{}, {}, std::string()});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "qvn cannot find your home directory, where the token file lives: USERPROFILE is not "
            "set.\n");
}

// The authority of a whole run, kept in the runner's run folder between the run's processes
// (ctest starts one per case): the certificate and its key, readable by this user alone.
// QVN_WINDOWS_RUN_FOLDER names another folder, for a case that runs as a process run alone does.
std::string runFolder() {
  const char* other = std::getenv("QVN_WINDOWS_RUN_FOLDER");
  return other != nullptr && *other != '\0' ? other : runner().runFolder();
}

struct RunAuthority {
  std::string folder = runFolder();
  std::string cert = folder + "/ca.pem";
  std::string key = folder + "/ca.key";
  bool present() const { return fs::exists(cert) && fs::exists(key); }
};

// The suite's one authority for its stand-ins: the run's, where the run trusted one (on Windows
// each root trusted asks the user to confirm), else one of this process's own, trusted until it
// ends.
class SuiteAuthority : public ::testing::Environment {
 public:
  // The authority, trusted for qvn.exe; null, with `why` set, where the runner cannot trust it.
  std::shared_ptr<const sim::Authority> trusted(std::string& why) {
    if (!authority_) {
      const RunAuthority run;
      const std::vector<std::string> hosts = sim::ServiceOptions{}.hosts;
      if (run.present()) {
        authority_ =
            std::make_shared<const sim::Authority>(readFile(run.cert), readFile(run.key), hosts);
      } else {
        authority_ = std::make_shared<const sim::Authority>(hosts);
      }
      if (run.present() && runner().trustOutlivesProcess()) {
        ownTrust_ = false;
      } else {
        trust_ = runner().trust(authority_->caPem(), why_);
      }
    }
    why = why_;
    return trust_ || !ownTrust_ ? authority_ : nullptr;
  }
  void TearDown() override { trust_.reset(); }

 private:
  std::shared_ptr<const sim::Authority> authority_;
  std::unique_ptr<Trust> trust_;
  bool ownTrust_ = true;
  std::string why_;
};
SuiteAuthority* const suiteAuthority =
    static_cast<SuiteAuthority*>(::testing::AddGlobalTestEnvironment(new SuiteAuthority));

// Takes out the root an earlier run left trusted (an interrupted one never reached its end).
void takeOutTheRunsAuthority() {
  const RunAuthority run;
  if (fs::exists(run.cert)) {
    runner().untrustForRun(readFile(run.cert));
  }
  std::error_code ignored;
  fs::remove_all(run.folder, ignored);
}

// The start and the end of a run under ctest (tests/CMakeLists.txt runs them as its fixture's
// set-up and clean-up, never among the cases): the run's authority made, kept and trusted once,
// then taken out and its folder removed, whatever the cases did.
TEST(WindowsSuite, DISABLED_TrustTheRunsAuthority) {
  takeOutTheRunsAuthority();
  const RunAuthority run;
  const sim::Authority authority(sim::ServiceOptions{}.hosts);
  fs::create_directories(run.folder);
  fs::permissions(run.folder, fs::perms::owner_all, fs::perm_options::replace);
  writeFile(run.cert, authority.caPem());
  writeFile(run.key, authority.caKeyPem());
  fs::permissions(run.key, fs::perms::owner_read | fs::perms::owner_write,
                  fs::perm_options::replace);
  std::string why;
  if (runner().trustOutlivesProcess() && !runner().trustForRun(authority.caPem(), why)) {
    takeOutTheRunsAuthority();
    FAIL() << why;
  }
}

TEST(WindowsSuite, DISABLED_TakeTheRunsAuthorityOut) {
  takeOutTheRunsAuthority();
  EXPECT_FALSE(fs::exists(RunAuthority().folder));
}

class WindowsServiceTest : public WindowsCliTest {
 protected:
  std::optional<sim::Service> service;
  std::unique_ptr<Trust> store;  // the trust of a stand-in with an authority of its own

  void SetUp() override {
    WindowsCliTest::SetUp();
    startService({});
    setToken(kToken);
  }
  // A stand-in with `options`, presenting the suite's authority unless it has its own, which is
  // then trusted for this case alone; the case is skipped where neither can be trusted.
  void startService(sim::ServiceOptions options) {
    store.reset();
    service.reset();
    std::string why;
    if (!options.expiredCertificate) {
      options.authority = suiteAuthority->trusted(why);
      if (!options.authority) {
        GTEST_SKIP() << why;
      }
    }
    service.emplace(options);
    if (options.expiredCertificate) {
      store = runner().trust(service->caPem(), why);
      if (!store) {
        GTEST_SKIP() << why;
      }
    }
  }
  void TearDown() override {
    store.reset();
    service.reset();
    WindowsCliTest::TearDown();
  }
  ProcessResult qvnExe(const std::vector<std::string>& args) {
    return runExe({args, {{"HTTPS_PROXY", service->proxyUrl()}}, std::nullopt});
  }
  ProcessResult qvnExe(const std::vector<std::string>& args, const std::string& proxy) {
    return runExe({args, {{"HTTPS_PROXY", proxy}}, std::nullopt});
  }
  // The first lookup of a pairing hands over `token`.
  void answerLookup(const std::string& token) {
    const std::string body = R"({"token":")" + token + R"("})";
    service->route("www.quorvane.com", "/pair/lookup", [body](const sim::Request&) {
      return sim::Response{200, {}, body};
    });
  }
  // A pairing whose pair code is `pairCode` and whose first lookup hands over `token`.
  void answerPairing(const std::string& pairCode, const std::string& token) {
    const std::string body = R"({"pairCode":")" + pairCode + R"(","pairToken":"pt"})";
    service->route("www.quorvane.com", "/pair", [body](const sim::Request&) {
      return sim::Response{200, {}, body};
    });
    answerLookup(token);
  }
};

// The same table the Linux program meets: each case ends the same way on both platforms.
TEST_F(WindowsServiceTest, HostileAnswersEndAsOnLinux) {
  for (const HostileAnswer& c : hostileAnswers()) {
    SCOPED_TRACE(c.name);
    service->fallback([&c](const sim::Request&) { return c.response; });
    ProcessResult r = qvnExe({"-t", "notepad"});
    // Wine's outcome is Wine's own there (docs/architecture.md): only a clean ending is asked of
    // it. Windows gives the outcome Linux does.
    if (c.wineDiffers && underWine()) {
      EXPECT_TRUE(r.status == 0 || r.status == 2) << r.status;
      EXPECT_EQ(r.err.find(kToken), std::string::npos) << r.err;
    } else if (c.succeeds) {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_TRUE(r.out == c.body) << r.out.size();
      EXPECT_EQ(r.err, "");
    } else {
      expectRequestFailure(r, "https://www.quorvane.com/api/run/triggersave");
    }
  }
}

TEST_F(WindowsServiceTest, RedirectsAreResolvedByTheEngine) {
  for (const RedirectCase& c : redirectCases()) {
    SCOPED_TRACE(c.location);
    serveRedirect(*service, c);
    ProcessResult r = qvnExe({"-t", "notepad"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "arrived");
    const std::vector<sim::Request> requests = service->requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].host(), c.host);
    // Wine's WinHTTP writes the target in absolute form inside the tunnel; the path and query
    // are what count.
    const std::string query = requests[1].query();
    EXPECT_EQ(requests[1].path() + (query.empty() ? "" : "?" + query), c.target);
  }
}

// Wine's WinHTTP does not answer a proxy's 407 to CONNECT (it waits until the limit), so the
// credentials themselves are tested on Linux; what the engine decides holds here too.
TEST_F(WindowsServiceTest, AProxySettingThatCannotBeUsedIsNeverEchoed) {
  ProcessResult r = qvnExe({"-t", "notepad"}, "http://alice:s3cretPW@[::1");
  expectRequestFailure(r, "https://www.quorvane.com/api/run/triggersave", {kToken, "s3cretPW"});
  EXPECT_NE(r.err.find("HTTPS_PROXY is not a proxy address qvn can use"), std::string::npos)
      << r.err;
  EXPECT_TRUE(service->connectTargets().empty());
}

TEST_F(WindowsServiceTest, RequestsReachTheServiceThroughTheProxyWithTheirExactQuery) {
  service->fallback([](const sim::Request&) { return sim::Response{200, {}, "Sent \xC3\xA9"}; });
  struct {
    std::vector<std::string> args;
    std::string path;
    std::string query;
  } const cases[] = {
      {{"-t", "\xC3\xA9t\xC3\xA9", "-c", "Office PC"},
       "/api/run/triggersave",
       "&trigger=%C3%A9t%C3%A9&computer=Office%20PC"},
      {{"-t", "backup", "-p", "C:\\data now&x=1"},
       "/api/run/triggersave",
       "&trigger=backup&params=C:%5Cdata%20now&x=1"},
      {{"-P", "Living room", "-b", "Lights on"},
       "/api/panel/trigger",
       "&button=Lights%20on&panel=Living%20room"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    service->clearRecords();
    ProcessResult r = qvnExe(c.args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Sent \xC3\xA9");
    EXPECT_EQ(r.err, "");
    ASSERT_EQ(service->requests().size(), 1u);
    const sim::Request request = service->requests().front();
    EXPECT_EQ(service->connectTargets(), std::vector<std::string>{"www.quorvane.com:443"});
    EXPECT_EQ(request.host(), "www.quorvane.com");
    EXPECT_EQ(request.path(), c.path);
    EXPECT_EQ(request.query(), "token=" + kToken + c.query);
  }
}

TEST_F(WindowsServiceTest, ListingsPrintNamesAsUtf8Bytes) {
  service->route("www.quorvane.com", "/api/command/list", [](const sim::Request&) {
    return sim::Response{
        200,
        {},
        R"({"records":[{"name":"caf\u00e9","computer":{"name":"B\u00fcro"},"allowParams":true}]})"};
  });
  service->route("quorvane.com", "/api/panelbutton/list", [](const sim::Request&) {
    return sim::Response{200, {}, R"({"records":[{"name":"Fan","panel":{"name":"Home"}}]})"};
  });
  ProcessResult r = qvnExe({"--list"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "0 qvn --computer \"B\xC3\xBCro\" --trigger \"caf\xC3\xA9\" --params \"(your "
            "parameters)\"\n");
  r = qvnExe({"--listpanels"});
  EXPECT_EQ(r.out, "0 qvn --panel \"Home\" --button \"Fan\"\n");
  EXPECT_EQ(service->connectTargets().back(), "quorvane.com:443");
}

// What Wine's console draws on the terminal, without its own control sequences (cursor moves,
// modes, titles) and carriage returns: the characters a person reads.
std::string screenText(const std::string& drawn) {
  std::string text;
  for (size_t i = 0; i < drawn.size(); ++i) {
    if (drawn[i] == '\x1b' && i + 1 < drawn.size() && drawn[i + 1] == '[') {
      i += 2;
      while (i < drawn.size() && (drawn[i] < 0x40 || drawn[i] > 0x7E)) {
        ++i;
      }
    } else if (drawn[i] == '\x1b' && i + 1 < drawn.size() && drawn[i + 1] == ']') {
      i = drawn.find('\x07', i);
      if (i == std::string::npos) {
        break;
      }
    } else if (drawn[i] != '\r') {
      text += drawn[i];
    }
  }
  return text;
}

// In a pseudo-terminal Wine gives qvn.exe a real console: names in any script reach the screen
// through WriteConsoleW as their characters, with the service's control characters shown; into a
// pipe the same run writes the UTF-8 bytes, with bare line feeds.
TEST_F(WindowsServiceTest, TheConsoleShowsEveryScriptAndNoControlCharacter) {
  service->route("www.quorvane.com", "/api/command/list", [](const sim::Request&) {
    return sim::Response{
        200,
        {},
        R"({"records":[)"
        R"({"name":"\u041f\u0440\u0438\u0432\u0435\u0442","computer":{"name":"\u039a\u03b1\u03bb\u03b7\u03bc\u03ad\u03c1\u03b1"}},)"
        R"({"name":"\u4f60\u597d \ud83d\ude80","computer":{"name":"PC\u001b]0;owned\u0007\r"}}]})"};
  });
  const std::string lines =
      "0 qvn --computer \"\u039a\u03b1\u03bb\u03b7\u03bc\u03ad\u03c1\u03b1\" --trigger "
      "\"\u041f\u0440\u0438\u0432\u0435\u0442\"\n"
      "1 qvn --computer \"PC\\x1b]0;owned\\x07\\x0d\" --trigger \"\u4f60\u597d \U0001F680\"\n";
  const std::string piped =
      "0 qvn --computer \"\u039a\u03b1\u03bb\u03b7\u03bc\u03ad\u03c1\u03b1\" --trigger "
      "\"\u041f\u0440\u0438\u0432\u0435\u0442\"\n"
      "1 qvn --computer \"PC\x1b]0;owned\x07\r\" --trigger \"\u4f60\u597d \U0001F680\"\n";
  ProcessResult r =
      runExe({{"--list"}, {{"HTTPS_PROXY", service->proxyUrl()}}, std::nullopt, true});
  EXPECT_EQ(r.status, 0) << r.err;
  // Wine's console draws a character outside the Basic Multilingual Plane (the emoji, written
  // as one surrogate pair) as two replacement marks; Windows' own console draws the emoji.
  const std::string wineEmoji = "\xEF\xBF\xBD\xEF\xBF\xBD";
  std::string screen = screenText(r.out);
  if (const size_t at = screen.find(wineEmoji); at != std::string::npos) {
    screen.replace(at, wineEmoji.size(), "\U0001F680");
  }
  EXPECT_NE(screen.find(lines), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("owned\x07"), std::string::npos) << r.out;

  r = qvnExe({"--list"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, piped);
}

TEST_F(WindowsServiceTest, RedirectsAndFailuresAsOnLinux) {
  service->fallback([](const sim::Request& request) {
    if (request.path() == "/api/run/triggersave") {
      return sim::Response{302, {{"Location", "/moved?token=x"}}, ""};
    }
    return sim::Response{404, {}, "gone"};
  });
  ProcessResult r = qvnExe({"-t", "notepad"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "gone");

  service->fallback([](const sim::Request&) {
    return sim::Response{302, {{"Location", "http://www.quorvane.com/x"}}, ""};
  });
  expectRequestFailure(qvnExe({"-t", "notepad"}), "https://www.quorvane.com/api/run/triggersave");

  setToken(kToken + "\r\n");
  service->clearRecords();
  expectRequestFailure(qvnExe({"-t", "notepad"}), "https://www.quorvane.com/api/run/triggersave");
  EXPECT_TRUE(service->connectTargets().empty());
}

TEST_F(WindowsServiceTest, GzipIsOfferedAndDecoded) {
  // Bytes that barely compress, so both the encoded and the decoded body span several blocks.
  std::string body(300000, '\0');
  uint32_t state = 12345;
  for (char& c : body) {
    state = state * 1103515245u + 12345u;
    c = static_cast<char>(' ' + (state >> 16) % 95);
  }
  sim::Response response{200, {}, body};
  response.gzipWhenOffered = true;
  service->fallback([response](const sim::Request&) { return response; });
  ProcessResult r = qvnExe({"-t", "notepad"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.size(), body.size());
  EXPECT_TRUE(r.out == body);
  ASSERT_EQ(service->requests().size(), 1u);
  EXPECT_NE(service->requests().front().header("Accept-Encoding").value_or("").find("gzip"),
            std::string::npos);

  // Cut short after some blocks, or not gzip at all: the run fails and prints nothing.
  const std::string encoded = sim::gzip(body);
  for (const std::string& broken : {encoded.substr(0, encoded.size() / 2), std::string("nope")}) {
    service->fallback([broken](const sim::Request&) {
      return sim::Response{200, {{"Content-Encoding", "gzip"}}, broken};
    });
    ProcessResult failed = qvnExe({"-t", "notepad"});
    expectRequestFailure(failed, "https://www.quorvane.com/api/run/triggersave");
    EXPECT_NE(failed.err.find("could not be decoded"), std::string::npos) << failed.err;
  }
}

// A slow proxy that opens the tunnel after 15 seconds is waited for, as on Linux: the 10 seconds
// of the handshake are not counted from the TCP connection to the proxy.
TEST_F(WindowsServiceTest, AProxyThatOpensTheTunnelSlowlyIsWaitedFor) {
  service->delayTunnels(std::chrono::seconds(15));
  service->fallback([](const sim::Request&) { return sim::Response{200, {}, "ok"}; });
  ProcessResult r = qvnExe({"-t", "notepad"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "ok");
}

// Through a proxy WinHTTP says when the TCP connection is up, and when the request goes out
// after the handshake, but nothing between the tunnel and the handshake: the two share their
// limits, 40 seconds, and the words say so.
TEST_F(WindowsServiceTest, AStalledHandshakeFails) {
  service->stallHandshakes(true);
  ProcessResult r = qvnExe({"-t", "notepad"});
  expectRequestFailure(r, "https://www.quorvane.com/api/run/triggersave");
  EXPECT_NE(r.err.find("opening the connection through the proxy and the TLS handshake took "
                       "longer than 40 seconds"),
            std::string::npos)
      << r.err;
  EXPECT_GE(r.elapsed.count(), 39500);
  EXPECT_LT(r.elapsed, std::chrono::milliseconds(39500) + net(std::chrono::seconds(10)));
}

// A direct hop: WinHTTP says only "Successfully connected to the server"
// (WINHTTP_CALLBACK_STATUS_CONNECTED_TO_SERVER), not whether before the handshake or after it,
// and on some systems not at all ("deprecated", WinHttpSendRequest). So the TCP connection and
// the handshake share their two limits, 40 seconds, and the words say so; where the
// notification comes before the handshake, the handshake keeps its own 10 seconds from then.
// Wine sends it after the handshake: there a stalled handshake ends at 40 seconds.
class WindowsDirectTest : public WindowsServiceTest {
 protected:
  void SetUp() override {
    WindowsServiceTest::SetUp();
    if (IsSkipped()) {
      return;
    }
    QVN_NEEDS(Need::TestResolver);
    QVN_NEEDS(Need::SecondLoopback);
    // The service on an address of its own, where its name resolves, on the port of HTTPS.
    sim::ServiceOptions options;
    options.directAddress = "127.0.0.2:443";
    startService(options);
  }
  ProcessResult direct(const std::vector<std::string>& args) {
    return runExe(
        {args, resolving({}, "www.quorvane.com=127.0.0.2;quorvane.com=127.0.0.2"), std::nullopt});
  }
};

TEST_F(WindowsDirectTest, AStalledHandshakeEndsAtTheLimitsTogether) {
  service->stallHandshakes(true);
  ProcessResult r = direct({"-t", "notepad"});
  expectRequestFailure(r, "https://www.quorvane.com/api/run/triggersave");
  EXPECT_NE(r.err.find("opening the connection and the TLS handshake took longer than 40 seconds"),
            std::string::npos)
      << r.err;
  EXPECT_GE(r.elapsed.count(), 39500);
  EXPECT_LT(r.elapsed, std::chrono::milliseconds(39500) + net(std::chrono::seconds(10)));
  EXPECT_TRUE(service->connectTargets().empty());  // no proxy was asked
}

// A handshake that takes 13 seconds is inside the 40; under Wine it is accepted, as the limits
// together allow.
TEST_F(WindowsDirectTest, ASlowHandshakeInsideTheLimitsTogetherIsWaitedFor) {
  service->delayHandshakes(std::chrono::seconds(13));
  service->fallback([](const sim::Request&) { return sim::Response{200, {}, "ok"}; });
  ProcessResult r = direct({"-t", "notepad"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "ok");
  EXPECT_GE(r.elapsed.count(), 13000);
  ASSERT_EQ(service->requests().size(), 1u);
  EXPECT_EQ(service->requests().front().connectTarget, "www.quorvane.com:443");
}

TEST_F(WindowsServiceTest, APairingSavesTheTokenByteForByte) {
  fs::remove_all(profileDir() + "/.QuorvaneData");
  answerPairing("W-1", "win-token-1");
  ProcessResult r = qvnExe({"--pair"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(
      r.out.ends_with("W-1\n\nWaiting..Token saved.\n"
                      "Go ahead and run something like:  qvn --list"))
      << r.out;
  EXPECT_EQ(readFile(profileDir() + "/.QuorvaneData/token.tkn"), "win-token-1");
}

// The cases that wait on the clock for minutes, which run only when asked for by name
// (--gtest_also_run_disabled_tests, the README says how), so the suite's run stays short.
//
// A pairing poll whose head never comes, or trickles, ends 30 seconds after the 10-minute
// deadline at the latest: the head is waited for on a helper thread that qvn.exe stops waiting
// for then, since WinHTTP's own limits count per packet ("the receive time-out applies to
// fetching each packet of data off the socket"). Under Wine, whose send waits for the head
// itself, qvn.exe's own wait ends it the same way.
class WindowsLongTest : public WindowsServiceTest {
 protected:
  void expectTimedOutInTime(sim::Response lookup) {
    fs::remove_all(profileDir() + "/.QuorvaneData");
    const std::string body = R"({"pairCode":"W-2","pairToken":"pt"})";
    service->route("www.quorvane.com", "/pair", [body](const sim::Request&) {
      return sim::Response{200, {}, body};
    });
    service->route("www.quorvane.com", "/pair/lookup",
                   [lookup](const sim::Request&) { return lookup; });
    WindowsRun run{{"--pair"}, {{"HTTPS_PROXY", service->proxyUrl()}}, std::nullopt};
    run.limit = std::chrono::seconds(700);
    ProcessResult r = runExe(run);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out.ends_with("Timed out.  Run qvn --pair again to get a new pair code."))
        << r.out;
    EXPECT_GE(r.elapsed, std::chrono::seconds(600));
    EXPECT_LE(r.elapsed, std::chrono::seconds(630) + net(std::chrono::seconds(10)));
    EXPECT_FALSE(fs::exists(profileDir() + "/.QuorvaneData/token.tkn"));
  }
};

// Outside pairing the answer may take as long as it takes, as on Linux: WinHTTP's own limit on
// the head ("The default timeout value is 90 seconds", WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT)
// is lifted. Wine waits as well.
TEST_F(WindowsLongTest, DISABLED_AHeadAfterAHundredSecondsOutsidePairingIsWaitedFor) {
  service->fallback([](const sim::Request&) {
    std::this_thread::sleep_for(std::chrono::seconds(100));
    return sim::Response{200, {}, "late but whole"};
  });
  WindowsRun run{{"-t", "notepad"}, {{"HTTPS_PROXY", service->proxyUrl()}}, std::nullopt};
  run.limit = std::chrono::seconds(160);
  ProcessResult r = runExe(run);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "late but whole");
  EXPECT_GE(r.elapsed.count(), 100000);
}

TEST_F(WindowsLongTest, DISABLED_APollWhoseHeadNeverComesEndsInTime) {
  sim::Response silent;
  silent.fault = sim::Fault::NeverAnswer;
  expectTimedOutInTime(silent);
}

TEST_F(WindowsLongTest, DISABLED_APollWhoseHeadTricklesEndsInTime) {
  sim::Response trickle = sim::rawAnswer("");
  trickle.keepOpen = true;
  trickle.later = "HTTP/1.1 200 OK\r\nX-Trickle: " + std::string(4000, 'a') + "\r\n\r\n{}";
  trickle.dripInterval = std::chrono::milliseconds(500);
  expectTimedOutInTime(trickle);
}

// A token file that is a link to a file that does not exist yet: as on Linux, the pairing makes
// the file the link names, and the link stays.
TEST_F(WindowsServiceTest, APairingThroughALinkToNothingYetMakesWhatItNames) {
  fs::remove_all(profileDir() + "/.QuorvaneData");
  fs::create_directories(profileDir() + "/.QuorvaneData");
  fs::create_directories(profileDir() + "/store");
  fs::create_symlink("../store/fresh", profileDir() + "/.QuorvaneData/token.tkn");
  answerPairing("W-3", "win-token-3");
  ProcessResult r = qvnExe({"--pair"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::is_symlink(profileDir() + "/.QuorvaneData/token.tkn"));
  EXPECT_EQ(readFile(profileDir() + "/store/fresh"), "win-token-3");
  fs::remove_all(profileDir() + "/store");
}

// Every request of qvn.exe has a connection of its own: bytes left after the answer to /pair,
// in its record or in one of their own, are never read as a poll's answer, and each request
// opens its own tunnel.
TEST_F(WindowsServiceTest, EveryRequestHasAConnectionOfItsOwn) {
  const std::string body = R"({"pairCode":"W-2","pairToken":"pt"})";
  const std::string answer =
      "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  enum class Stray { InTheAnswersRecord, InARecordOfItsOwn, WhileTheConnectionIdles };
  for (const Stray stray :
       {Stray::InTheAnswersRecord, Stray::InARecordOfItsOwn, Stray::WhileTheConnectionIdles}) {
    SCOPED_TRACE(static_cast<int>(stray));
    fs::remove_all(profileDir() + "/.QuorvaneData");
    service->clearRecords();
    sim::Response pair = sim::rawAnswer(stray == Stray::InTheAnswersRecord ? answer + "X" : answer);
    pair.keepOpen = true;
    if (stray == Stray::InARecordOfItsOwn) {
      pair.later = "HTTP/1.1 200 OK\r\nContent-Length: 17\r\n\r\n{\"token\":\"forged\"}";
      pair.laterTogether = true;
    } else if (stray == Stray::WhileTheConnectionIdles) {
      pair.later = "X";
      pair.laterDelay = std::chrono::seconds(1);
    }
    service->route("www.quorvane.com", "/pair", [pair](const sim::Request&) { return pair; });
    answerLookup("win-token-2");
    ProcessResult r = qvnExe({"--pair"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readFile(profileDir() + "/.QuorvaneData/token.tkn"), "win-token-2");
    EXPECT_EQ(service->connectTargets().size(), 2u);
  }
}

// A 407 from the server, inside the tunnel, is the server's answer: it is printed, and neither
// the credentials of HTTPS_PROXY nor the Windows logon are offered to it.
TEST_F(WindowsServiceTest, TheServersOwn407IsAnAnswerAndGetsNoCredentials) {
  service->fallback([](const sim::Request&) {
    return sim::Response{407, {{"Proxy-Authenticate", "Basic realm=\"origin\""}}, "Not here"};
  });
  const std::string hostPort = service->proxyUrl().substr(7);
  for (const std::string& proxy : {"http://alice:s3cretPW@" + hostPort, "http://" + hostPort}) {
    SCOPED_TRACE(proxy);
    service->clearRecords();
    ProcessResult r = qvnExe({"-t", "notepad"}, proxy);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Not here");
    EXPECT_EQ(r.err, "");
    const std::vector<sim::Request> requests = service->requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].header("Proxy-Authorization"), std::nullopt);
    EXPECT_EQ(requests[0].header("Authorization"), std::nullopt);
  }
}

// The handshake's limit ends with the handshake: a command that runs for a while is waited for,
// and reported as what it is.
TEST_F(WindowsServiceTest, AServiceThatTakesItsTimeIsWaitedFor) {
  service->fallback([](const sim::Request&) {
    std::this_thread::sleep_for(std::chrono::seconds(12));
    return sim::Response{200, {}, "Command sent"};
  });
  ProcessResult r = qvnExe({"-t", "notepad"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Command sent");
  EXPECT_EQ(service->requests().size(), 1u);
}

// The engine and WinHTTP agree on what a redirect's host is: a host that reads as a number in
// another form than four decimal octets never reaches WinHTTP, a name the certificate does not
// hold fails there, and a bracket that holds no IPv6 address is no host. Wine's WinHTTP refuses
// the certificate without saying why (no secure-failure flags, only "the secure channel
// failed"), so under Wine the words are the handshake's; Windows names the mismatch.
TEST_F(WindowsServiceTest, ARedirectHostIsCheckedAsTheEngineReadsIt) {
  service->tunnelAnyTarget(true);
  struct {
    std::string location;
    std::string cause;
  } const cases[] = {
      {"https://evil.example/next", "the TLS handshake failed"},
      {"https://127.1/next", "a redirect led to a host that reads as a number"},
      {"https://127.0.0.010/next", "a redirect led to a host that reads as a number"},
      {"https://[evil.example]/next", "a redirect led to an address with no usable host"},
      {"https://127.0.0.1../next", "a redirect led to a host that is not a name"},
      {"https://quorvane.com:65536/next", "a redirect led to a port that is not a number"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.location);
    service->clearRecords();
    service->fallback([location = c.location](const sim::Request& request) {
      return request.path() == "/api/run/triggersave"
                 ? sim::Response{302, {{"Location", location}}, ""}
                 : sim::Response{200, {}, "arrived"};
    });
    ProcessResult r = qvnExe({"-t", "notepad"});
    expectRequestFailure(r, "https://www.quorvane.com/api/run/triggersave");
    EXPECT_NE(r.err.find(c.cause), std::string::npos) << r.err;
    EXPECT_EQ(service->requests().size(), 1u);
  }
}

// As on Linux, a redirect to the same host with a trailing dot is followed: the name is one
// (RFC 6066), so WinHTTP is handed it without the dot, for the certificate check as for the rest.
TEST_F(WindowsServiceTest, ARedirectToTheHostWithATrailingDotIsFollowed) {
  service->fallback([](const sim::Request& request) {
    return request.path() == "/api/run/triggersave"
               ? sim::Response{302, {{"Location", "https://quorvane.com./next"}}, ""}
               : sim::Response{200, {}, "arrived"};
  });
  ProcessResult r = qvnExe({"-t", "notepad"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "arrived");
  const std::vector<sim::Request> requests = service->requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].path(), "/next");
}

// qvn.exe goes direct unless HTTPS_PROXY names a proxy, whatever Windows' own settings say; a
// direct connection that fails while the user's Windows settings name a proxy says how to use
// it, and says nothing of it otherwise.
TEST_F(WindowsServiceTest, AFailedDirectConnectionNamesHttpsProxyWhereWindowsHasAProxy) {
  QVN_NEEDS(Need::UserSettings);
  QVN_NEEDS(Need::TestResolver);
  const std::string key =
      R"(HKCU\Software\Microsoft\Windows\CurrentVersion\Internet Settings\Connections)";
  // The settings as Windows keeps them: a header (version, counter, flags: a proxy is set), then
  // the proxy's length and its address, then no bypass list and no configuration script.
  std::string blob =
      "460000000000000002000000"
      "0f000000";
  for (const unsigned char c : std::string("proxy.corp:3128")) {
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02x", c);
    blob += hex;
  }
  blob += "0000000000000000";
  ASSERT_EQ(runner()
                .reg({"add", key, "/v", "DefaultConnectionSettings", "/t", "REG_BINARY", "/d", blob,
                      "/f"})
                .status,
            0);
  // www.quorvane.com is this machine, where nothing answers on 443: the direct connection fails.
  const std::map<std::string, std::string> direct =
      resolving({}, "www.quorvane.com=127.0.0.1;quorvane.com=127.0.0.1");
  ProcessResult r = runExe({{"-t", "notepad"}, direct, std::nullopt});
  // HTTPS_PROXY is set, and NO_PROXY sends the host past it: the user chose both, and is not
  // told to set what is set.
  std::map<std::string, std::string> pastTheProxy = direct;
  pastTheProxy["HTTPS_PROXY"] = service->proxyUrl();
  pastTheProxy["NO_PROXY"] = "quorvane.com";
  ProcessResult bypassed = runExe({{"-t", "notepad"}, pastTheProxy, std::nullopt});
  runner().reg({"delete", key, "/v", "DefaultConnectionSettings", "/f"});
  expectRequestFailure(r, "https://www.quorvane.com/api/run/triggersave");
  EXPECT_NE(r.err.find("the connection could not be made. Windows has a proxy set for your user, "
                       "which qvn does not read: to go through it, set HTTPS_PROXY to its address "
                       "(http://host:port)"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find("proxy.corp"), std::string::npos) << r.err;
  expectRequestFailure(bypassed, "https://www.quorvane.com/api/run/triggersave");
  EXPECT_NE(bypassed.err.find("the connection could not be made"), std::string::npos)
      << bypassed.err;
  EXPECT_EQ(bypassed.err.find("Windows has a proxy"), std::string::npos) << bypassed.err;
  EXPECT_TRUE(service->connectTargets().empty());

  r = runExe({{"-t", "notepad"}, direct, std::nullopt});
  expectRequestFailure(r, "https://www.quorvane.com/api/run/triggersave");
  EXPECT_EQ(r.err.find("Windows has a proxy"), std::string::npos) << r.err;
}

// As on Linux, a proxy's name with a dead IPv6 address (a broken IPv6 route) is reached through
// its IPv4 address that answers, well inside the 30 seconds.
TEST_F(WindowsServiceTest, ANameWithADeadIpv6AddressIsReachedThroughOneThatAnswers) {
  QVN_NEEDS(Need::TestResolver);
  const unsigned short port = service->port();
  DeadAddress deadV6("::1", port);
  if (!deadV6.valid()) {
    GTEST_SKIP() << "no IPv6 loopback here";
  }
  service->fallback([](const sim::Request&) { return sim::Response{200, {}, "ok"}; });
  std::map<std::string, std::string> env = {
      {"HTTPS_PROXY", "http://proxy.test:" + std::to_string(port)}};
  ProcessResult r =
      runExe({{"-t", "notepad"}, resolving(env, "proxy.test=::1,127.0.0.1"), std::nullopt});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "ok");
}

// A proxy that cannot be reached is named as the proxy. (Wine's WinHTTP goes on to the TLS
// handshake whatever the proxy answers to CONNECT, so a 403 or 407 from it cannot be told from a
// failed handshake there; Windows hands the proxy's answer up, and qvn names the proxy.)
TEST_F(WindowsServiceTest, AProxyThatCannotBeReachedIsNamed) {
  const std::string refused = "127.0.0.1:" + std::to_string(unusedPort());
  struct {
    std::string proxy;
    std::string cause;
  } const cases[] = {
      {"http://" + refused, "the connection to the proxy " + refused + " could not be made"},
      {"http://no-such-proxy.invalid:3128",
       "the name of the proxy no-such-proxy.invalid:3128 could not be resolved"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.proxy);
    ProcessResult r = qvnExe({"-t", "notepad"}, c.proxy);
    expectRequestFailure(r, "https://www.quorvane.com/api/run/triggersave");
    EXPECT_NE(r.err.find(c.cause), std::string::npos) << r.err;
    EXPECT_LT(r.elapsed, net(std::chrono::seconds(20)));
  }
}

// The lines of the Windows checklist that the stand-in can set up. Each says what Windows
// documents, and what Wine does instead where it does; under the WSL runner only Windows'
// outcome is asked.

// "If authentication is required, the HTTP application receives a status code of 401 (server
// requires authentication) or 407 (proxy requires authentication)" ("Authentication in
// WinHTTP"): the proxy's 407 to CONNECT is handed up, and answered with HTTPS_PROXY's
// credentials on a request opened again for it. Wine never hands that 407 up: it goes on to the
// handshake on the proxy's connection, which then fails.
TEST_F(WindowsServiceTest, AProxyThatAsksForBasicCredentialsGetsThoseOfHttpsProxy) {
  service->requireProxyCredentials("alice:s3cretPW");
  service->fallback([](const sim::Request&) { return sim::Response{200, {}, "ok"}; });
  const std::string hostPort = service->proxyUrl().substr(7);
  struct {
    std::string proxy;
    bool passes;
    std::string cause;  // on Windows
  } const cases[] = {
      {"http://alice:s3cretPW@" + hostPort, true, ""},
      {"http://alice:wrong@" + hostPort, false,
       "the proxy refused the credentials given in HTTPS_PROXY (status 407)"},
      {"http://" + hostPort, false,
       "the proxy asks for credentials (status 407); give them in HTTPS_PROXY"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.proxy);
    ProcessResult r = qvnExe({"-t", "notepad"}, c.proxy);
    EXPECT_EQ(r.err.find("s3cretPW"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("wrong"), std::string::npos) << r.err;
    if (underWine()) {
      EXPECT_TRUE(r.status == 0 || r.status == 2) << r.status << r.err;
      EXPECT_EQ(r.err.find(kToken), std::string::npos) << r.err;
      continue;
    }
    if (c.passes) {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.out, "ok");
    } else {
      expectRequestFailure(r, "https://www.quorvane.com/api/run/triggersave");
      EXPECT_NE(r.err.find(c.cause), std::string::npos) << r.err;
    }
  }
}

// A proxy that asks for NTLM and is given no credentials gets the Windows logon, on
// a request opened again with keep-alive ("Keep-alive semantics are required for MSN, NTLM, and
// other types of authentication", WINHTTP_OPTION_DISABLE_FEATURE), so one connection carries
// the negotiate message and the authenticate one. The server behind it asks for Negotiate too,
// and gets nothing: no request but one answering a proxy has authentication on, and that one
// turns it off before it reaches the server. Wine never hands the proxy's 407 up (it goes on to
// a handshake on the proxy's connection, which fails): there only a clean ending is asked, with
// nothing offered to the server.
TEST_F(WindowsServiceTest, AnNtlmProxyGetsTheLogonOnOneConnectionAndTheServerNothing) {
  service->requireProxyNtlm(true);
  service->fallback([](const sim::Request&) {
    return sim::Response{401, {{"WWW-Authenticate", "Negotiate"}}, "who are you"};
  });
  ProcessResult r = qvnExe({"-t", "notepad"});
  for (const sim::Request& request : service->requests()) {
    EXPECT_FALSE(request.header("Authorization").has_value());
  }
  if (underWine()) {
    EXPECT_TRUE(r.status == 0 || r.status == 2) << r.status << r.err;
    return;
  }
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "who are you");
  EXPECT_EQ(service->requests().size(), 1u);
  EXPECT_EQ(service->ntlmExchanges(), std::vector<bool>{true});
}

// The reason WinHTTP refused a certificate comes with WINHTTP_CALLBACK_STATUS_SECURE_FAILURE
// ("The dwStatusInformationLength parameter contains a DWORD with one or more of the following
// flags"). Wine sends no such callback: it says only that the secure channel failed.
TEST_F(WindowsServiceTest, AnExpiredCertificateIsNamedAsExpired) {
  sim::ServiceOptions options;
  options.expiredCertificate = true;
  startService(options);
  if (IsSkipped()) {
    return;
  }
  ProcessResult r = qvnExe({"-t", "notepad"});
  expectRequestFailure(r, "https://www.quorvane.com/api/run/triggersave");
  const std::string cause =
      underWine() ? "the TLS handshake failed"
                  : "the server's certificate could not be verified (certificate has expired)";
  EXPECT_NE(r.err.find(cause), std::string::npos) << r.err;
  EXPECT_TRUE(service->requests().empty());
}

// A redirect whose Location is over 1,459 bytes is followed whole on Windows, whose head may be
// up to 64 KB (WINHTTP_OPTION_MAX_RESPONSE_HEADER_SIZE). Wine cuts such a line.
TEST_F(WindowsServiceTest, ALongLocationIsFollowedWhole) {
  const std::string query(3000, 'q');
  service->route("www.quorvane.com", "/api/run/triggersave", [query](const sim::Request&) {
    return sim::Response{302, {{"Location", "/api/run/next?" + query}}, ""};
  });
  service->route("www.quorvane.com", "/api/run/next", [](const sim::Request&) {
    return sim::Response{200, {}, "ok"};
  });
  ProcessResult r = qvnExe({"-t", "notepad"});
  const std::vector<sim::Request> requests = service->requests();
  if (underWine()) {
    EXPECT_TRUE(r.status == 0 || r.status == 2) << r.status;
    return;
  }
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "ok");
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].query(), query);
}

// Interim answers are "ignored before returning the final status code"
// (WINHTTP_OPTION_MAX_HTTP_STATUS_CONTINUE). Wine's reader stumbles on the final status line
// after it.
TEST_F(WindowsServiceTest, AContinueBeforeTheAnswerIsSkipped) {
  service->fallback([](const sim::Request&) {
    return sim::rawAnswer(
        "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
  });
  ProcessResult r = qvnExe({"-t", "notepad"});
  if (underWine()) {
    expectRequestFailure(r, "https://www.quorvane.com/api/run/triggersave");
    EXPECT_NE(r.err.find("the server's answer is not HTTP/1.1"), std::string::npos) << r.err;
    return;
  }
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "ok");
}

// A TLS close_notify that no FIN follows ends a body read to the close, at once. Wine waits
// forever there, so the case runs on Windows alone.
TEST_F(WindowsServiceTest, ACloseNotifyWithoutAFinEndsTheAnswer) {
  if (underWine()) {
    GTEST_SKIP() << "Wine's WinHTTP waits for the FIN after a close_notify, forever";
  }
  sim::Response notified = sim::rawAnswer("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nok");
  notified.fault = sim::Fault::CloseNotifyOnly;
  service->fallback([notified](const sim::Request&) { return notified; });
  ProcessResult r = qvnExe({"-t", "notepad"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "ok");
}

}  // namespace
}  // namespace qvn::testing
