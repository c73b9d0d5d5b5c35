#include "http/winhttp_rules.h"

#include <gtest/gtest.h>

namespace qvn::http::winhttp {
namespace {

TEST(WinHttpRules, WhoAnAnswerCameFromAndWhatToOfferIt) {
  const unsigned all = kBasic | kNtlm | kNegotiate;
  struct {
    const char* what;
    Reported answer;
    Step step;
    Scheme scheme;
  } const cases[] = {
      {"direct: a 401 is the server's answer",
       {false, 401, true, false, false, kNegotiate},
       Step::Answer,
       kBasic},
      {"direct, no certificate reported",
       {false, 407, false, false, true, kBasic},
       Step::Answer,
       kBasic},
      {"through the tunnel: the server's 401 gets nothing",
       {true, 401, true, false, false, all},
       Step::Answer,
       kBasic},
      {"through the tunnel: the server's 407 gets nothing",
       {true, 407, true, false, true, all},
       Step::Answer,
       kBasic},
      {"the tunnel open, a 200", {true, 200, false, false, false, 0}, Step::Answer, kBasic},
      {"the proxy refuses", {true, 403, false, false, true, 0}, Step::ProxyRefused, kBasic},
      {"the proxy's 401 is no challenge of its own",
       {true, 401, false, false, true, all},
       Step::ProxyRefused,
       kBasic},
      {"credentials, the strongest scheme, on a request that keeps its connection",
       {true, 407, false, false, true, all, true},
       Step::OfferCredentials,
       kNegotiate},
      {"credentials, NTLM, keeping the connection",
       {true, 407, false, false, true, kBasic | kNtlm, true},
       Step::OfferCredentials,
       kNtlm},
      {"credentials for Negotiate: first the connection must be kept",
       {true, 407, false, false, true, all},
       Step::ReopenKeepingAlive,
       kNegotiate},
      {"credentials for NTLM: first the connection must be kept",
       {true, 407, false, false, true, kBasic | kNtlm},
       Step::ReopenKeepingAlive,
       kNtlm},
      {"credentials, Basic, keeping the connection or not",
       {true, 407, false, false, true, kBasic, true},
       Step::OfferCredentials,
       kBasic},
      {"credentials, Basic",
       {true, 407, false, false, true, kBasic},
       Step::OfferCredentials,
       kBasic},
      {"no credentials: the logon for Negotiate",
       {true, 407, false, false, false, all, true},
       Step::OfferLogon,
       kNegotiate},
      {"no credentials: the logon for NTLM",
       {true, 407, false, false, false, kNtlm, true},
       Step::OfferLogon,
       kNtlm},
      {"no credentials, Negotiate: first the connection must be kept",
       {true, 407, false, false, false, all},
       Step::ReopenKeepingAlive,
       kNegotiate},
      {"no credentials, Basic and NTLM: first the connection must be kept",
       {true, 407, false, false, false, kBasic | kNtlm},
       Step::ReopenKeepingAlive,
       kNtlm},
      {"no credentials, Basic only: nothing to offer",
       {true, 407, false, false, false, kBasic},
       Step::ProxyAuthRequired,
       kBasic},
      {"Digest only: nothing qvn offers",
       {true, 407, false, false, true, kDigest},
       Step::ProxyAuthRequired,
       kBasic},
      {"a second challenge: what was offered was refused",
       {true, 407, false, true, true, all, true},
       Step::ProxyAuthRequired,
       kBasic},
      {"a second challenge, Basic on a request without keep-alive",
       {true, 407, false, true, true, kBasic},
       Step::ProxyAuthRequired,
       kBasic},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Decision decision = afterAnswer(c.answer);
    EXPECT_EQ(decision.step, c.step);
    if (c.step == Step::OfferCredentials || c.step == Step::OfferLogon ||
        c.step == Step::ReopenKeepingAlive) {
      EXPECT_EQ(decision.scheme, c.scheme);
    }
  }
}

// Windows' own proxy is named only where it would have been the way: a direct hop, with no
// HTTPS_PROXY set, that could not reach the server. (Whether the user has one is Windows' to say,
// under Wine in its tests.)
TEST(WinHttpRules, OnlyADirectHopThatCannotReachTheServerCouldHaveUsedWindowsProxy) {
  enum class Route { Direct, ThroughTheProxy, PastTheProxyByNoProxy };
  struct {
    Route route;
    Failure failure;
    bool couldReach;
  } const cases[] = {
      {Route::Direct, Failure::ServerResolve, true},
      {Route::Direct, Failure::Connect, true},
      {Route::Direct, Failure::ConnectTimeout, true},
      {Route::ThroughTheProxy, Failure::ProxyConnect, false},  // HTTPS_PROXY is in use already
      {Route::ThroughTheProxy, Failure::ConnectTimeout, false},
      {Route::PastTheProxyByNoProxy, Failure::Connect, false},  // the user chose both
      {Route::PastTheProxyByNoProxy, Failure::ServerResolve, false},
      {Route::PastTheProxyByNoProxy, Failure::ConnectTimeout, false},
      {Route::Direct, Failure::Certificate, false},  // the server was reached
      {Route::Direct, Failure::HandshakeTimeout, false},
  };
  for (const auto& c : cases) {
    Hop hop;
    if (c.route == Route::ThroughTheProxy) {
      hop.proxy = Proxy{};
    }
    hop.proxyBypassed = c.route == Route::PastTheProxyByNoProxy;
    EXPECT_EQ(systemProxyCouldReach(hop, c.failure), c.couldReach)
        << static_cast<int>(c.route) << " " << static_cast<int>(c.failure);
  }
}

}  // namespace
}  // namespace qvn::http::winhttp
