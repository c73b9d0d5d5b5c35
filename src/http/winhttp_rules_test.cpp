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
      {"credentials, the strongest scheme",
       {true, 407, false, false, true, all},
       Step::OfferCredentials,
       kNegotiate},
      {"credentials, NTLM",
       {true, 407, false, false, true, kBasic | kNtlm},
       Step::OfferCredentials,
       kNtlm},
      {"credentials, Basic",
       {true, 407, false, false, true, kBasic},
       Step::OfferCredentials,
       kBasic},
      {"no credentials: the logon for Negotiate",
       {true, 407, false, false, false, all},
       Step::OfferLogon,
       kNegotiate},
      {"no credentials: the logon for NTLM",
       {true, 407, false, false, false, kNtlm},
       Step::OfferLogon,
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
       {true, 407, false, true, true, all},
       Step::ProxyAuthRequired,
       kBasic},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Decision decision = afterAnswer(c.answer);
    EXPECT_EQ(decision.step, c.step);
    if (c.step == Step::OfferCredentials || c.step == Step::OfferLogon) {
      EXPECT_EQ(decision.scheme, c.scheme);
    }
  }
}

// Windows' own proxy is named only where it would have been the way: a direct hop that could
// not reach the server. (Whether the user has one is Windows' to say, under Wine in its tests.)
TEST(WinHttpRules, OnlyADirectHopThatCannotReachTheServerCouldHaveUsedWindowsProxy) {
  struct {
    bool viaProxy;
    Failure failure;
    bool couldReach;
  } const cases[] = {
      {false, Failure::ServerResolve, true},
      {false, Failure::Connect, true},
      {false, Failure::ConnectTimeout, true},
      {true, Failure::ProxyConnect, false},  // HTTPS_PROXY is in use already
      {true, Failure::ConnectTimeout, false},
      {false, Failure::Certificate, false},  // the server was reached
      {false, Failure::HandshakeTimeout, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(systemProxyCouldReach(c.viaProxy, c.failure), c.couldReach)
        << c.viaProxy << " " << static_cast<int>(c.failure);
  }
}

}  // namespace
}  // namespace qvn::http::winhttp
