// What real networks do to a connection, through the real binary: names with dead addresses.
#include "hostile_answers.h"
#include "service_fixture.h"
#include "test_resolver.h"

namespace qvn::testing {
namespace {

const std::string kRun = "https://www.quorvane.com/api/run/triggersave";

// A name whose first addresses never answer is reached through the one that does, long before
// the 30 seconds to connect run out: each attempt gets a head start, not the whole limit.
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
  } const cases[] = {
      {"::1,127.0.0.1", true},                      // a broken IPv6 route
      {"127.0.0.1,::1", true},                      // IPv6 is tried first, whatever the order
      {"127.0.0.2,127.0.0.3,127.0.0.1", false},     // dead nodes of one family
      {"127.0.0.4,127.0.0.1", false},               // a refused connection: the next at once
      {"::1,127.0.0.2,127.0.0.3,127.0.0.1", true},  // both families with dead addresses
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
  }
}

}  // namespace
}  // namespace qvn::testing
