// Faults that must lose nothing: a full disk while the token is saved, a closed or full standard
// output, an answer larger than qvn reads.
#include <unistd.h>

#include "service_fixture.h"

namespace qvn::testing {
namespace {

class FaultTest : public ServiceTest {};

const std::string kCommands = R"({"records":[{"name":"notepad","computer":{"name":"Office PC"}}]})";

TEST_F(FaultTest, AClosedOrFullStandardOutputChangesNoOutcome) {
  answer("www.quorvane.com", "/api/command/list", {200, {}, kCommands});
  // 200,000 bytes exceed the 64 KiB a Linux pipe holds by default, so the output cannot simply sit
  // in a buffer.
  answer("www.quorvane.com", "/api/run/triggersave", {200, {}, std::string(200000, 'x')});
  answer("www.quorvane.com", "/pair", {200, {}, R"({"pairCode":"C-1","pairToken":"p"})"});
  answer("www.quorvane.com", "/pair/lookup", {200, {}, R"({"token":"saved-anyway"})"});
  struct {
    std::vector<std::string> args;
    bool pairing;
  } const rows[] = {{{"-l"}, false}, {{"-t", "notepad"}, false}, {{"--pair"}, true}};
  for (const auto& row : rows) {
    for (const bool closed : {true, false}) {
      SCOPED_TRACE(row.args.front() + (closed ? " | closed pipe" : " > /dev/full"));
      // Each pairing run starts without a token file, so the one read back below must come from
      // that run.
      if (row.pairing) {
        std::filesystem::remove_all(home.file(".QuorvaneData"));
      }
      Launch launch;
      launch.program = qvnProgram();
      launch.argv = {"qvn"};
      launch.argv.insert(launch.argv.end(), row.args.begin(), row.args.end());
      launch.env = environment();
      launch.closeStdout = closed;
      launch.stdoutFile = closed ? "" : "/dev/full";
      ProcessResult r = runProcess(launch);
      // Checked apart from the status because writing to a closed pipe raises SIGPIPE, which by
      // default kills the process.
      EXPECT_EQ(r.signal, 0);
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.err, "");
      if (row.pairing) {
        EXPECT_EQ(readFile(home.file(".QuorvaneData/token.tkn")), "saved-anyway");
      }
    }
    // Pairing leaves "saved-anyway" behind; this restores the fixture's token for whichever row
    // follows.
    setToken(kToken);
  }
}

TEST_F(FaultTest, AnAnswerLargerThanQvnReadsEndsTheRunClearly) {
  answer("www.quorvane.com", "/api/run/triggersave",
         {200, {}, std::string((size_t{64} << 20) + 1, 'x')});
  ProcessResult r = qvn({"-t", "notepad"});
  expectRequestFailure(r, "https://www.quorvane.com/api/run/triggersave");
  EXPECT_NE(r.err.find("larger than 64 MiB"), std::string::npos) << r.err;

  // Just under the ceiling is read whole.
  answer("www.quorvane.com", "/api/run/triggersave", {200, {}, std::string(size_t{64} << 20, 'y')});
  r = qvn({"-t", "notepad"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.size(), size_t{64} << 20);
}

// Tries a real unshare instead of checking for root, since a container may deny root the mount.
// The access check comes first, so a missing program is never launched.
bool canMakeMountNamespaces() {
  Launch probe;
  probe.program = "/usr/bin/unshare";
  probe.argv = {"unshare", "-m", "true"};
  return ::access("/usr/bin/unshare", X_OK) == 0 && runProcess(probe).status == 0;
}

TEST_F(FaultTest, ASaveOnAFullDiskLeavesNoPartialToken) {
  if (!canMakeMountNamespaces()) {
    GTEST_SKIP() << "needs a private mount namespace (root) for a tiny filesystem";
  }
  answer("www.quorvane.com", "/pair", {200, {}, R"({"pairCode":"C-1","pairToken":"p"})"});
  answer("www.quorvane.com", "/pair/lookup", {200, {}, R"({"token":"a-token-that-does-not-fit"})"});
  std::filesystem::remove_all(home.file(".QuorvaneData"));
  std::filesystem::create_directories(home.file("small"));

  // Inside the namespace the home directory is a 64 KiB filesystem, filled before qvn runs;
  // what is left in the data directory is listed before the filesystem goes away.
  const std::string script =
      "set -e; mount -t tmpfs -o size=64k tmpfs \"$HOME\"; mkdir \"$HOME/.QuorvaneData\"; "
      "cat /dev/zero > \"$HOME/fill\" 2>/dev/null || true; set +e; "
      "$QVN_EMULATOR \"$QVN\" --pair; status=$?; printf '\\nstatus=%s files=[%s]' \"$status\" "
      "\"$(ls -A \"$HOME/.QuorvaneData\")\"";
  Launch launch;
  launch.program = "/usr/bin/unshare";
  // Private propagation keeps the tmpfs mount out of the parent namespace. The mount vanishes with
  // the shell, so the script itself must print the directory listing.
  launch.argv = {"unshare", "-m", "--propagation", "private", "/bin/sh", "-c", script};
  launch.env = environment();
  launch.env["HOME"] = home.file("small");
  launch.env["QVN"] = qvnProgram();
  // The script leaves this variable unquoted: when empty it expands to no word at all, and qvn
  // runs directly.
  launch.env["QVN_EMULATOR"] = emulatorFor(qvnProgram()).value_or("");
  launch.env["PATH"] = "/usr/sbin:/usr/bin:/sbin:/bin";
  ProcessResult r = runProcess(launch);
  EXPECT_EQ(r.err, "");
  // Matching only the end allows for pairing output before it. The failed save still gives status
  // 0, and the empty brackets show that not even a partial or temporary file remains.
  EXPECT_TRUE(
      r.out.ends_with("Waiting..Something went wrong while creating the "
                      "~/.QuorvaneData/token.tkn file.\nstatus=0 files=[]"))
      << r.out;
}

}  // namespace
}  // namespace qvn::testing
