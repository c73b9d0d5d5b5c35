#include "http/winhttp_rules.h"

#include <algorithm>
#include <initializer_list>

namespace qvn::http::winhttp {

Decision afterAnswer(const Reported& answer) {
  if (!answer.viaProxy || answer.serverCertificate ||
      (answer.status >= 200 && answer.status < 300)) {
    return {Step::Answer};
  }
  if (answer.status != 407) {
    return {Step::ProxyRefused};
  }
  if (answer.offeredBefore) {
    return {Step::ProxyAuthRequired};
  }
  // The strongest scheme the proxy offers that qvn can answer; the logon only to a scheme that
  // never sends a password (Basic would send it in the clear, and Digest needs one qvn has not
  // got).
  for (const Scheme scheme : {kNegotiate, kNtlm, kBasic}) {
    if ((answer.proxySchemes & scheme) == 0) {
      continue;
    }
    Step offer = Step::OfferCredentials;
    if (!answer.proxyCredentials) {
      if (scheme == kBasic) {
        continue;
      }
      offer = Step::OfferLogon;
    }
    const bool connectionBased = scheme == kNtlm || scheme == kNegotiate;
    if (!answer.answering || (connectionBased && !answer.keepAlive)) {
      return {Step::ReopenToAnswer, scheme, connectionBased};
    }
    return {offer, scheme};
  }
  return {Step::ProxyAuthRequired};
}

bool sendAgain(int resends) {
  return resends < kMaxResends;
}

SendClock::SendClock(bool viaProxy, AnswerClock::time_point start,
                     std::optional<AnswerClock::time_point> answerBy)
    : viaProxy_(viaProxy), openBy_(start + kConnectLimit + kHandshakeLimit), answerBy_(answerBy) {}

void SendClock::connected(AnswerClock::time_point now) {
  // Through a proxy the connection is the proxy's: the tunnel and the handshake come after it,
  // with no notification between them.
  if (!connected_ && !viaProxy_) {
    openBy_ = std::min(openBy_, now + kHandshakeLimit);
  }
  connected_ = true;
}

std::optional<AnswerClock::time_point> SendClock::due() const {
  if (sending_) {
    return answerBy_;
  }
  return answerBy_ ? std::min(openBy_, *answerBy_) : openBy_;
}

Failure SendClock::expired() const {
  if (answerBy_ && (sending_ || *answerBy_ < openBy_)) {
    return Failure::NoAnswerInTime;
  }
  if (viaProxy_) {
    return Failure::TunnelAndHandshakeTimeout;
  }
  return connected_ ? Failure::HandshakeTimeout : Failure::ConnectAndHandshakeTimeout;
}

unsigned long millisecondsLeft(AnswerClock::time_point end, AnswerClock::time_point now) {
  const long long left = std::chrono::duration_cast<std::chrono::milliseconds>(end - now).count();
  if (left <= 0) {
    return 0;
  }
  return static_cast<unsigned long>(std::min<long long>(left, kLongestLimitMs));
}

bool systemProxyCouldReach(const Hop& hop, Failure failure) {
  const bool unreached = failure == Failure::ServerResolve || failure == Failure::Connect ||
                         failure == Failure::ConnectTimeout ||
                         failure == Failure::ConnectAndHandshakeTimeout;
  return !hop.proxy && !hop.proxyBypassed && unreached;
}

}  // namespace qvn::http::winhttp
