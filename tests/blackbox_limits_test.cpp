// The limits of a request through the real binary, waited out on the real clock: 30 seconds to
// open the connection (the tunnel included), 10 for the TLS handshake, on every hop, and none
// once the handshake is done.
#include <chrono>
#include <thread>

#include "service_fixture.h"

namespace qvn::testing {
namespace {

const std::string kRun = "https://www.quorvane.com/api/run/triggersave";

// The limits hold on every hop, not just the first.
TEST_F(ServiceTest, TheLimitsHoldOnASecondHop) {
  struct {
    void (sim::Service::*stall)(const std::string&);
    std::string cause;
    long atLeastMs;
  } const cases[] = {
      {&sim::Service::stallConnectsTo, "opening the connection took longer than 30 seconds", 29500},
      {&sim::Service::stallHandshakesTo, "the TLS handshake took longer than 10 seconds", 9500},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cause);
    sim::Service fresh;
    writeFile(home.file("ca.pem"), fresh.caPem());
    fresh.route("www.quorvane.com", "/api/run/triggersave", [](const sim::Request&) {
      return sim::Response{302, {{"Location", "https://quorvane.com/next"}}, ""};
    });
    (fresh.*c.stall)("quorvane.com:443");
    auto env = environment();
    env["HTTPS_PROXY"] = fresh.proxyUrl();
    ProcessResult r = qvn({"-t", "notepad"}, env);
    expectRequestFailure(r, kRun);
    EXPECT_NE(r.err.find(c.cause), std::string::npos) << r.err;
    EXPECT_GE(r.elapsed.count(), c.atLeastMs);
    EXPECT_LT(r.elapsed,
              std::chrono::milliseconds(c.atLeastMs) + net(std::chrono::seconds(10), qvnProgram()));
    EXPECT_EQ(fresh.requests().size(), 1u);
  }
}

// A slow proxy that opens the tunnel after 15 seconds is inside the 30 seconds to open the
// connection, the tunnel included.
TEST_F(ServiceTest, AProxyThatOpensTheTunnelSlowlyIsWaitedFor) {
  service.delayTunnels(std::chrono::seconds(15));
  answer("www.quorvane.com", "/api/run/triggersave", {200, {}, "ok"});
  ProcessResult r = qvn({"-t", "notepad"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "ok");
}

// No limit after the handshake: a command that runs for a while is waited for.
TEST_F(ServiceTest, AServiceThatTakesItsTimeIsWaitedFor) {
  service.route("www.quorvane.com", "/api/run/triggersave", [](const sim::Request&) {
    std::this_thread::sleep_for(std::chrono::seconds(12));
    return sim::Response{200, {}, "Command sent"};
  });
  ProcessResult r = qvn({"-t", "notepad"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Command sent");
  EXPECT_EQ(service.requests().size(), 1u);
}

TEST_F(ServiceTest, AStalledHandshakeFailsAfterTenSeconds) {
  service.stallHandshakes(true);
  ProcessResult r = qvn({"-t", "notepad"});
  expectRequestFailure(r, kRun);
  EXPECT_NE(r.err.find("TLS handshake took longer than 10 seconds"), std::string::npos) << r.err;
  EXPECT_GE(r.elapsed.count(), 9500);
  EXPECT_LT(r.elapsed,
            std::chrono::milliseconds(9500) + net(std::chrono::seconds(10), qvnProgram()));
}

}  // namespace
}  // namespace qvn::testing
