// The decisions of the WinHTTP transport, as plain functions of what WinHTTP reported: who an
// answer came from and what to offer a proxy's challenge (the Windows logon to the proxy
// alone). Apart from WinHTTP, so the rules are tested where WinHTTP is not.
#pragma once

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
};

enum class Step {
  Answer,            // the server's answer, whatever its status (a 401 or a 407 included)
  OfferCredentials,  // send again with the credentials of HTTPS_PROXY, for `scheme`
  OfferLogon,        // send again with the Windows logon, for `scheme`, to the proxy alone
  // `scheme` runs over one connection from the challenge to the answer: open the request again
  // with keep-alive on, and answer the challenge it meets
  ReopenKeepingAlive,
  ProxyRefused,       // the proxy answered CONNECT with `status`: the run ends
  ProxyAuthRequired,  // the proxy wants credentials qvn has not got, or refused them
};

struct Decision {
  Step step = Step::Answer;
  Scheme scheme = kBasic;  // OfferCredentials, OfferLogon
};

// What to do with an answer. Without the server's certificate, an answer on a proxied hop is
// the proxy's to CONNECT; with it, the server's, and never meets credentials. A request starts
// without keep-alive, so that no connection outlives its answer; NTLM and Negotiate need it
// ("Keep-alive semantics are required for MSN, NTLM, and other types of authentication",
// WINHTTP_OPTION_DISABLE_FEATURE), so their challenge first reopens the request with it.
Decision afterAnswer(const Reported& answer);

// Whether a proxy of Windows' own settings, which qvn does not read, might have been the way for a
// failed hop: only for a hop that went direct because no HTTPS_PROXY is set, and could not reach
// the server (its name, its connection). The transport then asks Windows whether the user has
// one, and the words say so. A host that NO_PROXY sent past HTTPS_PROXY gets no such words: the
// user has chosen both.
bool systemProxyCouldReach(const Hop& hop, Failure failure);

}  // namespace qvn::http::winhttp
