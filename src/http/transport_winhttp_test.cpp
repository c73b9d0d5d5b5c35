// WinHTTP's certificate faults in the words the Linux transport gives the same faults. Built for
// Windows only, where WinHTTP's flags and errors exist.
#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <winhttp.h>

#include <gtest/gtest.h>

#include "http/transport_winhttp.h"

namespace qvn::http {
namespace {

TEST(WinHttpCertificateFault, NamesTheFaultFromTheFlagsOrTheError) {
  struct {
    DWORD error;
    DWORD flags;
    bool ipLiteral;
    bool notYetValid;
    std::optional<std::string> words;  // unset: not the certificate's fault
  } const cases[] = {
      {ERROR_WINHTTP_SECURE_FAILURE, WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID, false, false,
       "hostname mismatch"},
      {ERROR_WINHTTP_SECURE_FAILURE, WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID, true, false,
       "IP address mismatch"},
      {ERROR_WINHTTP_SECURE_FAILURE, WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID, false, false,
       "certificate has expired"},
      {ERROR_WINHTTP_SECURE_FAILURE, WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID, false, true,
       "certificate is not yet valid"},
      {ERROR_WINHTTP_SECURE_FAILURE, WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA, false, false,
       "certificate not trusted"},
      {ERROR_WINHTTP_SECURE_FAILURE, WINHTTP_CALLBACK_STATUS_FLAG_CERT_REVOKED, false, false,
       "certificate revoked"},
      // Revocation outranks the rest: it is the reason a user must hear first.
      {ERROR_WINHTTP_SECURE_FAILURE,
       WINHTTP_CALLBACK_STATUS_FLAG_CERT_REVOKED | WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID,
       false, false, "certificate revoked"},
      // Without a callback, the error alone.
      {ERROR_WINHTTP_SECURE_CERT_CN_INVALID, 0, false, false, "hostname mismatch"},
      {ERROR_WINHTTP_SECURE_INVALID_CA, 0, false, false, "certificate not trusted"},
      {ERROR_WINHTTP_SECURE_CERT_DATE_INVALID, 0, false, false, "certificate has expired"},
      // The certificate refused without a reason, and failures that are not the certificate's.
      {ERROR_WINHTTP_SECURE_FAILURE, 0, false, false, ""},
      {ERROR_WINHTTP_SECURE_CHANNEL_ERROR, 0, false, false, std::nullopt},
      {ERROR_WINHTTP_CANNOT_CONNECT, 0, false, false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.words.value_or("(none)"));
    EXPECT_EQ(certificateFault(c.error, c.flags, c.ipLiteral, c.notYetValid), c.words);
  }
}

}  // namespace
}  // namespace qvn::http
#endif
