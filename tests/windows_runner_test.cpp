// The parts of the WSL runner that need no Windows, and the choice of the runner: what reaches
// qvn.exe, where its profile is, and how the stand-in's root is trusted and taken out again.
#include "windows_runner.h"

#include <gtest/gtest.h>

#include "server.h"

namespace qvn::testing {
namespace {

const std::map<std::string, std::string> kHost = {
    {"USERPROFILE", "C:\\Users\\alice"},  // as WSLENV may have brought it over: the user's own
    {"HOME", "/home/alice"},
    {"HTTPS_PROXY", "http://alice:secret@proxy.corp:3128"},
    {"WSL_INTEROP", "/run/WSL/8_interop"},
    {"WSL_DISTRO_NAME", "Debian"},
    {"PATH", "/usr/bin:/mnt/c/Windows/system32"},
};
const std::string kScratch = "C:\\Users\\alice\\AppData\\Local\\Temp\\qvn-suite-42";

TEST(WslRunner, QvnExeGetsTheScratchProfileAndWhatTheCaseGivesNothingOfTheUsers) {
  struct {
    const char* what;
    WindowsRun run;
    std::string profile;
  } const cases[] = {
      {"no profile of the case's own: the scratch one",
       {{"-t", "notepad"}, {}, std::nullopt},
       kScratch},
      {"a profile of the case's own", {{}, {}, std::string("C:\\elsewhere")}, "C:\\elsewhere"},
      // Unset on the Linux side would let Windows fill in the user's own: it goes empty.
      {"no profile at all", {{}, {}, std::string()}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WindowsRun run = c.run;
    run.env["HTTPS_PROXY"] = "http://127.0.0.1:4000";
    const Launch launch = wsl::launchFor("/build/qvn.exe", run, kScratch, kHost);
    EXPECT_EQ(launch.program, "/build/qvn.exe");
    std::vector<std::string> argv = {"/build/qvn.exe"};
    argv.insert(argv.end(), run.args.begin(), run.args.end());
    EXPECT_EQ(launch.argv, argv);
    const std::map<std::string, std::string> expected = {
        {"HTTPS_PROXY", "http://127.0.0.1:4000"},  {"USERPROFILE", c.profile},
        {"WSLENV", "HTTPS_PROXY/u:USERPROFILE/u"}, {"WSL_DISTRO_NAME", "Debian"},
        {"WSL_INTEROP", "/run/WSL/8_interop"},
    };
    EXPECT_EQ(launch.env, expected);
    // The user's own profile and the host's own settings never reach qvn.exe.
    for (const auto& [name, value] : launch.env) {
      EXPECT_NE(value, kHost.at("USERPROFILE")) << name;
      EXPECT_EQ(value.find("secret"), std::string::npos) << name;
    }
  }
}

TEST(WslRunner, TheTemporaryFolderIsReadFromCmdOrRefused) {
  struct {
    std::string printed;
    std::optional<std::string> folder;
  } const cases[] = {
      {"C:\\Users\\alice\\AppData\\Local\\Temp\r\n", "C:\\Users\\alice\\AppData\\Local\\Temp"},
      {"D:\\tmp\n", "D:\\tmp"},
      {"%TEMP%\r\n", std::nullopt},  // the variable is not set: cmd echoes its name
      {"", std::nullopt},            // cmd.exe did not run (not WSL)
      {"/tmp\n", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(wsl::temporaryFolder(c.printed), c.folder) << c.printed;
  }
}

TEST(WslRunner, TheRootIsTrustedForTheUserAndTakenOutByItsSerial) {
  sim::Service service;
  const std::string serial = wsl::serialOf(service.caPem());
  ASSERT_FALSE(serial.empty());
  EXPECT_EQ(serial.find_first_not_of("0123456789ABCDEF"), std::string::npos) << serial;
  EXPECT_NE(serial, wsl::serialOf(sim::Service().caPem()));  // each stand-in its own authority
  EXPECT_EQ(
      wsl::trustCommand("C:\\t\\ca.cer"),
      (std::vector<std::string>{"certutil.exe", "-user", "-addstore", "Root", "C:\\t\\ca.cer"}));
  EXPECT_EQ(wsl::untrustCommand(serial),
            (std::vector<std::string>{"certutil.exe", "-user", "-delstore", "Root", serial}));
  EXPECT_EQ(wsl::serialOf("not a certificate"), "");
}

TEST(WindowsRunner, TheSettingChoosesTheRunner) {
  const RunnerSetup setup{"/build/qvn.exe", "/usr/lib/wine/wine64", "/build/prefix", "alice"};
  for (const std::string setting : {"", "wine"}) {
    const auto runner = makeWindowsRunner(setting, setup);
    EXPECT_EQ(runner->name(), "wine") << setting;
    EXPECT_EQ(runner->profileDir(), "/build/prefix/drive_c/users/alice");
    EXPECT_EQ(runner->windowsProfile(), "C:\\users\\alice");
    EXPECT_EQ(runner->windowsPath("/tmp/a b"), "Z:\\tmp\\a b");
  }
  EXPECT_THROW(makeWindowsRunner("windows", setup), std::invalid_argument);
  // Here no cmd.exe answers: the WSL runner refuses to start rather than guess a profile.
  if (std::getenv("WSL_INTEROP") == nullptr) {
    EXPECT_THROW(makeWindowsRunner("wsl", setup), std::runtime_error);
  }
}

}  // namespace
}  // namespace qvn::testing
