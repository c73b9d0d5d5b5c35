#include "http/race.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace qvn::http {
namespace {

using std::chrono::milliseconds;
using Clock = ConnectionRace::Clock;

TEST(RaceOrder, FamiliesInTurnTheResolversFirstFamilyFirst) {
  struct {
    std::vector<bool> isV6;
    std::vector<size_t> order;
  } const cases[] = {
      {{}, {}},
      {{false, false, false}, {0, 1, 2}},
      {{false, true, true, false}, {0, 1, 3, 2}},  // the system prefers IPv4 (gai.conf)
      {{true, true, false}, {0, 2, 1}},
      {{true, false, false, true}, {0, 1, 3, 2}},
      {{false, false, false, true}, {0, 3, 1, 2}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(raceOrder(c.isV6), c.order) << ::testing::PrintToString(c.isV6);
  }
}

// How an attempt ends, counted from its own start: it connects or fails after `after`, or it
// never ends (a dead address).
struct End {
  long after;
  bool connects;
};

// Runs a race on a clock of the test's own: each attempt that is due starts, and each started
// attempt ends as `ends` says. Returns when each attempt started (ms from the first).
std::vector<long> runRace(ConnectionRace& race, const std::map<size_t, End>& ends) {
  const Clock::time_point zero{};
  Clock::time_point now = zero;
  std::vector<long> starts;
  std::map<size_t, Clock::time_point> endsAt;  // started attempts that will end
  while (!race.over()) {
    while (std::optional<size_t> attempt = race.due(now)) {
      EXPECT_EQ(*attempt, starts.size());
      starts.push_back(
          static_cast<long>(std::chrono::duration_cast<milliseconds>(now - zero).count()));
      if (auto end = ends.find(*attempt); end != ends.end()) {
        endsAt[*attempt] = now + milliseconds(end->second.after);
      }
    }
    Clock::time_point next = race.nextDue();
    for (const auto& [attempt, at] : endsAt) {
      next = std::min(next, at);
    }
    if (next == Clock::time_point::max()) {
      break;  // nothing will ever happen again: the caller's limit ends such a race
    }
    EXPECT_GE(next, now);
    now = next;
    for (auto it = endsAt.begin(); it != endsAt.end();) {
      if (it->second == now) {
        ends.at(it->first).connects ? race.connected(it->first) : race.failed(it->first);
        it = endsAt.erase(it);
      } else {
        ++it;
      }
    }
  }
  return starts;
}

TEST(ConnectionRace, EachAttemptGetsAHeadStartAndAFailureStartsTheNextAtOnce) {
  struct {
    const char* name;
    size_t attempts;
    std::map<size_t, End> ends;  // an attempt missing here never ends
    std::vector<long> starts;
    std::optional<size_t> winner;
  } const cases[] = {
      {"the first connects", 3, {{0, {10, true}}}, {0}, 0},
      {"a dead first address costs its head start", 2, {{1, {10, true}}}, {0, 250}, 1},
      {"each dead address its own head start", 3, {{2, {5, true}}}, {0, 250, 500}, 2},
      {"a refusal starts the next at once", 2, {{0, {10, false}}, {1, {10, true}}}, {0, 10}, 1},
      {"a failure inside a later head start starts the next at once",
       3,
       {{0, {300, false}}, {2, {5, true}}},
       {0, 250, 300},
       2},
      {"the first to connect wins, not the first started",
       2,
       {{0, {400, true}}, {1, {100, true}}},
       {0, 250},
       1},
      {"the first to connect wins, not the last started",
       3,
       {{0, {300, true}}, {1, {400, true}}},
       {0, 250},
       0},
      {"every address refuses",
       3,
       {{0, {1, false}}, {1, {1, false}}, {2, {1, false}}},
       {0, 1, 2},
       std::nullopt},
      {"every address dead: all started, the limit ends it", 3, {}, {0, 250, 500}, std::nullopt},
  };
  for (const auto& c : cases) {
    ConnectionRace race(c.attempts);
    EXPECT_EQ(runRace(race, c.ends), c.starts) << c.name;
    EXPECT_EQ(race.winner(), c.winner) << c.name;
  }
}

TEST(ConnectionRace, NothingIsDueOnceItIsOver) {
  ConnectionRace race(3);
  const Clock::time_point start{};
  ASSERT_EQ(race.due(start), 0u);
  EXPECT_EQ(race.due(start + milliseconds(249)), std::nullopt);
  EXPECT_EQ(race.nextDue(), start + milliseconds(250));
  race.connected(0);
  EXPECT_TRUE(race.over());
  EXPECT_EQ(race.due(start + milliseconds(250)), std::nullopt);
  EXPECT_EQ(race.nextDue(), Clock::time_point::max());
}

}  // namespace
}  // namespace qvn::http
