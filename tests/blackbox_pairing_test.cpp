// Pairing through the real binary and the stand-in, in real time: each poll is 5 seconds apart,
// so these tests are labelled "realtime" and kept to a few polls.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include <csignal>

#include "service_fixture.h"

namespace qvn::testing {
namespace {

const std::string kInstructions =
    "\nNo token found.\nWithin 10 minutes, log into your account at quorvane.com, click your name "
    "in the upper-right, click Pair, and type in this pair code:\n";

class PairingTest : public ServiceTest {
 protected:
  std::atomic<int> lookups{0};

  void SetUp() override {
    ServiceTest::SetUp();
    std::filesystem::remove_all(home.file(".QuorvaneData"));
    ::umask(022);
  }

  // The pair code and pairing token, and a lookup that answers with `token` on poll `tokenOn`.
  void serve(const std::string& pairBody, int tokenOn, const std::string& token) {
    answer("www.quorvane.com", "/pair", {200, {}, pairBody});
    service.route("www.quorvane.com", "/pair/lookup", [this, tokenOn, token](const sim::Request&) {
      int n = ++lookups;
      return sim::Response{
          200, {}, n == tokenOn ? R"({"token":")" + token + R"("})" : R"({"status":"waiting"})"};
    });
  }

  static unsigned mode(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
  }
};

// The service may close a kept connection between two polls; the next poll then goes out again
// on a fresh one instead of failing.
TEST_F(PairingTest, APollOnAConnectionTheServiceClosedIsSentAgain) {
  answer("www.quorvane.com", "/pair", {200, {}, R"({"pairCode":"ABC-123","pairToken":"pt-9"})"});
  service.route("www.quorvane.com", "/pair/lookup", [this](const sim::Request&) {
    sim::Response response{200, {}, R"({"status":"waiting"})"};
    if (++lookups == 2) {
      response.body = R"({"token":"acc-tok-56"})";
    } else {
      response.fault = sim::Fault::CloseAfter;
    }
    return response;
  });
  ProcessResult r = qvn({"--pair"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(readFile(home.file(".QuorvaneData/token.tkn")), "acc-tok-56");
  EXPECT_EQ(service.connectTargets().size(), 2u);
  EXPECT_EQ(service.requests().size(), 3u);
}

// A byte that arrives while the connection idles between two polls belongs to no answer: the
// next poll goes out on a fresh connection, and the pairing completes.
TEST_F(PairingTest, AByteThatArrivesWhileTheConnectionIdlesIsNotTakenForAnAnswer) {
  const std::string body = R"({"pairCode":"ABC-123","pairToken":"pt-9"})";
  sim::Response pair = sim::rawAnswer(
      "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
  pair.keepOpen = true;
  pair.later = "X";
  pair.laterDelay = std::chrono::seconds(1);
  answer("www.quorvane.com", "/pair", pair);
  answer("www.quorvane.com", "/pair/lookup", {200, {}, R"({"token":"acc-tok-58"})"});
  ProcessResult r = qvn({"--pair"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(readFile(home.file(".QuorvaneData/token.tkn")), "acc-tok-58");
  EXPECT_EQ(service.connectTargets().size(), 2u);
}

// Bytes that reach the client in a TLS record of their own, in the same read as the answer to
// /pair, wait undecrypted in the TLS layer: a forged lookup answer among them is never taken
// for the first poll's, and the pairing completes on the service's own.
TEST_F(PairingTest, AForgedAnswerLeftInTheTlsLayerIsNotTakenForAPoll) {
  const std::string body = R"({"pairCode":"ABC-123","pairToken":"pt-9"})";
  const std::string forged = R"({"token":"forged"})";
  sim::Response pair = sim::rawAnswer(
      "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
  pair.keepOpen = true;
  pair.later =
      "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(forged.size()) + "\r\n\r\n" + forged;
  pair.laterTogether = true;
  answer("www.quorvane.com", "/pair", pair);
  answer("www.quorvane.com", "/pair/lookup", {200, {}, R"({"token":"acc-tok-59"})"});
  ProcessResult r = qvn({"--pair"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(readFile(home.file(".QuorvaneData/token.tkn")), "acc-tok-59");
  EXPECT_EQ(service.connectTargets().size(), 2u);
}

// An empty token would be saved as an empty file, which the next run reads as no token at all:
// it is a token qvn cannot use, and the pairing fails without touching the token file.
TEST_F(PairingTest, AnEmptyTokenFailsThePairing) {
  serve(R"({"pairCode":"ABC-123","pairToken":"pt-9"})", 1, "");
  ProcessResult r = qvn({"--pair"});
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(r.out.ends_with(kInstructions + "ABC-123\n\nWaiting..")) << r.out;
  EXPECT_EQ(r.err,
            "Pairing failed: the service sent a token that qvn cannot use, so it was not saved\n");
  EXPECT_FALSE(std::filesystem::exists(home.file(".QuorvaneData/token.tkn")));
}

// A token larger than a token file is read would be saved, and every later run would read no
// token at all: such a token fails the pairing as one qvn cannot use, the token file untouched.
TEST_F(PairingTest, ATokenTooLargeToReadBackFailsThePairing) {
  serve(R"({"pairCode":"ABC-123","pairToken":"pt-9"})", 1, std::string(70000, 'k'));
  ProcessResult r = qvn({"--pair"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err,
            "Pairing failed: the service sent a token that qvn cannot use, so it was not saved\n");
  EXPECT_FALSE(std::filesystem::exists(home.file(".QuorvaneData/token.tkn")));
}

// The save under a file-size limit: the write is refused (the limit's signal is ignored), the
// save says so, and no temporary file with part of the token is left beside the token file.
TEST_F(PairingTest, ASaveCutShortByAFileSizeLimitSaysSoAndLeavesNothing) {
  serve(R"({"pairCode":"ABC-123","pairToken":"pt-9"})", 1, std::string(4000, 'k'));
  std::filesystem::create_directories(home.file(".QuorvaneData"));
  Launch launch;
  launch.program = "/bin/sh";
  launch.argv = {"sh", "-c", "ulimit -f 1 && exec \"$@\"", "sh"};
  for (const std::string& word : commandFor(qvnProgram())) {
    launch.argv.push_back(word);
  }
  launch.argv.push_back("--pair");
  launch.env = environment();
  ProcessResult r = runProcess(launch);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out.ends_with(
      "Waiting..Something went wrong while creating the ~/.QuorvaneData/token.tkn file."))
      << r.out;
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(home.file(".QuorvaneData"))) {
    left.push_back(entry.path().filename().string());
  }
  EXPECT_TRUE(left.empty()) << left.front();
}

// Whatever catchable signal ends the run while the save's temporary file holds the token, it
// is held until the file has its final name: the token file holds the whole token, and no other
// file is left. The shim raises the signal from inside the save's fsync, so the moment is met
// every time, not guessed.
TEST_F(PairingTest, ASignalDuringTheSaveWaitsForItsEnd) {
  if (emulatorFor(qvnProgram())) {
    GTEST_SKIP() << "the shim is built for this machine, not the board's";
  }
  const std::string token = "acc-tok-" + std::string(3000, 'z');
  for (const int signal : {SIGTERM, SIGINT, SIGHUP, SIGUSR1, SIGALRM, SIGRTMIN + 2}) {
    SCOPED_TRACE(signal);
    std::filesystem::remove_all(home.file(".QuorvaneData"));
    std::filesystem::create_directories(home.file(".QuorvaneData"));
    lookups = 0;
    serve(R"({"pairCode":"ABC-123","pairToken":"pt-9"})", 1, token);
    Launch launch;
    launch.program = qvnProgram();
    launch.argv = {"qvn", "--pair"};
    launch.env = environment();
    launch.env["LD_PRELOAD"] = QVN_FAULT_SHIM;
    launch.env["QVN_TEST_RAISE_IN_FSYNC"] = std::to_string(signal);
    launch.env["ASAN_OPTIONS"] = "verify_asan_link_order=0";
    ProcessResult r = runProcess(launch);
    EXPECT_EQ(r.signal, signal) << r.status << " " << r.out << r.err;
    EXPECT_EQ(readFile(home.file(".QuorvaneData/token.tkn")), token);
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(home.file(".QuorvaneData"))) {
      files.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(files, std::vector<std::string>{"token.tkn"});
  }
}

// A pipe put where the token goes after the save looked (the shim does it as the save makes its
// temporary file, then refuses that file, so the save writes in place): the open refuses it at
// once, with no reader to wait for, and the save says it failed.
TEST_F(PairingTest, APipeSwappedInBeforeTheSaveOpensIsRefusedAtOnce) {
  if (emulatorFor(qvnProgram())) {
    GTEST_SKIP() << "the shim is built for this machine, not the board's";
  }
  std::filesystem::create_directories(home.file(".QuorvaneData"));
  serve(R"({"pairCode":"ABC-123","pairToken":"pt-9"})", 1, "acc-tok-55");
  Launch launch;
  launch.program = qvnProgram();
  launch.argv = {"qvn", "--pair"};
  launch.env = environment();
  launch.env["LD_PRELOAD"] = QVN_FAULT_SHIM;
  launch.env["QVN_TEST_FIFO_FOR_MKSTEMP"] = "1";
  launch.env["ASAN_OPTIONS"] = "verify_asan_link_order=0";
  ProcessResult r = runProcess(launch);
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out.ends_with(
      "Waiting..Something went wrong while creating the ~/.QuorvaneData/token.tkn file."))
      << r.out;
  struct stat st {};
  ASSERT_EQ(::lstat(home.file(".QuorvaneData/token.tkn").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

// A token file that leads to something other than a file (a FIFO here; a device node as root) is
// not replaced through the link: the save fails with its message, and what it leads to stays.
TEST_F(PairingTest, ASaveGoesOnlyWhereATokenFileCanBe) {
  std::filesystem::create_directories(home.file(".QuorvaneData"));
  ASSERT_EQ(::mkfifo(home.file("pipe").c_str(), 0600), 0);
  std::filesystem::create_symlink(home.file("pipe"), home.file(".QuorvaneData/token.tkn"));
  serve(R"({"pairCode":"ABC-123","pairToken":"pt-9"})", 1, "acc-tok-55");
  ProcessResult r = qvn({"--pair"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out.ends_with(
      "Waiting..Something went wrong while creating the ~/.QuorvaneData/token.tkn file."))
      << r.out;
  EXPECT_TRUE(std::filesystem::is_fifo(home.file("pipe")));
  EXPECT_TRUE(std::filesystem::is_symlink(home.file(".QuorvaneData/token.tkn")));
}

TEST_F(PairingTest, APairingThatEndsOnTheThirdPoll) {
  serve(R"({"pairCode":"ABC-123","pairToken":"pt-9"})", 3, "acc-tok-55");
  ProcessResult r = qvn({"--pair"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "open " + home.file(".QuorvaneData/token.tkn") + ": No such file or directory" +
                       kInstructions +
                       "ABC-123\n\nWaiting....Token saved.\n"
                       "Go ahead and run something like:  qvn --list");
  EXPECT_EQ(readFile(home.file(".QuorvaneData/token.tkn")), "acc-tok-55");
  EXPECT_EQ(mode(home.file(".QuorvaneData/token.tkn")), 0700u);
  EXPECT_EQ(mode(home.file(".QuorvaneData")), 0755u);

  // One connection carries the whole pairing.
  EXPECT_EQ(service.connectTargets().size(), 1u);
  const std::vector<sim::Request> requests = service.requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0].target, "/pair");
  // Lookup i is due 5 s × i after the schedule starts, which is after the pair code came: never
  // sooner, and late only by what a busy machine adds (the bound above is a net). The schedule
  // counts from its start, so one late poll does not move the next.
  for (size_t i = 1; i < requests.size(); ++i) {
    EXPECT_EQ(requests[i].target, "/pair/lookup?token=pt-9");
    const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(requests[i].arrival -
                                                                             requests[0].arrival);
    const long due = 5000 * static_cast<long>(i);
    EXPECT_GE(since.count(), due) << "lookup " << i;
    EXPECT_LT(since.count(), due + net(std::chrono::seconds(4), qvnProgram()).count())
        << "lookup " << i;
  }
  // The polls ride on the connection the pair-code request opened.
  EXPECT_EQ(service.connectTargets().size(), 1u);

  // Paired now: another pairing sends nothing.
  service.clearRecords();
  r = qvn({"--pair", "-l"});
  EXPECT_EQ(r.out, "You already have a token.  There's no need to pair.\n");
  EXPECT_TRUE(service.requests().empty());
}

TEST_F(PairingTest, ASaveFailureWhenAPlainFileBlocksTheDirectory) {
  writeFile(home.file(".QuorvaneData"), "not a directory");
  serve(R"({"pairCode":"ABC-123","pairToken":"pt-9"})", 1, "acc-tok-55");
  ProcessResult r = qvn({"--pair"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out.ends_with(
      "ABC-123\n\nWaiting..Something went wrong while creating the .QuorvaneData directory in "
      "your home directory."))
      << r.out;
  EXPECT_EQ(readFile(home.file(".QuorvaneData")), "not a directory");
}

// Values of any depth are only turned into text, without a tree and without recursion.
TEST_F(PairingTest, ValuesNestedDeeperThanAnyStackAreTurnedIntoText) {
  const size_t depth = 75000;
  const std::string arrays = std::string(depth, '[') + std::string(depth, ']');
  std::string objects;
  for (size_t i = 0; i < depth; ++i) {
    objects += R"({"k":)";
  }
  objects += "0" + std::string(depth, '}');
  answer(
      "www.quorvane.com", "/pair",
      {200, {}, R"({"pairCode":)" + arrays + R"(,"junk":)" + objects + R"(,"pairToken":"pt-1"})"});
  answer("www.quorvane.com", "/pair/lookup",
         {200, {}, R"({"junk":{"b":)" + arrays + R"(},"token":"acc-deep"})"});
  ProcessResult r = qvn({"--pair"});
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out.ends_with(kInstructions +
                              "(the service sent no pair code)\n\nWaiting..Token saved.\n"
                              "Go ahead and run something like:  qvn --list"))
      << r.out.substr(0, 300);
  EXPECT_EQ(readFile(home.file(".QuorvaneData/token.tkn")), "acc-deep");
  ASSERT_EQ(service.requests().size(), 2u);
  EXPECT_EQ(service.requests()[1].target, "/pair/lookup?token=pt-1");

  // A token that is itself that deep is read whole, and refused: no request could carry it.
  std::filesystem::remove_all(home.file(".QuorvaneData"));
  answer("www.quorvane.com", "/pair/lookup", {200, {}, R"({"token":)" + arrays + "}"});
  r = qvn({"--pair"});
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err,
            "Pairing failed: the service sent a token that qvn cannot use, so it was not "
            "saved\n");
  EXPECT_FALSE(std::filesystem::exists(home.file(".QuorvaneData/token.tkn")));
}

// A data directory that refuses new files but holds a token file the user may write: the save
// writes the file in place.
TEST_F(PairingTest, ADirectoryThatRefusesNewFilesStillTakesTheToken) {
  const std::string dataDir = home.file(".QuorvaneData");
  const std::string tokenFile = home.file(".QuorvaneData/token.tkn");
  std::filesystem::create_directories(dataDir);
  writeFile(tokenFile, "");
  serve(R"({"pairCode":"ABC-123","pairToken":"pt-9"})", 1, "acc-tok-57");
  Launch launch;
  launch.env = environment();
  if (::geteuid() == 0) {
    // Root may create files anywhere: run qvn as a user that may not, in a directory it does
    // not own, with a token file it may write.
    std::filesystem::permissions(
        home.path(), std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                         std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                         std::filesystem::perms::others_exec);
    ::chmod(tokenFile.c_str(), 0666);
    launch.program = "/usr/bin/setpriv";
    launch.argv = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    for (const std::string& word : commandFor(qvnProgram())) {
      launch.argv.push_back(word);
    }
    launch.argv.push_back("--pair");
  } else {
    ::chmod(dataDir.c_str(), 0555);
    launch.program = qvnProgram();
    launch.argv = {"qvn", "--pair"};
  }
  ProcessResult r = runProcess(launch);
  ::chmod(dataDir.c_str(), 0755);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(
      r.out.ends_with("Waiting..Token saved.\nGo ahead and run something like:  qvn --list"))
      << r.out;
  EXPECT_EQ(readFile(tokenFile), "acc-tok-57");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dataDir),
                          std::filesystem::directory_iterator()),
            1);
}

TEST_F(PairingTest, APairingTokenWithALineEndFailsTheFirstPoll) {
  serve(R"({"pairCode":"ABC-123","pairToken":"pairing-secret\n"})", 1, "acc-tok-55");
  ProcessResult r = qvn({"--pair"});
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(r.out.ends_with("ABC-123\n\nWaiting..")) << r.out;
  EXPECT_EQ(r.err.rfind("Request to https://www.quorvane.com/pair/lookup failed: ", 0), 0u)
      << r.err;
  EXPECT_EQ(r.err.find("pairing-secret"), std::string::npos) << r.err;
  EXPECT_EQ(lookups.load(), 0);
  EXPECT_FALSE(std::filesystem::exists(home.file(".QuorvaneData/token.tkn")));
}

}  // namespace
}  // namespace qvn::testing
