#include "http/winhttp_faults.h"

namespace qvn::http::winhttp {

std::optional<std::string> certificateFault(unsigned long code, unsigned long flags, bool ipLiteral,
                                            bool notYetValid) {
  struct Reason {
    unsigned long flag;
    unsigned long error;
    const char* words;
  };
  // Revocation first: it is the reason a user must hear first.
  static const Reason reasons[] = {
      {flag::kCertRevoked, error::kSecureCertRevoked, "certificate revoked"},
      {flag::kInvalidCa, error::kSecureInvalidCa, "certificate not trusted"},
      {flag::kCertDateInvalid, error::kSecureCertDateInvalid, nullptr},
      {flag::kCertCnInvalid, error::kSecureCertCnInvalid, nullptr},
      {flag::kCertWrongUsage, error::kSecureCertWrongUsage, "unsupported certificate purpose"},
      {flag::kCertRevFailed, error::kSecureCertRevFailed, "unable to get certificate CRL"},
      {flag::kInvalidCert, error::kSecureInvalidCert, "invalid certificate"},
  };
  for (const Reason& reason : reasons) {
    if ((flags & reason.flag) == 0 && code != reason.error) {
      continue;
    }
    if (reason.flag == flag::kCertDateInvalid) {
      return notYetValid ? "certificate is not yet valid" : "certificate has expired";
    }
    if (reason.flag == flag::kCertCnInvalid) {
      return ipLiteral ? "IP address mismatch" : "hostname mismatch";
    }
    return std::string(reason.words);
  }
  // WinHTTP's own word for a certificate it refused, when no flag says why.
  if (code == error::kSecureFailure) {
    return std::string();
  }
  return std::nullopt;
}

namespace {

// WinHTTP's codes in plain words; Windows' own where there are none of ours.
std::string wordsOf(unsigned long code, const ErrorContext& context) {
  switch (code) {
    case error::kTimeout:
      return "the connection timed out";
    case error::kNameNotResolved:
      return "the server's name could not be resolved";
    case error::kCannotConnect:
      return "the connection could not be made";
    case error::kConnectionError:
      return "the connection broke";
    case error::kSecureChannelError:
      return "the secure connection could not be set up";
    case error::kInvalidServerResponse:
      return "the server's answer could not be read";
    case error::kClientAuthCertNeeded:
      return "the server asks for a client certificate, which qvn does not have";
    case error::kClientAuthCertNeededProxy:
      return "the proxy asks for a client certificate, which qvn does not have";
    case error::kResendRequest:
      return "the logon exchange asked for the request to be sent again too many times";
    case error::kLoginFailure:
      return "the logon failed";
    default:
      return context.systemText;
  }
}

}  // namespace

Outcome failureOf(unsigned long code, const ErrorContext& context) {
  if (context.stage == Stage::Body) {
    if (context.answerBy && code == error::kTimeout) {
      return {Failure::NoAnswerInTime};
    }
    if (code == error::kConnectionError) {
      return {Failure::BodyCutShort};
    }
    if (code == error::kInvalidServerResponse) {
      return {Failure::BadFraming, "a chunk of the body is malformed"};
    }
    return {Failure::Broken, wordsOf(code, context)};
  }
  const unsigned long certificateFlags = context.secureFlags & ~flag::kSecurityChannelError;
  if (std::optional<std::string> fault =
          certificateFault(code, certificateFlags, context.ipLiteral, context.notYetValid)) {
    return {Failure::Certificate, *fault};
  }
  switch (code) {
    case error::kNameNotResolved:
      return {context.viaProxy ? Failure::ProxyResolve : Failure::ServerResolve};
    case error::kCannotConnect:
      return {context.viaProxy ? Failure::ProxyConnect : Failure::Connect};
    case error::kTimeout:
      // The send is bounded by WinHTTP's connect limit alone; the head, by the caller's end or
      // by nothing the user set: either way it is the answer that did not come.
      return {context.stage == Stage::Send ? Failure::ConnectTimeout : Failure::NoAnswerInTime};
    case error::kSecureChannelError:
    case error::kClientAuthCertNeeded:
    case error::kClientAuthCertNeededProxy:
      return {Failure::Handshake, wordsOf(code, context)};
    case error::kInvalidServerResponse:
      return {Failure::NotHttp};
    case error::kHeaderSizeOverflow:
      return {Failure::HeadTooLarge};
    case error::kLoginFailure:
      // "The login attempt failed" (WinHTTP's error list): through a proxy only the proxy is
      // ever offered anything.
      if (context.viaProxy) {
        return {Failure::ProxyAuthRequired, "", 407, context.credentialsSent};
      }
      return {Failure::Broken, wordsOf(code, context)};
    default:
      return {Failure::Broken, wordsOf(code, context)};
  }
}

}  // namespace qvn::http::winhttp
