// What WinHTTP reports, in the engine's terms: its error codes and certificate flags named as the
// Linux transport names the same faults. Nothing here needs a WinHTTP handle, so the naming is
// tested where WinHTTP is not; the codes are WinHTTP's own numbers, and the Windows build checks
// each against winhttp.h.
#pragma once

#include <optional>
#include <string>

#include "http/engine.h"

namespace qvn::http::winhttp {

// WinHTTP's error codes (ERROR_WINHTTP_*), as winhttp.h numbers them.
namespace error {
inline constexpr unsigned long kTimeout = 12002;
inline constexpr unsigned long kNameNotResolved = 12007;
inline constexpr unsigned long kLoginFailure = 12015;
inline constexpr unsigned long kOperationCancelled = 12017;
inline constexpr unsigned long kCannotConnect = 12029;
inline constexpr unsigned long kConnectionError = 12030;
inline constexpr unsigned long kResendRequest = 12032;
inline constexpr unsigned long kSecureCertDateInvalid = 12037;
inline constexpr unsigned long kSecureCertCnInvalid = 12038;
inline constexpr unsigned long kClientAuthCertNeeded = 12044;
inline constexpr unsigned long kSecureInvalidCa = 12045;
inline constexpr unsigned long kSecureCertRevFailed = 12057;
inline constexpr unsigned long kInvalidServerResponse = 12152;
inline constexpr unsigned long kSecureChannelError = 12157;
inline constexpr unsigned long kSecureInvalidCert = 12169;
inline constexpr unsigned long kSecureCertRevoked = 12170;
inline constexpr unsigned long kSecureFailure = 12175;
inline constexpr unsigned long kSecureCertWrongUsage = 12179;
inline constexpr unsigned long kHeaderSizeOverflow = 12182;
inline constexpr unsigned long kClientAuthCertNeededProxy = 12187;
}  // namespace error

// The flags of WINHTTP_CALLBACK_STATUS_SECURE_FAILURE (WINHTTP_CALLBACK_STATUS_FLAG_*).
namespace flag {
inline constexpr unsigned long kCertRevFailed = 0x00000001;
inline constexpr unsigned long kInvalidCert = 0x00000002;
inline constexpr unsigned long kCertRevoked = 0x00000004;
inline constexpr unsigned long kInvalidCa = 0x00000008;
inline constexpr unsigned long kCertCnInvalid = 0x00000010;
inline constexpr unsigned long kCertDateInvalid = 0x00000020;
inline constexpr unsigned long kCertWrongUsage = 0x00000040;
inline constexpr unsigned long kSecurityChannelError = 0x80000000;
}  // namespace flag

// What WinHTTP found wrong with a server's certificate, from its secure-failure flags or, when
// it sent none, from its error alone, in the words OpenSSL gives the same fault on Linux.
// `ipLiteral`: the host is an IP address; `notYetValid`: the certificate's validity starts
// later. Empty words for a certificate WinHTTP refused without saying why; nullopt when the
// failure is not the certificate's.
std::optional<std::string> certificateFault(unsigned long error, unsigned long flags,
                                            bool ipLiteral, bool notYetValid);

// Where in a request WinHTTP reported the error.
enum class Stage {
  Send,     // WinHttpSendRequest: the connection, the tunnel, the handshake, the request
  Receive,  // WinHttpReceiveResponse: the answer's head
  Body,     // WinHttpQueryDataAvailable and WinHttpReadData
};

// What a failure is named from, besides its code.
struct ErrorContext {
  Stage stage = Stage::Send;
  bool viaProxy = false;
  bool ipLiteral = false;
  bool notYetValid = false;       // the server's certificate, if any, is not valid yet
  unsigned long secureFlags = 0;  // what WINHTTP_CALLBACK_STATUS_SECURE_FAILURE reported
  bool answerBy = false;          // the caller's wait has an end (a pairing's poll)
  bool credentialsSent = false;   // the proxy was given the credentials of HTTPS_PROXY
  std::string systemText;         // Windows' own words for the code, for a code of no rule
};

// WinHTTP's error `code` as the engine words it.
Outcome failureOf(unsigned long code, const ErrorContext& context);

}  // namespace qvn::http::winhttp
