// The real fetcher (the engine over this platform's transport) in process, against the stand-in,
// for what the program's command line cannot reach quickly: the end a caller sets to its wait
// for an answer (a pairing poll's, half a minute after a ten-minute deadline).
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "http/fetch.h"
#include "process.h"
#include "server.h"
#include "text/byte_blocks_for_tests.h"

namespace qvn::testing {
namespace {

using std::chrono::steady_clock;

class FetcherTest : public ::testing::Test {
 protected:
  sim::Service service;
  TempDir dir;
  std::unique_ptr<http::Fetcher> fetcher;

  void SetUp() override {
    writeFile(dir.file("ca.pem"), service.caPem());
    http::FetchSettings settings;
    settings.proxy = service.proxyUrl();
    settings.proxyVariable = "HTTPS_PROXY";
    settings.caFile = dir.file("ca.pem");
    fetcher = http::makeNetworkFetcher(settings);
  }
};

const std::string kLookup = "https://www.quorvane.com/pair/lookup?token=pt-1";

TEST_F(FetcherTest, AnAnswerThatNeverBeginsEndsTheWaitWhenTheCallerSaid) {
  service.route("www.quorvane.com", "/pair/lookup", [](const sim::Request&) {
    sim::Response silent;
    silent.fault = sim::Fault::NeverAnswer;
    return silent;
  });
  const auto start = steady_clock::now();
  EXPECT_EQ(fetcher->fetchBodyAnsweredBy(kLookup, start + std::chrono::seconds(1)), std::nullopt);
  EXPECT_LT(steady_clock::now() - start,
            net(std::chrono::seconds(15)));  // a net; no limit of its own
  EXPECT_EQ(service.requests().size(), 1u);

  // The connection it waited on is not used again: the next request gets its own answer.
  service.route("www.quorvane.com", "/pair/lookup", [](const sim::Request&) {
    return sim::Response{200, {}, R"({"token":"t"})"};
  });
  EXPECT_EQ(text::joined(fetcher->fetchBody(kLookup)), R"({"token":"t"})");
  EXPECT_EQ(service.connectTargets().size(), 2u);
}

// An answer that has begun but is not whole by the caller's end ends the wait as one that never
// began does: a whole head and then silence, a head and then a byte of its body a second, the
// head itself a byte a second. None keeps the caller past its end (a pairing poll under way at
// the deadline, whose wait ends half a minute after it).
TEST_F(FetcherTest, AnAnswerNotWholeByTheCallersEndEndsTheWait) {
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 16\r\n\r\n";
  const std::string body = R"({"token":"late"})";
  // `first` goes at once, then `dripped` a byte a second; the connection stays open.
  auto trickle = [](const std::string& first, const std::string& dripped) {
    sim::Response response = sim::rawAnswer(first);
    response.later = dripped;
    response.dripInterval = std::chrono::seconds(1);
    response.keepOpen = true;
    return response;
  };
  struct {
    const char* name;
    sim::Response response;
  } const cases[] = {
      {"a head, then silence", trickle(head, "")},
      {"a head, then a byte of the body a second", trickle(head, body)},
      {"the head a byte a second", trickle("", head + body)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const sim::Response response = c.response;
    service.route("www.quorvane.com", "/pair/lookup",
                  [response](const sim::Request&) { return response; });
    const auto start = steady_clock::now();
    EXPECT_EQ(fetcher->fetchBodyAnsweredBy(kLookup, start + std::chrono::seconds(2)), std::nullopt);
    const auto took = steady_clock::now() - start;
    EXPECT_GE(took, std::chrono::seconds(2));
    EXPECT_LT(took, net(std::chrono::seconds(15)));  // the trickles would run on for 40 s
  }
}

// A fresh connection ends at the caller's end too, when that comes before its own limits: a
// proxy that never opens the tunnel (30 seconds to connect) and a server that never finishes
// the handshake (10 seconds) each end a wait whose end is 2 seconds away.
TEST_F(FetcherTest, AFreshConnectionEndsAtTheCallersEnd) {
  enum class Stall { Tunnel, Handshake };
  for (const Stall stall : {Stall::Tunnel, Stall::Handshake}) {
    SCOPED_TRACE(stall == Stall::Tunnel ? "the tunnel never opens" : "the handshake never ends");
    sim::Service stalled;
    if (stall == Stall::Tunnel) {
      stalled.stallConnectsTo("www.quorvane.com:443");
    } else {
      stalled.stallHandshakes(true);
    }
    writeFile(dir.file("stalled.pem"), stalled.caPem());
    http::FetchSettings settings;
    settings.proxy = stalled.proxyUrl();
    settings.proxyVariable = "HTTPS_PROXY";
    settings.caFile = dir.file("stalled.pem");
    const std::unique_ptr<http::Fetcher> waiting = http::makeNetworkFetcher(settings);
    const auto start = steady_clock::now();
    EXPECT_EQ(waiting->fetchBodyAnsweredBy(kLookup, start + std::chrono::seconds(2)), std::nullopt);
    const auto took = steady_clock::now() - start;
    EXPECT_GE(took, std::chrono::seconds(2));
    // A net, short of the handshake's own 10 seconds that a wait ignoring the end would take.
    EXPECT_LT(took, net(std::chrono::seconds(9)));
  }
}

// An answer that is whole by the caller's end is read and returned, however late it began and
// however it trickled.
TEST_F(FetcherTest, AnAnswerWholeByTheCallersEndIsReturned) {
  const std::string body = R"({"token":"late"})";
  sim::Response slow =
      sim::rawAnswer("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                     "\r\n\r\n" + body.substr(0, 3));
  slow.later = body.substr(3);
  slow.laterDelay = std::chrono::seconds(1);
  service.route("www.quorvane.com", "/pair/lookup", [slow](const sim::Request&) { return slow; });
  const std::optional<text::ByteBlocks> answer =
      fetcher->fetchBodyAnsweredBy(kLookup, steady_clock::now() + std::chrono::seconds(30));
  ASSERT_TRUE(answer);
  EXPECT_EQ(text::joined(*answer), body);
}

}  // namespace
}  // namespace qvn::testing
