// The decisions of the WinHTTP transport, as plain functions of what WinHTTP reported: who an
// answer came from, what to offer a proxy's challenge (the Windows logon to the proxy alone),
// how long a send may take, and the limits handed to WinHTTP from the caller's end. Apart from
// WinHTTP, so the rules are tested where WinHTTP is not.
#pragma once

#include <optional>

#include "http/engine.h"

namespace qvn::http::winhttp {

// The authentication schemes a proxy may offer, as WinHttpQueryAuthSchemes reports them.
enum Scheme : unsigned {
  kBasic = 1,
  kNtlm = 2,
  kNegotiate = 4,
  kDigest = 8,
};

// An answer WinHttpReceiveResponse handed up, as far as the rules look at it.
struct Reported {
  bool viaProxy = false;  // the hop goes through a proxy
  int status = 0;
  bool serverCertificate = false;  // the server's certificate is in hand: the tunnel is open
  bool offeredBefore = false;      // this hop already answered a challenge of the proxy
  bool proxyCredentials = false;   // HTTPS_PROXY holds a user name (and perhaps a password)
  unsigned proxySchemes = 0;       // what the proxy offers, when the answer is its challenge
  bool keepAlive = false;          // the request keeps its connection between two answers
  // The request was opened to answer the proxy's challenge: it alone has WinHTTP's automatic
  // authentication on
  bool answering = false;
};

enum class Step {
  Answer,            // the server's answer, whatever its status (a 401 or a 407 included)
  OfferCredentials,  // send again with the credentials of HTTPS_PROXY, for `scheme`
  OfferLogon,        // send again with the Windows logon, for `scheme`, to the proxy alone
  // Open the request again to answer the challenge it will meet: with authentication on, and
  // with keep-alive when `keepAlive` (the scheme runs over one connection from the challenge to
  // the answer)
  ReopenToAnswer,
  ProxyRefused,       // the proxy answered CONNECT with `status`: the run ends
  ProxyAuthRequired,  // the proxy wants credentials qvn has not got, or refused them
};

struct Decision {
  Step step = Step::Answer;
  Scheme scheme = kBasic;  // OfferCredentials, OfferLogon, ReopenToAnswer
  bool keepAlive = false;  // ReopenToAnswer
};

// What to do with an answer. Without the server's certificate, an answer on a proxied hop is
// the proxy's to CONNECT; with it, the server's, and never meets credentials. A request starts
// with WinHTTP's automatic authentication off ("WINHTTP_DISABLE_AUTHENTICATION: Automatic
// authentication is disabled", WINHTTP_OPTION_DISABLE_FEATURE), so no server can draw the
// Windows logon from it however its host is written (the logon policy's HIGH level "will not
// take effect, if you specify the server by "localhost" or IP address"), and without
// keep-alive, so that no connection outlives its answer. A proxy's challenge that qvn can answer
// reopens the request with authentication on, and with keep-alive for NTLM and Negotiate, which
// need it ("Keep-alive semantics are required for MSN, NTLM, and other types of
// authentication"); the reopened request meets the challenge again and answers it.
Decision afterAnswer(const Reported& answer);

// WinHttpSendRequest or WinHttpReceiveResponse failed with ERROR_WINHTTP_RESEND_REQUEST: "the
// application should continue to resend the request until a response is received that does not
// contain a 401 or 407 status code" ("Authentication in WinHTTP"). Whether to send again after
// `resends` such sends on this hop: a logon exchange has two legs, so a few, never without end.
inline constexpr int kMaxResends = 3;
bool sendAgain(int resends);

// The wait for WinHttpSendRequest, which WinHTTP does not bound as a whole: its connect limit
// holds each TCP connection, and nothing holds the TLS handshake. Its notifications can move the
// wait on, but none can be relied on to come (WinHttpSendRequest: "On Windows 7 and Windows
// Server 2008 R2, all of the following notifications are deprecated", CONNECTED_TO_SERVER and
// SENDING_REQUEST among them), nor to come when a name suggests: CONNECTED_TO_SERVER is only
// "Successfully connected to the server", and Wine sends it after the handshake. So the
// connection and the handshake share both limits, 40 seconds from the start, on every hop; a
// direct hop whose CONNECTED_TO_SERVER comes earlier holds the handshake to its own 10 seconds
// from then. Once SENDING_REQUEST says the request is going out, the wait ends only at the
// caller's end, since some WinHTTPs (Wine's) return from the send only once the answer's head is
// in. The caller's end ends every wait when it comes first.
class SendClock {
 public:
  SendClock(bool viaProxy, AnswerClock::time_point start,
            std::optional<AnswerClock::time_point> answerBy);
  void connected(AnswerClock::time_point now);  // CONNECTED_TO_SERVER
  void sending() { sending_ = true; }           // SENDING_REQUEST
  bool isSending() const { return sending_; }
  // When the wait ends; nullopt: it has no end.
  std::optional<AnswerClock::time_point> due() const;
  // What ran out when due() came.
  Failure expired() const;

 private:
  bool viaProxy_;
  AnswerClock::time_point openBy_;
  std::optional<AnswerClock::time_point> answerBy_;
  bool connected_ = false;
  bool sending_ = false;
};

// A WinHTTP limit, in milliseconds, for a wait that must end at `end`: 0 when nothing is left
// (the caller gives up without waiting), else at least 1 and at most 0x7FFFFFFF, so it never
// becomes one of the values WinHTTP reads as no limit at all ("A value of 0 or -1 sets a
// time-out to wait infinitely", WinHttpSetTimeouts).
unsigned long millisecondsLeft(AnswerClock::time_point end, AnswerClock::time_point now);

// The longest limit WinHTTP is handed: about 24 days, where qvn sets none.
inline constexpr unsigned long kLongestLimitMs = 0x7FFFFFFF;

// Whether a proxy of Windows' own settings, which qvn does not read, might have been the way for a
// failed hop: only for a hop that went direct because no HTTPS_PROXY is set, and could not reach
// the server (its name, its connection). The transport then asks Windows whether the user has
// one, and the words say so. A host that NO_PROXY sent past HTTPS_PROXY gets no such words: the
// user has chosen both.
bool systemProxyCouldReach(const Hop& hop, Failure failure);

}  // namespace qvn::http::winhttp
