#include "http/winhttp_rules.h"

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
  // The strongest scheme the proxy offers; the logon only to a scheme that never sends a
  // password (Basic would send it in the clear, and Digest needs one qvn has not got).
  for (const Scheme scheme : {kNegotiate, kNtlm, kBasic}) {
    if ((answer.proxySchemes & scheme) == 0) {
      continue;
    }
    const bool connectionBased = scheme == kNtlm || scheme == kNegotiate;
    if (connectionBased && !answer.keepAlive) {
      return {Step::ReopenKeepingAlive, scheme};
    }
    if (answer.proxyCredentials) {
      return {Step::OfferCredentials, scheme};
    }
    if (scheme != kBasic) {
      return {Step::OfferLogon, scheme};
    }
  }
  return {Step::ProxyAuthRequired};
}

bool systemProxyCouldReach(const Hop& hop, Failure failure) {
  const bool unreached = failure == Failure::ServerResolve || failure == Failure::Connect ||
                         failure == Failure::ConnectTimeout;
  return !hop.proxy && !hop.proxyBypassed && unreached;
}

}  // namespace qvn::http::winhttp
