// What real networks do to a connection, through the real binary: names with dead addresses,
// and names with more addresses than a process may hold sockets.
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include "hostile_answers.h"
#include "service_fixture.h"
#include "test_resolver.h"

namespace qvn::testing {
namespace {

const std::string kRun = "https://www.quorvane.com/api/run/triggersave";

// The head start of each attempt; the race's own tests drive its decisions on a clock of theirs.
constexpr long kHeadStartMs = 250;
// What a run may take besides the head starts on a loaded machine: a safety net, and short of
// the five seconds a head start grown twentyfold would cost on an ordinary machine.
long slackMs() {
  return static_cast<long>(net(std::chrono::milliseconds(4000), qvnProgram()).count());
}

// A name whose first addresses never answer is reached through the one that does, long before
// the 30 seconds to connect run out: each attempt gets a head start, not the whole limit, and a
// refused one starts the next at once.
TEST_F(ServiceTest, ANameWithDeadAddressesIsReachedThroughOneThatAnswers) {
  if (emulatorFor(qvnProgram())) {
    GTEST_SKIP() << "the test resolver is built for this machine, not the board";
  }
  const unsigned short port = service.port();
  DeadAddress deadV6("::1", port);
  DeadAddress deadV4a("127.0.0.2", port);
  DeadAddress deadV4b("127.0.0.3", port);
  ASSERT_TRUE(deadV4a.valid() && deadV4b.valid());
  struct {
    std::string addresses;
    bool needsV6;
    long headStarts;  // the dead addresses tried before the live one, each costing its head start
  } const cases[] = {
      {"::1,127.0.0.1", true, 1},                      // a broken IPv6 route
      {"127.0.0.1,::1", true, 0},                      // the resolver's first family first
      {"127.0.0.2,127.0.0.3,127.0.0.1", false, 2},     // dead nodes of one family
      {"127.0.0.4,127.0.0.1", false, 0},               // a refused connection: the next at once
      {"::1,127.0.0.2,127.0.0.3,127.0.0.1", true, 3},  // both families with dead addresses
  };
  answer("www.quorvane.com", "/api/run/triggersave", {200, {}, "ok"});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.addresses);
    if (c.needsV6 && !deadV6.valid()) {
      continue;  // no IPv6 loopback here
    }
    service.clearRecords();
    auto env = environment();
    env["HTTPS_PROXY"] = "http://proxy.test:" + std::to_string(port);
    ProcessResult r = qvn({"-t", "notepad"}, resolving(env, "proxy.test=" + c.addresses));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "ok");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(service.connectTargets().size(), 1u);
    EXPECT_GE(r.elapsed.count(), c.headStarts * kHeadStartMs);
    EXPECT_LT(r.elapsed.count(), c.headStarts * kHeadStartMs + slackMs());
  }
}

// The family of the resolver's first address is tried first (it has sorted them by the system's
// preference): a system that prefers IPv4 reaches the proxy's IPv4 address at once, and never
// the IPv6 one, which here takes the connection and never answers. Tried first, it would win the
// race and the run would fail.
TEST_F(ServiceTest, TheResolversFirstFamilyIsTriedFirst) {
  if (emulatorFor(qvnProgram())) {
    GTEST_SKIP() << "the test resolver is built for this machine, not the board";
  }
  const int silent = ::socket(AF_INET6, SOCK_STREAM, 0);
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_port = htons(service.port());
  address.sin6_addr = in6addr_loopback;
  if (silent < 0 || ::bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(silent, 16) != 0) {
    if (silent >= 0) {
      ::close(silent);
    }
    GTEST_SKIP() << "no IPv6 loopback here";
  }
  answer("www.quorvane.com", "/api/run/triggersave", {200, {}, "ok"});
  auto env = environment();
  env["HTTPS_PROXY"] = "http://proxy.test:" + std::to_string(service.port());
  ProcessResult r = qvn({"-t", "notepad"}, resolving(env, "proxy.test=127.0.0.1,::1"));
  ::close(silent);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "ok");
  EXPECT_EQ(service.connectTargets().size(), 1u);
}

// A refused attempt gives its socket back as it fails: 1,100 addresses that refuse at once and
// then one that answers fit under the usual limit of 1,024 open files.
TEST_F(ServiceTest, ANameWithMoreAddressesThanOpenFilesIsRacedThrough) {
  if (emulatorFor(qvnProgram())) {
    GTEST_SKIP() << "the test resolver is built for this machine, not the board";
  }
  std::string addresses;
  for (int i = 0; i < 1100; ++i) {
    addresses += "127.0." + std::to_string(1 + i / 250) + "." + std::to_string(1 + i % 250) + ",";
  }
  addresses += "127.0.0.1";
  answer("www.quorvane.com", "/api/run/triggersave", {200, {}, "ok"});
  auto env = environment();
  env["HTTPS_PROXY"] = "http://proxy.test:" + std::to_string(service.port());
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
  rlimit usual = before;
  usual.rlim_cur = std::min<rlim_t>(before.rlim_cur, 1024);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &usual), 0);  // qvn inherits it
  ProcessResult r = qvn({"-t", "notepad"}, resolving(env, "proxy.test=" + addresses));
  ::setrlimit(RLIMIT_NOFILE, &before);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "ok");
  EXPECT_EQ(service.connectTargets().size(), 1u);
  EXPECT_LT(r.elapsed.count(), slackMs());
}

}  // namespace
}  // namespace qvn::testing
