#include "account/pairing.h"
#include "text/byte_blocks_for_tests.h"

#include <filesystem>
#include <fstream>
#include <functional>

#include <gtest/gtest.h>

#include "core/fatal.h"
#include "platform/platform.h"
#include "platform/temp_dir_for_tests.h"

namespace qvn::account {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::seconds;

// Time moves only when the code under test sleeps or a fake poll takes time.
class FakeWaitEnv : public WaitEnv {
 public:
  WaitClock::time_point start = WaitClock::time_point(std::chrono::hours(1000));
  WaitClock::time_point clock = start;
  std::function<bool()> coin = [] { return true; };
  int sleeps = 0;

  WaitClock::time_point now() override { return clock; }
  void sleepUntil(WaitClock::time_point when) override {
    ++sleeps;
    clock = std::max(clock, when);
  }
  bool coinFlip() override { return coin(); }
  milliseconds elapsed() const { return std::chrono::duration_cast<milliseconds>(clock - start); }
};

struct Poll {
  milliseconds at;  // since the wait began
  std::string address;
};

// Answers the pair-code request with `pairBody` and each lookup by `lookup(n)`, where n counts
// the lookups from 0; `duration(n)` is how long lookup n takes.
class ScriptedFetcher : public http::Fetcher {
 public:
  explicit ScriptedFetcher(FakeWaitEnv& env) : env_(env) {}
  std::string pairBody = R"({"pairCode":"K7Q-42","pairToken":"pt-1"})";
  std::function<std::string(size_t)> lookup = [](size_t) { return R"({"status":"waiting"})"; };
  std::function<milliseconds(size_t)> duration = [](size_t) { return milliseconds(0); };
  std::vector<std::string> pairRequests;
  std::vector<Poll> polls;

  // Lookup n never answers: the poll waits until it gives up.
  std::function<bool(size_t)> silent = [](size_t) { return false; };

  text::ByteBlocks fetchBody(const std::string& address) override {
    if (address == "https://www.quorvane.com/pair") {
      pairRequests.push_back(address);
      return text::blocksOf(pairBody);
    }
    ADD_FAILURE() << "a lookup without an end to its wait";
    return {};
  }
  std::optional<text::ByteBlocks> fetchBodyAnsweredBy(const std::string& address,
                                                      WaitClock::time_point answerBy) override {
    size_t n = polls.size();
    polls.push_back({env_.elapsed(), address});
    answersBy.push_back(answerBy);
    if (silent(n)) {
      env_.clock = std::max(env_.clock, answerBy);
      return std::nullopt;
    }
    env_.clock += duration(n);
    return text::blocksOf(lookup(n));
  }
  std::vector<WaitClock::time_point> answersBy;

 private:
  FakeWaitEnv& env_;
};

// The marker that stands in for a pair code the service did not send as text.
const std::string kNoPairCode = "(the service sent no pair code)";
const std::string kInstructions =
    "\nNo token found.\nWithin 10 minutes, log into your account at quorvane.com, click your name "
    "in the upper-right, click Pair, and type in this pair code:\n";
const std::string kTimedOut = "\nTimed out.  Run qvn --pair again to get a new pair code.";
const std::string kSaved = "Token saved.\nGo ahead and run something like:  qvn --list";

class PairingTest : public ::testing::Test {
 protected:
  void pair(const std::string& token = "") {
    PairingContext context{fetcher, out, env, tokenPaths(home, platform::separator())};
    runPairing(token, context);
  }
  std::string savedToken() const {
    std::ifstream in(tokenPaths(home, platform::separator()).tokenPath, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  std::vector<long> pollSeconds() const {
    std::vector<long> at;
    for (const Poll& p : fetcher.polls) {
      at.push_back(static_cast<long>(p.at.count()));
    }
    return at;
  }

  platform::TempDirForTests dir;
  std::string home = dir.path();
  FakeWaitEnv env;
  ScriptedFetcher fetcher{env};
  platform::StringOutput out;
};

TEST_F(PairingTest, QuickAnswersWithoutATokenPollEveryFiveSecondsUntilTheDeadline) {
  // A choice that would always pick the tick: the deadline comes first at 600 s only because it
  // was started just before the ticker, so the choice is never asked for.
  int flips = 0;
  env.coin = [&] {
    ++flips;
    return false;
  };
  pair();
  EXPECT_EQ(flips, 0);
  std::vector<long> expected;
  for (long t = 5; t <= 595; t += 5) {
    expected.push_back(t * 1000);
  }
  EXPECT_EQ(pollSeconds(), expected);  // 119 polls; the deadline at 600 s comes before a tick
  EXPECT_EQ(out.text, kInstructions + "K7Q-42\n\nWaiting.." + std::string(119, '.') + kTimedOut);
  EXPECT_EQ(env.elapsed(), seconds(600));
  EXPECT_EQ(env.sleeps, 120);  // one sleep per signal: the wait never spins
  EXPECT_FALSE(fs::exists(tokenPaths(home, platform::separator()).dataDir));
}

// The pair code is shown as the terminal reads it: on an 8-bit one, a character whose bytes it
// takes for a control is escaped whole; into a pipe it goes as sent.
TEST_F(PairingTest, ThePairCodeIsShownAsTheTerminalReadsIt) {
  fetcher.pairBody = R"({"pairCode":"K\u00dd-\u00e9\u009b","pairToken":"pt-1"})";
  fetcher.lookup = [](size_t) { return R"({"token":"T"})"; };
  struct {
    bool terminal;
    text::TerminalCharset charset;
    std::string shown;
  } const views[] = {
      {true, text::TerminalCharset::EightBit, "K\\u00dd-\xC3\xA9\\x9b"},
      {true, text::TerminalCharset::Utf8, "K\xC3\x9D-\xC3\xA9\\x9b"},
      {false, text::TerminalCharset::EightBit, "K\xC3\x9D-\xC3\xA9\xC2\x9B"},
  };
  for (const auto& view : views) {
    out = {};
    out.terminal = view.terminal;
    out.charset = view.charset;
    fs::remove_all(tokenPaths(home, platform::separator()).dataDir);
    pair();
    EXPECT_EQ(out.text.substr(0, kInstructions.size() + view.shown.size() + 1),
              kInstructions + view.shown + "\n")
        << view.terminal << static_cast<int>(view.charset);
  }
}

TEST_F(PairingTest, ASlowPollLosesTheSurplusTicksAndTheScheduleHolds) {
  fetcher.duration = [](size_t n) { return n == 0 ? seconds(12) : milliseconds(300); };
  fetcher.lookup = [](size_t n) { return n == 3 ? R"({"token":"T"})" : "{}"; };
  pair();
  // The poll at 5 s ends at 17 s: the tick of 10 s waits in the mailbox, the one of 15 s is lost.
  EXPECT_EQ(pollSeconds(), (std::vector<long>{5000, 17000, 20000, 25000}));
  EXPECT_EQ(savedToken(), "T");
}

TEST_F(PairingTest, WithBothSignalsPendingTheChoiceIsRandom) {
  // The poll at 595 s lasts 10 s: the deadline (600 s) and the tick of 600 s (605 s is the
  // next, lost) both wait in their mailboxes when it ends.
  fetcher.duration = [](size_t n) { return n == 118 ? seconds(10) : milliseconds(0); };
  std::mt19937 seeded(7);
  int deadlineFirst = 0;
  int pollFirst = 0;
  for (int run = 0; run < 40; ++run) {
    env.clock = env.start;
    fetcher.polls.clear();
    out.text.clear();
    env.coin = [&] { return std::bernoulli_distribution(0.5)(seeded); };
    pair();
    ASSERT_TRUE(out.text.ends_with(kTimedOut));
    if (fetcher.polls.size() == 119) {
      ++deadlineFirst;
    } else {
      ASSERT_EQ(fetcher.polls.size(), 120u);
      EXPECT_EQ(fetcher.polls.back().at, seconds(605));
      ++pollFirst;
    }
  }
  EXPECT_GT(deadlineFirst, 0);
  EXPECT_GT(pollFirst, 0);
}

TEST_F(PairingTest, APollUnderWayAtTheDeadlineRunsToItsEndAndCanStillSave) {
  fetcher.duration = [](size_t n) { return n == 118 ? seconds(30) : milliseconds(0); };
  fetcher.lookup = [](size_t n) { return n == 118 ? R"({"token":"late"})" : "{}"; };
  pair();
  EXPECT_TRUE(out.text.ends_with(std::string(118, '.') + kSaved)) << out.text;
  EXPECT_EQ(savedToken(), "late");
}

// A poll that gets no answer at all would keep the wait going past its 10 minutes: every poll
// may wait for its answer until 30 seconds after the deadline, and one that has had none by then
// ends the wait as the deadline does, the token file untouched.
TEST_F(PairingTest, APollWithoutAnAnswerEndsTheWaitThirtySecondsAfterTheDeadline) {
  for (const size_t silentPoll : {size_t{0}, size_t{118}}) {
    SCOPED_TRACE(silentPoll);
    out.text.clear();
    fetcher.polls.clear();
    fetcher.answersBy.clear();
    env.clock = env.start;
    fetcher.silent = [silentPoll](size_t n) { return n == silentPoll; };
    pair();
    EXPECT_EQ(out.text,
              kInstructions + "K7Q-42\n\nWaiting.." + std::string(silentPoll, '.') + kTimedOut);
    EXPECT_EQ(env.elapsed(), seconds(630));
    EXPECT_EQ(fetcher.polls.size(), silentPoll + 1);
    for (const WaitClock::time_point answerBy : fetcher.answersBy) {
      EXPECT_EQ(answerBy, env.start + seconds(630));
    }
    EXPECT_FALSE(fs::exists(tokenPaths(home, platform::separator()).dataDir));
  }
}

TEST_F(PairingTest, TheFourthPollWithATokenGivesTheExactScreen) {
  fetcher.lookup = [](size_t n) {
    return n < 3 ? std::string(R"({"waiting":true})") : R"({"token":"acc-123"})";
  };
  pair();
  EXPECT_EQ(out.text, kInstructions +
                          "K7Q-42\n\nWaiting.....Token saved.\n"
                          "Go ahead and run something like:  qvn --list");
  EXPECT_EQ(savedToken(), "acc-123");
  EXPECT_EQ(fetcher.pairRequests.size(), 1u);
  EXPECT_EQ(fetcher.polls.size(), 4u);
  EXPECT_EQ(fetcher.polls[0].address, "https://www.quorvane.com/pair/lookup?token=pt-1");
}

TEST_F(PairingTest, TheTokenIsSavedInItsTextForm) {
  struct {
    std::string answer;
    std::string saved;
  } const cases[] = {
      {R"({"token":"acc-\u0031"})", "acc-1"},
      {R"({"token":null})", "null"},
      {R"({"token":42})", "42"},
      {R"({"token":false})", "false"},
  };
  for (const auto& c : cases) {
    fs::remove_all(tokenPaths(home, platform::separator()).dataDir);
    fetcher.polls.clear();
    env.clock = env.start;
    fetcher.lookup = [&](size_t) { return c.answer; };
    pair();
    EXPECT_EQ(savedToken(), c.saved) << c.answer;
  }
}

// The largest token a pairing saves is the largest that a later run reads back whole.
TEST_F(PairingTest, ATokenOfExactlyTheLimitIsSavedAndReadBack) {
  const std::string largest(kMaxTokenBytes, 'a');
  fetcher.lookup = [&](size_t) { return R"({"token":")" + largest + R"("})"; };
  pair();
  EXPECT_EQ(savedToken(), largest);
  platform::StringOutput read;
  EXPECT_EQ(readToken(tokenPaths(home, platform::separator()), read), largest);
  EXPECT_EQ(read.text, "");
}

// A saved token that no request could carry would fail every later run while the machine looks
// paired: such a token ends the pairing, unsaved and unshown.
TEST_F(PairingTest, ATokenThatCannotBeSentIsNeitherSavedNorShown) {
  for (const std::string& answer : std::vector<std::string>{
           R"({"token":"plain text"})", R"({"token":"caf\u00e9"})", R"({"token":"tok\n"})",
           R"({"token":"a#b"})", R"({"token":{"a":[1, 2]}})", R"({"token":""})",
           R"({"token":")" + std::string(kMaxTokenBytes + 1, 'a') + R"("})"}) {
    fs::remove_all(tokenPaths(home, platform::separator()).dataDir);
    out.text.clear();
    fetcher.lookup = [&](size_t) { return answer; };
    try {
      pair();
      ADD_FAILURE() << "no failure for " << answer;
    } catch (const core::Fatal& fatal) {
      EXPECT_EQ(std::string(fatal.what()),
                "Pairing failed: the service sent a token that qvn cannot use, so it was not saved")
          << answer;
      EXPECT_EQ(fatal.status(), core::kExitFailure);
    }
    EXPECT_EQ(out.text, kInstructions + "K7Q-42\n\nWaiting..") << answer;
    EXPECT_FALSE(fs::exists(tokenPaths(home, platform::separator()).tokenPath)) << answer;
  }
}

// The token is a secret: bytes that are not UTF-8 are never repaired into another token. Such an
// answer cannot be read, so the wait goes on as for any other.
TEST_F(PairingTest, ATokenThatIsNotUtf8IsAnAnswerThatCannotBeRead) {
  fetcher.lookup = [](size_t n) {
    return n == 0   ? std::string("{\"token\":\"acc-\xFF\"}")
           : n == 1 ? std::string(R"({"token":"acc-\ud800"})")
                    : R"({"token":"acc-2"})";
  };
  pair();
  EXPECT_EQ(fetcher.polls.size(), 3u);
  EXPECT_EQ(savedToken(), "acc-2");
}

TEST_F(PairingTest, OnlyAMemberNamedTokenInAnObjectEndsTheWait) {
  fetcher.lookup = [](size_t n) -> std::string {
    switch (n) {
      case 0:
        return R"({"Token":"no"})";
      case 1:
        return "<html>busy</html>";
      case 2:
        return R"(["token"])";
      case 3:
        return R"({"token":"yes","extra":1})";
      default:
        return "{}";
    }
  };
  pair();
  EXPECT_EQ(fetcher.polls.size(), 4u);
  EXPECT_TRUE(out.text.ends_with("Waiting....." + kSaved)) << out.text;
  EXPECT_EQ(savedToken(), "yes");
}

TEST_F(PairingTest, ThePairTokenGoesIntoTheLookupAddressUnchanged) {
  struct {
    std::string pairBody;
    std::string shownCode;
    std::string lookup;
  } const cases[] = {
      {R"({"pairCode":"A1","pairToken":"a&b=c d%"})", "A1",
       "https://www.quorvane.com/pair/lookup?token=a&b=c d%"},
      {R"({"pairCode":1234,"pairToken":987})", kNoPairCode,
       "https://www.quorvane.com/pair/lookup?token=987"},
      {"not json", kNoPairCode, "https://www.quorvane.com/pair/lookup?token=null"},
      {R"(["pairCode"])", kNoPairCode, "https://www.quorvane.com/pair/lookup?token=null"},
  };
  fetcher.lookup = [](size_t) { return R"({"token":"t"})"; };
  for (const auto& c : cases) {
    fs::remove_all(tokenPaths(home, platform::separator()).dataDir);
    fetcher.polls.clear();
    out.text.clear();
    fetcher.pairBody = c.pairBody;
    pair();
    EXPECT_EQ(out.text, kInstructions + c.shownCode + "\n\nWaiting.." + kSaved) << c.pairBody;
    ASSERT_EQ(fetcher.polls.size(), 1u);
    EXPECT_EQ(fetcher.polls[0].address, c.lookup);
  }
}

TEST_F(PairingTest, AnyTokenAtAllMeansNoPairing) {
  for (const std::string token : {" ", "\n", "abc"}) {
    out.text.clear();
    pair(token);
    EXPECT_EQ(out.text, "You already have a token.  There's no need to pair.\n");
  }
  EXPECT_TRUE(fetcher.pairRequests.empty());
  EXPECT_TRUE(fetcher.polls.empty());
}

TEST_F(PairingTest, AFailedSaveShowsItsMessageAfterTheDots) {
  std::ofstream(tokenPaths(home, platform::separator()).dataDir) << "in the way";
  fetcher.lookup = [](size_t n) { return n == 1 ? R"({"token":"t"})" : "{}"; };
  pair();
  EXPECT_EQ(out.text, kInstructions + "K7Q-42\n\nWaiting..." +
                          "Something went wrong while creating the .QuorvaneData directory in "
                          "your home directory.");
}

TEST_F(PairingTest, AFailedPollEndsTheRunWithTheDotsInPlace) {
  struct Failing : http::Fetcher {
    int calls = 0;
    text::ByteBlocks fetchBody(const std::string&) override {
      if (++calls == 3) {
        throw core::Fatal("Request to https://www.quorvane.com/pair/lookup failed: gone",
                          core::kExitFailure);
      }
      return text::blocksOf("{}");
    }
    std::optional<text::ByteBlocks> fetchBodyAnsweredBy(const std::string& address,
                                                        WaitClock::time_point) override {
      return fetchBody(address);
    }
  } failing;
  PairingContext context{failing, out, env, tokenPaths(home, platform::separator())};
  EXPECT_THROW(runPairing("", context), core::Fatal);
  EXPECT_EQ(out.text, kInstructions + kNoPairCode + "\n\nWaiting...");
}

}  // namespace
}  // namespace qvn::account
