// fetchBody on WinHTTP, the platform's own HTTPS stack: certificates are verified by the system
// against Windows' trusted roots and the host name. Redirects are followed here rather than by
// WinHTTP, so that the ten-request limit and the https-only rule are the same as on the libcurl
// backend. The proxy comes from HTTPS_PROXY/https_proxy and NO_PROXY/no_proxy only.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <winhttp.h>

#include <optional>
#include <vector>

#include "qvn/fatal.h"
#include "service/fetch.h"
#include "service/query.h"

namespace qvn::service {

namespace {

constexpr int kMaxRequests = 10;
constexpr int kConnectLimitMs = 30'000;
// WinHTTP has no timeout of the TLS handshake alone. The send timeout bounds each write of the
// handshake and of the request; the wait for the answer stays unbounded.
constexpr int kHandshakeLimitMs = 10'000;

std::wstring wide(std::string_view text) {
  if (text.empty()) {
    return L"";
  }
  int size =
      ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(size), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
  return out;
}

std::string narrow(const wchar_t* text, size_t length) {
  if (length == 0) {
    return "";
  }
  int size = ::WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0, nullptr,
                                   nullptr);
  std::string out(static_cast<size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), out.data(), size, nullptr,
                        nullptr);
  return out;
}

// WinHTTP's error codes in plain words; its own message table where it has one.
std::string errorText(DWORD code) {
  switch (code) {
    case ERROR_WINHTTP_TIMEOUT:
      return "the connection timed out";
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
      return "the server's name could not be resolved";
    case ERROR_WINHTTP_CANNOT_CONNECT:
      return "the connection could not be made";
    case ERROR_WINHTTP_CONNECTION_ERROR:
      return "the connection broke";
    case ERROR_WINHTTP_SECURE_FAILURE:
    case ERROR_WINHTTP_SECURE_INVALID_CA:
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
    case ERROR_WINHTTP_SECURE_INVALID_CERT:
    case ERROR_WINHTTP_SECURE_CERT_REVOKED:
      return "the server's certificate could not be verified";
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
      return "the server's answer could not be read";
    default:
      break;
  }
  wchar_t* buffer = nullptr;
  DWORD length = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE |
                                      FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                  ::GetModuleHandleW(L"winhttp.dll"), code, 0,
                                  reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text = length > 0 ? narrow(buffer, length) : "WinHTTP error " + std::to_string(code);
  if (buffer != nullptr) {
    ::LocalFree(buffer);
  }
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == '.')) {
    text.pop_back();
  }
  return text;
}

struct Handle {
  HINTERNET handle = nullptr;
  Handle() = default;
  explicit Handle(HINTERNET h) : handle(h) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (handle != nullptr) {
      ::WinHttpCloseHandle(handle);
    }
  }
  explicit operator bool() const { return handle != nullptr; }
};

// "http://proxy:8080/" becomes "proxy:8080", the form WinHTTP's named proxy takes.
std::wstring proxyServer(const std::string& proxy) {
  std::string server = proxy;
  if (size_t scheme = server.find("://"); scheme != std::string::npos) {
    server.erase(0, scheme + 3);
  }
  if (size_t at = server.rfind('@'); at != std::string::npos) {
    server.erase(0, at + 1);  // WinHTTP takes proxy credentials another way
  }
  if (size_t slash = server.find('/'); slash != std::string::npos) {
    server.erase(slash);
  }
  return wide(server);
}

// NO_PROXY's "a.com, .b.com, *" as WinHTTP's bypass list: a name covers its subdomains too.
std::wstring bypassList(const std::string& noProxy) {
  std::string list;
  size_t start = 0;
  while (start <= noProxy.size()) {
    size_t end = noProxy.find_first_of(", ", start);
    std::string entry = noProxy.substr(start, end == std::string::npos ? end : end - start);
    if (!entry.empty()) {
      if (!list.empty()) {
        list += ';';
      }
      if (entry == "*") {
        list += "*";
      } else if (entry.front() == '.') {
        list += "*" + entry;
      } else {
        list += entry + ";*." + entry;
      }
    }
    if (end == std::string::npos) {
      break;
    }
    start = end + 1;
  }
  return wide(list);
}

struct Url {
  std::wstring host;
  INTERNET_PORT port = INTERNET_DEFAULT_HTTPS_PORT;
  std::wstring pathAndQuery;
  bool https = false;
};

std::optional<Url> crack(const std::string& address) {
  std::wstring text = wide(address);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  parts.dwSchemeLength = parts.dwHostNameLength = parts.dwUrlPathLength = parts.dwExtraInfoLength =
      static_cast<DWORD>(-1);
  if (!::WinHttpCrackUrl(text.c_str(), static_cast<DWORD>(text.size()), 0, &parts)) {
    return std::nullopt;
  }
  Url url;
  url.https = parts.nScheme == INTERNET_SCHEME_HTTPS;
  url.host.assign(parts.lpszHostName, parts.dwHostNameLength);
  url.port = parts.nPort;
  url.pathAndQuery.assign(parts.lpszUrlPath, parts.dwUrlPathLength);
  url.pathAndQuery.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  if (url.pathAndQuery.empty()) {
    url.pathAndQuery = L"/";
  }
  return url;
}

// Resolves a Location header against the address that answered with it.
std::string resolve(const std::string& base, const std::string& location) {
  if (location.find("://") != std::string::npos) {
    return location;
  }
  size_t scheme = base.find("://");
  size_t pathStart = base.find('/', scheme + 3);
  std::string origin = base.substr(0, pathStart);
  if (location.rfind("//", 0) == 0) {
    return base.substr(0, scheme + 1) + location;
  }
  if (!location.empty() && location.front() == '/') {
    return origin + location;
  }
  std::string path =
      pathStart == std::string::npos ? "/" : std::string(withoutQuery(base.substr(pathStart)));
  return origin + path.substr(0, path.rfind('/') + 1) + location;
}

std::optional<std::wstring> header(HINTERNET request, DWORD query) {
  DWORD size = 0;
  ::WinHttpQueryHeaders(request, query, WINHTTP_HEADER_NAME_BY_INDEX, nullptr, &size,
                        WINHTTP_NO_HEADER_INDEX);
  if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
    return std::nullopt;
  }
  std::wstring value(size / sizeof(wchar_t), L'\0');
  if (!::WinHttpQueryHeaders(request, query, WINHTTP_HEADER_NAME_BY_INDEX, value.data(), &size,
                             WINHTTP_NO_HEADER_INDEX)) {
    return std::nullopt;
  }
  value.resize(size / sizeof(wchar_t));
  return value;
}

class WinHttpFetcher : public Fetcher {
 public:
  explicit WinHttpFetcher(FetchSettings settings) : settings_(std::move(settings)) {}
  // The session lives until the process ends: closing it while WinHTTP's pool still winds down a
  // kept connection races the exit, and the system reclaims both anyway.
  ~WinHttpFetcher() override { session_.handle = nullptr; }

  std::string fetchBody(const std::string& address) override {
    if (hasControlByte(address)) {
      throw requestFailed(address, "the address holds a control character, so nothing was sent");
    }
    if (!session_ && !open()) {
      throw requestFailed(address,
                          "the HTTPS client could not be started: " + errorText(::GetLastError()));
    }
    std::string current = address;
    for (int sent = 0; sent < kMaxRequests; ++sent) {
      std::optional<Url> url = crack(current);
      if (!url) {
        throw requestFailed(address, "the address could not be read");
      }
      if (!url->https) {
        throw requestFailed(address,
                            sent == 0 ? "only https addresses are used" : notHttpsCause(""));
      }
      Handle connection(::WinHttpConnect(session_.handle, url->host.c_str(), url->port, 0));
      if (!connection) {
        throw requestFailed(address, errorText(::GetLastError()));
      }
      // The address goes out exactly as built: WinHTTP must not re-escape the query.
      Handle request(::WinHttpOpenRequest(
          connection.handle, L"GET", url->pathAndQuery.c_str(), nullptr, WINHTTP_NO_REFERER,
          WINHTTP_DEFAULT_ACCEPT_TYPES,
          WINHTTP_FLAG_SECURE | WINHTTP_FLAG_ESCAPE_DISABLE | WINHTTP_FLAG_ESCAPE_DISABLE_QUERY));
      if (!request) {
        throw requestFailed(address, errorText(::GetLastError()));
      }
      DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
      ::WinHttpSetOption(request.handle, WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof never);
      DWORD gzip = WINHTTP_DECOMPRESSION_FLAG_GZIP;
      ::WinHttpSetOption(request.handle, WINHTTP_OPTION_DECOMPRESSION, &gzip, sizeof gzip);
      DWORD noCookies = WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_AUTHENTICATION;
      ::WinHttpSetOption(request.handle, WINHTTP_OPTION_DISABLE_FEATURE, &noCookies,
                         sizeof noCookies);
      if (!::WinHttpSendRequest(request.handle, WINHTTP_NO_ADDITIONAL_HEADERS, 0,
                                WINHTTP_NO_REQUEST_DATA, 0, 0, 0) ||
          !::WinHttpReceiveResponse(request.handle, nullptr)) {
        throw requestFailed(address, errorText(::GetLastError()));
      }
      DWORD status = 0;
      DWORD size = sizeof status;
      ::WinHttpQueryHeaders(request.handle, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                            WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX);
      if (status == 301 || status == 302 || status == 303 || status == 307 || status == 308) {
        if (std::optional<std::wstring> location = header(request.handle, WINHTTP_QUERY_LOCATION)) {
          current = resolve(current, narrow(location->data(), location->size()));
          if (hasControlByte(current)) {
            throw requestFailed(address, "a redirect named an address with a control character");
          }
          continue;
        }
      }
      return readBody(request.handle, address);
    }
    throw requestFailed(address, tooManyRedirectsCause());
  }

 private:
  bool open() {
    const bool proxied = !settings_.proxy.empty();
    const std::wstring proxy = proxyServer(settings_.proxy);
    const std::wstring bypass = bypassList(settings_.noProxy);
    session_.handle = ::WinHttpOpen(
        L"WinHTTP", proxied ? WINHTTP_ACCESS_TYPE_NAMED_PROXY : WINHTTP_ACCESS_TYPE_NO_PROXY,
        proxied ? proxy.c_str() : WINHTTP_NO_PROXY_NAME,
        proxied && !bypass.empty() ? bypass.c_str() : WINHTTP_NO_PROXY_BYPASS, 0);
    if (!session_) {
      return false;
    }
    ::WinHttpSetTimeouts(session_.handle, 0, kConnectLimitMs, kHandshakeLimitMs, 0);
    DWORD https = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2;
    ::WinHttpSetOption(session_.handle, WINHTTP_OPTION_SECURE_PROTOCOLS, &https, sizeof https);
    return true;
  }

  static std::string readBody(HINTERNET request, const std::string& address) {
    std::string body;
    for (;;) {
      DWORD available = 0;
      if (!::WinHttpQueryDataAvailable(request, &available)) {
        throw requestFailed(address, errorText(::GetLastError()));
      }
      if (available == 0) {
        return body;
      }
      if (body.size() + available > kMaxBodyBytes) {
        throw requestFailed(address, tooLargeCause());
      }
      size_t start = body.size();
      body.resize(start + available);
      DWORD read = 0;
      if (!::WinHttpReadData(request, body.data() + start, available, &read)) {
        throw requestFailed(address, errorText(::GetLastError()));
      }
      body.resize(start + read);
    }
  }

  FetchSettings settings_;
  Handle session_;
};

}  // namespace

std::unique_ptr<Fetcher> makeNetworkFetcher(FetchSettings settings) {
  return std::make_unique<WinHttpFetcher>(std::move(settings));
}

}  // namespace qvn::service
