// One WinHTTP request: how it is opened, who its answer came from, its head as the engine reads
// it, and what answers a proxy's challenge.
#include "http/winhttp_parts.h"

#include <wincrypt.h>

#include <memory>

#include "platform/windows_text.h"

namespace qvn::http::winhttp {

namespace {

struct CertificateFree {
  void operator()(PCCERT_CONTEXT certificate) const { ::CertFreeCertificateContext(certificate); }
};
using Certificate = std::unique_ptr<const CERT_CONTEXT, CertificateFree>;

// The server's certificate, once the TLS handshake has received it; null before (an answer of
// the proxy to CONNECT) or when WinHTTP cannot hand it over.
Certificate serverCertificate(HINTERNET request) {
  PCCERT_CONTEXT certificate = nullptr;
  DWORD size = sizeof certificate;
  if (!::WinHttpQueryOption(request, WINHTTP_OPTION_SERVER_CERT_CONTEXT, &certificate, &size)) {
    return nullptr;
  }
  return Certificate(certificate);
}

// Every value of one header, by index, as UTF-8.
std::vector<std::string> headerValues(HINTERNET request, DWORD query) {
  std::vector<std::string> values;
  for (DWORD index = 0;;) {
    DWORD size = 0;
    DWORD at = index;
    ::WinHttpQueryHeaders(request, query, WINHTTP_HEADER_NAME_BY_INDEX, nullptr, &size, &at);
    if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
      break;
    }
    std::wstring value(size / sizeof(wchar_t), L'\0');
    at = index;
    if (!::WinHttpQueryHeaders(request, query, WINHTTP_HEADER_NAME_BY_INDEX, value.data(), &size,
                               &at)) {
      break;
    }
    value.resize(size / sizeof(wchar_t));
    values.push_back(platform::wideToUtf8(value));
    if (at == index) {
      break;
    }
    index = at;
  }
  return values;
}

}  // namespace

HINTERNET openRequest(HINTERNET connection, const Hop& hop, Purpose purpose) {
  // The target goes out exactly as the engine built it: WinHTTP must not re-escape it.
  HINTERNET request = ::WinHttpOpenRequest(
      connection, L"GET", platform::utf8ToWide(hop.target).c_str(), nullptr, WINHTTP_NO_REFERER,
      WINHTTP_DEFAULT_ACCEPT_TYPES,
      WINHTTP_FLAG_SECURE | WINHTTP_FLAG_ESCAPE_DISABLE | WINHTTP_FLAG_ESCAPE_DISABLE_QUERY);
  if (request == nullptr) {
    return nullptr;
  }
  DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
  ::WinHttpSetOption(request, WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof never);
  // A request gets a connection of its own, ended with its answer: WinHTTP's pool cannot be
  // asked what a kept connection still holds, and a stray byte after one answer must never be
  // read as the next. Only a proxy's NTLM or Negotiate logon needs the connection kept from
  // its challenge to its answer; that request also asks the server to close the connection
  // after its answer (RFC 9112, section 9.6).
  // Automatic authentication is on only where a proxy's challenge is answered: no other request
  // can meet a server that draws the Windows logon or credentials from it, however its host is
  // written (the rules, afterAnswer).
  DWORD features = WINHTTP_DISABLE_COOKIES;
  if (purpose != Purpose::AnswerKeepingAlive) {
    features |= WINHTTP_DISABLE_KEEP_ALIVE;
  }
  if (purpose == Purpose::Ask) {
    features |= WINHTTP_DISABLE_AUTHENTICATION;
  }
  ::WinHttpSetOption(request, WINHTTP_OPTION_DISABLE_FEATURE, &features, sizeof features);
  // Whatever the system's default, WinHTTP hands the Windows logon to nobody on its own.
  setLogonPolicy(request, false);
  // The whole head may take as long as the answer does: WinHTTP's own limit on it ("The default
  // timeout value is 90 seconds", WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT) is lifted as far as
  // it goes, and a pairing's poll sets its own from the caller's end.
  DWORD longest = kLongestLimitMs;
  ::WinHttpSetOption(request, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &longest, sizeof longest);
  ::WinHttpAddRequestHeaders(request,
                             purpose != Purpose::AnswerKeepingAlive
                                 ? L"Accept-Encoding: gzip"
                                 : L"Accept-Encoding: gzip\r\nConnection: close",
                             static_cast<DWORD>(-1), WINHTTP_ADDREQ_FLAG_ADD);
  return request;
}

void setLogonPolicy(HINTERNET request, bool allowed) {
  DWORD level =
      allowed ? WINHTTP_AUTOLOGON_SECURITY_LEVEL_LOW : WINHTTP_AUTOLOGON_SECURITY_LEVEL_HIGH;
  ::WinHttpSetOption(request, WINHTTP_OPTION_AUTOLOGON_POLICY, &level, sizeof level);
}

bool cameThroughTunnel(HINTERNET request) {
  return serverCertificate(request) != nullptr;
}

bool notYetValid(HINTERNET request) {
  const Certificate certificate = serverCertificate(request);
  if (!certificate) {
    return false;
  }
  FILETIME now;
  ::GetSystemTimeAsFileTime(&now);
  return ::CompareFileTime(&now, &certificate->pCertInfo->NotBefore) < 0;
}

DWORD statusOf(HINTERNET request) {
  DWORD status = 0;
  DWORD size = sizeof status;
  ::WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                        WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX);
  return status;
}

unsigned proxySchemes(HINTERNET request) {
  DWORD supported = 0;
  DWORD first = 0;
  DWORD target = 0;
  if (!::WinHttpQueryAuthSchemes(request, &supported, &first, &target) ||
      target != WINHTTP_AUTH_TARGET_PROXY) {
    return 0;
  }
  struct Pair {
    DWORD reported;
    Scheme scheme;
  };
  unsigned schemes = 0;
  for (const Pair pair :
       {Pair{WINHTTP_AUTH_SCHEME_BASIC, kBasic}, Pair{WINHTTP_AUTH_SCHEME_NTLM, kNtlm},
        Pair{WINHTTP_AUTH_SCHEME_NEGOTIATE, kNegotiate},
        Pair{WINHTTP_AUTH_SCHEME_DIGEST, kDigest}}) {
    if ((supported & pair.reported) != 0) {
      schemes |= pair.scheme;
    }
  }
  return schemes;
}

bool offer(HINTERNET request, const Proxy& proxy, const Decision& decision) {
  if (decision.step == Step::OfferLogon) {
    // The logon is WinHTTP's to give, under the request's policy: at the LOW level "An
    // authenticated log on using the default credentials is performed for all requests"
    // (WINHTTP_OPTION_AUTOLOGON_POLICY), and only NTLM and Negotiate ever carry it. The policy
    // goes back to HIGH, with authentication off, the moment the request goes out to the server
    // (winhttp_call.cpp).
    setLogonPolicy(request, true);
    return true;
  }
  const DWORD scheme = decision.scheme == kNegotiate ? WINHTTP_AUTH_SCHEME_NEGOTIATE
                       : decision.scheme == kNtlm    ? WINHTTP_AUTH_SCHEME_NTLM
                                                     : WINHTTP_AUTH_SCHEME_BASIC;
  const std::wstring user = platform::utf8ToWide(*proxy.user);
  const std::wstring password = platform::utf8ToWide(proxy.password);
  return ::WinHttpSetCredentials(request, WINHTTP_AUTH_TARGET_PROXY, scheme, user.c_str(),
                                 password.c_str(), nullptr) != FALSE;
}

Outcome readHead(HINTERNET request, ResponseHead& head) {
  head = {};
  // WinHTTP skips interim answers, but not every one of every WinHTTP (Wine's hands up a
  // 102): the engine judges the status as it came.
  head.status = static_cast<int>(statusOf(request));
  const std::vector<std::string> version = headerValues(request, WINHTTP_QUERY_VERSION);
  if (version.empty() || version.front().rfind("HTTP/1.", 0) != 0) {
    return {Failure::NotHttp};
  }
  DWORD rawSize = 0;
  ::WinHttpQueryHeaders(request, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX,
                        nullptr, &rawSize, WINHTTP_NO_HEADER_INDEX);
  if (rawSize / sizeof(wchar_t) > kMaxHeadBytes) {
    return {Failure::HeadTooLarge};
  }
  if (std::vector<std::string> location = headerValues(request, WINHTTP_QUERY_LOCATION);
      !location.empty()) {
    head.location = location.front();
  }
  // The engine judges the codings: every one is handed up as it came.
  for (const std::string& coding : headerValues(request, WINHTTP_QUERY_CONTENT_ENCODING)) {
    appendFieldValue(head.contentEncoding, coding);
  }
  for (const std::string& coding : headerValues(request, WINHTTP_QUERY_TRANSFER_ENCODING)) {
    appendFieldValue(head.transferEncoding, coding);
  }
  // Several Content-Length fields must agree, and each must be a number.
  for (const std::string& length : headerValues(request, WINHTTP_QUERY_CONTENT_LENGTH)) {
    if (length.empty() || length.size() > 19 ||
        length.find_first_not_of("0123456789") != std::string::npos) {
      return {Failure::BadFraming, "a malformed Content-Length"};
    }
    const uint64_t value = std::stoull(length);
    if (head.contentLength && *head.contentLength != value) {
      return {Failure::BadFraming, "conflicting Content-Length headers"};
    }
    head.contentLength = value;
  }
  // A transfer coding overrides Content-Length (RFC 9112 section 6.3).
  if (!head.transferEncoding.empty()) {
    head.contentLength.reset();
  }
  return {};
}

}  // namespace qvn::http::winhttp
