// What the WinHTTP transport words itself, apart from WinHTTP so a test can reach it.
#pragma once

#include <optional>
#include <string>

namespace qvn::http {

// What WinHTTP found wrong with a server's certificate, from its secure-failure flags
// (WINHTTP_CALLBACK_STATUS_FLAG_*) or, when it sent none, from its error alone, in the words
// OpenSSL gives the same fault on Linux. `ipLiteral`: the host is an IP address; `notYetValid`:
// the certificate's validity starts later. Empty words for a certificate WinHTTP refused without
// saying why; nullopt when the failure is not the certificate's.
std::optional<std::string> certificateFault(unsigned long error, unsigned long flags,
                                            bool ipLiteral, bool notYetValid);

}  // namespace qvn::http
