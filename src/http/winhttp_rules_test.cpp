/*
 * Runs the WinHTTP transport's decisions on plain values, so no test opens a handle, touches the
 * network or waits. Most tests are tables: a loop builds the input from each row, calls the rule
 * and compares the result with the row's expectation, under a label or message that tells which
 * row failed. The NTLM test is a sequence instead, where each decision is fed back into the next
 * question as a caller would do it. Times are fixed instants passed in as arguments, so deadlines
 * compare exactly.
 */
#include "http/winhttp_rules.h"

#include <gtest/gtest.h>

namespace qvn::http::winhttp {
namespace {

// The order of the checks in afterAnswer matters as much as their results: a direct hop, a
// certificate or a 2xx settles the answer first, then a status other than 407, then an earlier
// offer, and only then the schemes. Rows that set several of these at once hold that order. With a
// certificate in hand, a 407 listing every scheme in `all` must still end as Answer, or
// credentials would go out on a server's word.
TEST(WinHttpRules, WhoAnAnswerCameFromAndWhatToOfferIt) {
  // Without Digest, which afterAnswer never picks. From this full set it picks Negotiate; from
  // Basic and NTLM it picks NTLM.
  const unsigned all = kBasic | kNtlm | kNegotiate;
  // The fields: through a proxy, status, the server's certificate in hand, offered before,
  // credentials in HTTPS_PROXY, the proxy's schemes, keep-alive, opened to answer a challenge.
  struct {
    const char* what;
    // Filled by position, in the order Reported declares its fields, so inserting or moving a
    // field there changes what these rows mean. Values left off the end stay false: such a row is
    // a first request, without keep-alive and not opened to answer.
    Reported answer;
    Step step;
    // Compared only for steps that use a scheme; in the other rows kBasic just fills the place.
    Scheme scheme;
    // What the decision asks of the next request, not what the current one has: a row that already
    // answers with keep-alive on still expects false here.
    bool keepAlive;
  } const cases[] = {
      {"direct: a 401 is the server's answer",
       {false, 401, true, false, false, kNegotiate},
       Step::Answer,
       kBasic,
       false},
      {"direct, no certificate reported",
       {false, 407, false, false, true, kBasic},
       Step::Answer,
       kBasic,
       false},
      {"through the tunnel: the server's 401 gets nothing",
       {true, 401, true, false, false, all, true, true},
       Step::Answer,
       kBasic,
       false},
      {"through the tunnel: the server's 407 gets nothing",
       {true, 407, true, false, true, all},
       Step::Answer,
       kBasic,
       false},
      {"the tunnel open, a 200", {true, 200, false, false, false, 0}, Step::Answer, kBasic, false},
      {"the proxy refuses", {true, 403, false, false, true, 0}, Step::ProxyRefused, kBasic, false},
      {"the proxy's 401 is no challenge of its own",
       {true, 401, false, false, true, all},
       Step::ProxyRefused,
       kBasic,
       false},
      // The first request has authentication off: every challenge it can answer reopens it.
      {"credentials for Negotiate: reopened, keeping its connection",
       {true, 407, false, false, true, all},
       Step::ReopenToAnswer,
       kNegotiate,
       true},
      {"credentials for NTLM: reopened, keeping its connection",
       {true, 407, false, false, true, kBasic | kNtlm},
       Step::ReopenToAnswer,
       kNtlm,
       true},
      {"credentials for Basic: reopened, without keep-alive",
       {true, 407, false, false, true, kBasic},
       Step::ReopenToAnswer,
       kBasic,
       false},
      {"the logon for Negotiate: reopened, keeping its connection",
       {true, 407, false, false, false, all},
       Step::ReopenToAnswer,
       kNegotiate,
       true},
      {"the logon for NTLM beside Basic: reopened, keeping its connection",
       {true, 407, false, false, false, kBasic | kNtlm},
       Step::ReopenToAnswer,
       kNtlm,
       true},
      // The reopened request answers.
      {"credentials, the strongest scheme",
       {true, 407, false, false, true, all, true, true},
       Step::OfferCredentials,
       kNegotiate,
       false},
      {"credentials, NTLM",
       {true, 407, false, false, true, kBasic | kNtlm, true, true},
       Step::OfferCredentials,
       kNtlm,
       false},
      {"credentials, Basic",
       {true, 407, false, false, true, kBasic, false, true},
       Step::OfferCredentials,
       kBasic,
       false},
      {"the logon for Negotiate",
       {true, 407, false, false, false, all, true, true},
       Step::OfferLogon,
       kNegotiate,
       false},
      {"the logon for NTLM",
       {true, 407, false, false, false, kNtlm, true, true},
       Step::OfferLogon,
       kNtlm,
       false},
      {"NTLM on an answering request without keep-alive: reopened with it",
       {true, 407, false, false, false, kNtlm, false, true},
       Step::ReopenToAnswer,
       kNtlm,
       true},
      // Nothing to offer: no request is opened for it.
      {"no credentials, Basic only: nothing to offer",
       {true, 407, false, false, false, kBasic},
       Step::ProxyAuthRequired,
       kBasic,
       false},
      {"Digest only: nothing qvn offers",
       {true, 407, false, false, true, kDigest},
       Step::ProxyAuthRequired,
       kBasic,
       false},
      {"a second challenge: what was offered was refused",
       {true, 407, false, true, true, all, true, true},
       Step::ProxyAuthRequired,
       kBasic,
       false},
      {"a second challenge, Basic on a request without keep-alive",
       {true, 407, false, true, true, kBasic, false, true},
       Step::ProxyAuthRequired,
       kBasic,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Decision decision = afterAnswer(c.answer);
    EXPECT_EQ(decision.step, c.step);
    // The other steps return a Decision whose scheme is merely its default, so a check there would
    // pin a value that means nothing.
    if (c.step == Step::OfferCredentials || c.step == Step::OfferLogon ||
        c.step == Step::ReopenToAnswer) {
      EXPECT_EQ(decision.scheme, c.scheme);
    }
    // Only the reopening decision sets keepAlive: true for NTLM and Negotiate, false for Basic.
    if (c.step == Step::ReopenToAnswer) {
      EXPECT_EQ(decision.keepAlive, c.keepAlive);
    }
  }
}

// The exchange a proxy's NTLM challenge runs through, step by step as the transport takes it:
// reopened once, answered once, and refused after that.
TEST(WinHttpRules, AnNtlmChallengeIsReopenedOnceAndAnsweredOnce) {
  Reported answer{true, 407, false, false, false, kNtlm};
  Decision decision = afterAnswer(answer);
  // Fatal on a mismatch, because the steps below build on this decision.
  ASSERT_EQ(decision.step, Step::ReopenToAnswer);
  // Both changes are needed. NTLM is bound to its connection, so with `answering` alone
  // afterAnswer would ask for ReopenToAnswer again and the exchange would never reach its offer.
  answer.keepAlive = decision.keepAlive;
  answer.answering = true;
  decision = afterAnswer(answer);
  ASSERT_EQ(decision.step, Step::OfferLogon);
  // The proxy's challenge is otherwise unchanged: this flag alone turns the same 407 from an offer
  // into the end of the exchange.
  answer.offeredBefore = true;
  EXPECT_EQ(afterAnswer(answer).step, Step::ProxyAuthRequired);
  // The certificate outranks the earlier offer. Without it, this 401 would count as the proxy's
  // and give ProxyRefused.
  answer.serverCertificate = true;
  answer.status = 401;
  EXPECT_EQ(afterAnswer(answer).step, Step::Answer);
}

// Both legs of a logon exchange may ask for the request again; an exchange that keeps asking
// ends.
TEST(WinHttpRules, TheRequestIsSentAgainForBothLegsOfALogonAndNotWithoutEnd) {
  // The counts stay clear of the limit itself: with kMaxResends at 3, resends 0 to 2 pass and 3
  // stops. These expectations hold for any limit from 2 to 10, so tuning it within that range
  // leaves the test alone.
  EXPECT_TRUE(sendAgain(0));
  EXPECT_TRUE(sendAgain(1));
  EXPECT_FALSE(sendAgain(10));
  EXPECT_FALSE(sendAgain(1000));
}

// What ends the wait for a send, whatever order the notifications come in, or none at all.
TEST(WinHttpRules, TheSendsWaitHoldsTheConnectionAndTheHandshakeTogether) {
  using std::chrono::seconds;
  // An arbitrary origin: SendClock reads no clock of its own, so only distances from t0 count.
  const AnswerClock::time_point t0{};
  // 5 and 38 lie on either side of the point where the handshake's own limit stops mattering.
  // Connected at 5, the end moves to 5 + 10 = 15 seconds; connected at 38, it would be 48, so the
  // shared 40 stays.
  enum class Event { None, ConnectedAt5, ConnectedAt38, Sending, ConnectedAt5ThenSending };
  struct {
    const char* what;
    bool viaProxy;
    std::optional<seconds> answerBy;  // from t0
    Event event;
    std::optional<seconds> due;  // from t0; unset: no end
    // Not compared in rows without an end, since expired() only has a meaning once due() has come.
    Failure expired;
  } const cases[] = {
      {"direct, no notification: both limits together",
       false,
       {},
       Event::None,
       seconds(40),
       Failure::ConnectAndHandshakeTimeout},
      {"direct, connected early: the handshake's 10 seconds from then",
       false,
       {},
       Event::ConnectedAt5,
       seconds(15),
       Failure::HandshakeTimeout},
      {"direct, connected late (after the handshake, as Wine says it): never past 40 seconds",
       false,
       {},
       Event::ConnectedAt38,
       seconds(40),
       Failure::HandshakeTimeout},
      {"through a proxy: both limits together",
       true,
       {},
       Event::None,
       seconds(40),
       Failure::TunnelAndHandshakeTimeout},
      {"through a proxy, connected to the proxy: no change",
       true,
       {},
       Event::ConnectedAt5,
       seconds(40),
       Failure::TunnelAndHandshakeTimeout},
      {"the request going out: no end but the caller's",
       false,
       {},
       Event::Sending,
       std::nullopt,
       Failure::NoAnswerInTime},
      {"the request going out, the caller's end in 600 s", true, seconds(600), Event::Sending,
       seconds(600), Failure::NoAnswerInTime},
      {"the caller's end before the limits", false, seconds(3), Event::None, seconds(3),
       Failure::NoAnswerInTime},
      {"the caller's end after the limits", false, seconds(300), Event::None, seconds(40),
       Failure::ConnectAndHandshakeTimeout},
      {"connected, then going out",
       false,
       {},
       Event::ConnectedAt5ThenSending,
       std::nullopt,
       Failure::NoAnswerInTime},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::optional<AnswerClock::time_point> answerBy;
    if (c.answerBy) {
      answerBy = t0 + *c.answerBy;
    }
    // Starting at t0 puts the shared end at 40 seconds, before any notification is played.
    SendClock clock(c.viaProxy, t0, answerBy);
    switch (c.event) {
      case Event::None:
        break;
      case Event::ConnectedAt5:
        clock.connected(t0 + seconds(5));
        break;
      case Event::ConnectedAt38:
        clock.connected(t0 + seconds(38));
        break;
      case Event::Sending:
        clock.sending();
        break;
      case Event::ConnectedAt5ThenSending:
        // The connection first pulls the end in to 15 seconds; sending must then drop that end
        // altogether, or a slow answer would be cut off as a handshake timeout.
        clock.connected(t0 + seconds(5));
        clock.sending();
        break;
    }
    const std::optional<AnswerClock::time_point> due = clock.due();
    // Fatal, because both optionals are dereferenced below once `due` is set.
    ASSERT_EQ(due.has_value(), c.due.has_value());
    if (due) {
      EXPECT_EQ(*due - t0, *c.due);
      EXPECT_EQ(clock.expired(), c.expired);
    }
  }
}

TEST(WinHttpRules, ALimitFromTheCallersEndIsNeverOneWinHttpReadsAsNone) {
  // Any fixed instant would do: the result depends only on the distance between the end and now.
  const AnswerClock::time_point now{std::chrono::hours(1)};
  using std::chrono::milliseconds;
  struct {
    // The last row's 400 days are 34,560,000,000 ms, far beyond 32 bits. The cap must come before
    // the narrowing to unsigned long, which is 32 bits wide on Windows: narrowed first, the wait
    // would shrink to 200,261,632 ms, little more than two days.
    AnswerClock::duration left;
    unsigned long ms;
  } const cases[] = {
      {milliseconds(-5), 0},  // past: nothing is waited for
      {milliseconds(0), 0},
      {std::chrono::microseconds(999), 0},  // under a millisecond, which WinHTTP would read as none
      {milliseconds(1), 1},
      {milliseconds(30000), 30000},
      {milliseconds(0x7FFFFFFF), 0x7FFFFFFF},
      {std::chrono::hours(24 * 400), 0x7FFFFFFF},  // never 0xFFFFFFFF
  };
  for (const auto& c : cases) {
    // The message counts in microseconds, as the 999 microsecond row would otherwise print as 0.
    EXPECT_EQ(millisecondsLeft(now + c.left, now), c.ms)
        << std::chrono::duration_cast<std::chrono::microseconds>(c.left).count() << " us";
  }
}

// Windows' own proxy is named only where it would have been the way: a direct hop, with no
// HTTPS_PROXY set, that could not reach the server. (Whether the user has one is Windows' to say,
// under Wine in its tests.)
TEST(WinHttpRules, OnlyADirectHopThatCannotReachTheServerCouldHaveUsedWindowsProxy) {
  // Two fields of Hop tell these apart: a proxy set, proxyBypassed set, or neither. A bypassed hop
  // has no proxy either, so checking the proxy alone would take it for a direct one.
  enum class Route { Direct, ThroughTheProxy, PastTheProxyByNoProxy };
  struct {
    Route route;
    Failure failure;
    bool couldReach;
  } const cases[] = {
      {Route::Direct, Failure::ServerResolve, true},
      {Route::Direct, Failure::Connect, true},
      {Route::Direct, Failure::ConnectTimeout, true},
      {Route::Direct, Failure::ConnectAndHandshakeTimeout,
       true},                                                  // the connection may never have come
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
      // An empty Proxy is enough, because the rule asks only whether there is one.
      hop.proxy = Proxy{};
    }
    hop.proxyBypassed = c.route == Route::PastTheProxyByNoProxy;
    EXPECT_EQ(systemProxyCouldReach(hop, c.failure), c.couldReach)
        << static_cast<int>(c.route) << " " << static_cast<int>(c.failure);
  }
}

}  // namespace
}  // namespace qvn::http::winhttp
