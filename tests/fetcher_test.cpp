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
  EXPECT_EQ(fetcher->fetchBodyAnsweredBy(kLookup, steady_clock::now() + std::chrono::seconds(1)),
            std::nullopt);
  EXPECT_EQ(service.requests().size(), 1u);

  // The connection it waited on is not used again: the next request gets its own answer.
  service.route("www.quorvane.com", "/pair/lookup", [](const sim::Request&) {
    return sim::Response{200, {}, R"({"token":"t"})"};
  });
  EXPECT_EQ(text::joined(fetcher->fetchBody(kLookup)), R"({"token":"t"})");
  EXPECT_EQ(service.connectTargets().size(), 2u);
}

TEST_F(FetcherTest, AnAnswerThatHasBegunIsReadToItsEndPastTheCallersEnd) {
  const std::string body = R"({"token":"late"})";
  sim::Response slow =
      sim::rawAnswer("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                     "\r\n\r\n" + body.substr(0, 3));
  slow.later = body.substr(3);
  slow.laterDelay = std::chrono::seconds(2);
  service.route("www.quorvane.com", "/pair/lookup", [slow](const sim::Request&) { return slow; });
  const std::optional<text::ByteBlocks> answer =
      fetcher->fetchBodyAnsweredBy(kLookup, steady_clock::now() + std::chrono::seconds(1));
  ASSERT_TRUE(answer);
  EXPECT_EQ(text::joined(*answer), body);
}

}  // namespace
}  // namespace qvn::testing
