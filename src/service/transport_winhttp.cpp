// fetchBody on WinHTTP, the platform's own HTTPS stack: certificates are verified by the system
// against Windows' trusted roots and the host name. Redirects are followed here rather than by
// WinHTTP, so that the ten-request limit and the https-only rule are the same as on the libcurl
// backend. The proxy comes from HTTPS_PROXY/https_proxy and NO_PROXY/no_proxy only.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <winhttp.h>

#include <zlib.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/windows_text.h"
#include "qvn/fatal.h"
#include "service/fetch.h"
#include "service/query.h"

namespace qvn::service {

namespace {

constexpr int kMaxRequests = 10;
constexpr int kConnectLimitMs = 30'000;
constexpr std::chrono::milliseconds kHandshakeLimit{10'000};

std::wstring wide(std::string_view text) {
  return platform::utf8ToWide(text);
}
std::string narrow(const wchar_t* text, size_t length) {
  return platform::wideToUtf8(std::wstring_view(text, length));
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
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
      return "the secure connection could not be set up";
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
      return "the server's answer could not be read";
    default:
      break;
  }
  return platform::systemErrorText(code, L"winhttp.dll");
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

// Decodes a gzip body, holding to the same ceiling as the body itself; throws the request's
// failure when the body cannot be decoded or decodes to too much.
ByteBlocks gunzip(ByteBlocks& data, const std::string& address) {
  z_stream z{};
  if (inflateInit2(&z, 15 + 16) != Z_OK) {
    throw requestFailed(address, "the gzip-encoded answer could not be decoded");
  }
  ByteBlocks out;
  char chunk[65536];
  size_t next = 0;  // the encoded block to hand to inflate when it has used up the last
  int rc = Z_OK;
  while (rc == Z_OK && out.size <= kMaxBodyBytes) {
    if (z.avail_in == 0 && next < data.blocks.size()) {
      if (next > 0) {
        std::string().swap(data.blocks[next - 1]);  // decoded: not needed any more
      }
      std::string& block = data.blocks[next++];
      z.next_in = reinterpret_cast<Bytef*>(block.data());
      z.avail_in = static_cast<uInt>(block.size());
    }
    z.next_out = reinterpret_cast<Bytef*>(chunk);
    z.avail_out = sizeof chunk;
    rc = inflate(&z, Z_NO_FLUSH);
    appendBytes(out, std::string_view(chunk, sizeof chunk - z.avail_out));
    if (rc == Z_BUF_ERROR && next < data.blocks.size()) {
      rc = Z_OK;  // this block is used up; the next one goes on
    }
  }
  inflateEnd(&z);
  if (out.size > kMaxBodyBytes) {
    throw requestFailed(address, tooLargeCause());
  }
  if (rc != Z_STREAM_END) {  // a corrupt stream, or one that the body cut short
    throw requestFailed(address, "the gzip-encoded answer could not be decoded");
  }
  return out;
}

// WinHTTP has no timeout of the TLS handshake alone, and a blocked send cannot be relied on to
// return when its handle is closed. So the request is sent on a helper thread while the caller
// waits with a deadline: 30 seconds until the connection is open, then 10 seconds for what
// follows (through a proxy: the tunnel, then the handshake). When time runs out the caller gives
// up on the send; the run then ends, and the helper thread with it.
class TimedSend {
 public:
  enum class Outcome { Sent, Failed, ConnectTimeout, HandshakeTimeout };
  using Clock = std::chrono::steady_clock;

  static std::pair<Outcome, DWORD> run(HINTERNET request) {
    auto state = std::make_shared<TimedSend>();
    state->deadline_ = Clock::now() + std::chrono::milliseconds(kConnectLimitMs);
    DWORD_PTR context = reinterpret_cast<DWORD_PTR>(state.get());
    ::WinHttpSetOption(request, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context);
    ::WinHttpSetStatusCallback(request, onStatus, WINHTTP_CALLBACK_FLAG_CONNECT_TO_SERVER, 0);
    std::thread([state, request] {
      BOOL ok = ::WinHttpSendRequest(request, WINHTTP_NO_ADDITIONAL_HEADERS, 0,
                                     WINHTTP_NO_REQUEST_DATA, 0, 0, 0);
      DWORD error = ok ? 0 : ::GetLastError();
      std::lock_guard lock(state->mutex_);
      state->done_ = true;
      state->ok_ = ok != FALSE;
      state->error_ = error;
      state->wake_.notify_all();
    }).detach();

    std::unique_lock lock(state->mutex_);
    while (!state->done_) {
      if (state->wake_.wait_until(lock, state->deadline_) == std::cv_status::timeout &&
          !state->done_ && Clock::now() >= state->deadline_) {
        return {state->connected_ ? Outcome::HandshakeTimeout : Outcome::ConnectTimeout, 0};
      }
    }
    lock.unlock();
    ::WinHttpSetStatusCallback(request, nullptr, 0, 0);
    return {state->ok_ ? Outcome::Sent : Outcome::Failed, state->error_};
  }

 private:
  // WinHTTP's status callback, on the sending thread: the connection is open.
  static void CALLBACK onStatus(HINTERNET, DWORD_PTR context, DWORD status, LPVOID, DWORD) {
    auto* self = reinterpret_cast<TimedSend*>(context);
    if (self != nullptr && status == WINHTTP_CALLBACK_STATUS_CONNECTED_TO_SERVER) {
      std::lock_guard lock(self->mutex_);
      self->connected_ = true;
      self->deadline_ = Clock::now() + kHandshakeLimit;
      self->wake_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  Clock::time_point deadline_;
  bool connected_ = false;
  bool done_ = false;
  bool ok_ = false;
  DWORD error_ = 0;
};

class WinHttpFetcher : public Fetcher {
 public:
  explicit WinHttpFetcher(FetchSettings settings) : settings_(std::move(settings)) {}
  // The session lives until the process ends: closing it while WinHTTP's pool still winds down a
  // kept connection races the exit, and the system reclaims both anyway.
  ~WinHttpFetcher() override { session_.handle = nullptr; }

  ByteBlocks fetchBody(const std::string& address) override {
    refuseControlBytes(address);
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
      // gzip is offered and decoded here, the same on every Windows version and under Wine.
      ::WinHttpAddRequestHeaders(request.handle, L"Accept-Encoding: gzip", static_cast<DWORD>(-1),
                                 WINHTTP_ADDREQ_FLAG_ADD);
      DWORD noCookies = WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_AUTHENTICATION;
      ::WinHttpSetOption(request.handle, WINHTTP_OPTION_DISABLE_FEATURE, &noCookies,
                         sizeof noCookies);
      const auto [outcome, sendError] = TimedSend::run(request.handle);
      if (outcome == TimedSend::Outcome::ConnectTimeout ||
          outcome == TimedSend::Outcome::HandshakeTimeout) {
        // The helper thread still holds the request; it is left to the end of the run.
        request.handle = nullptr;
        connection.handle = nullptr;
        throw requestFailed(address, outcome == TimedSend::Outcome::HandshakeTimeout
                                         ? "the TLS handshake took longer than 10 seconds"
                                         : "opening the connection took longer than 30 seconds");
      }
      if (outcome == TimedSend::Outcome::Failed) {
        throw requestFailed(address, errorText(sendError));
      }
      if (!::WinHttpReceiveResponse(request.handle, nullptr)) {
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
      ByteBlocks body = readBody(request.handle, address);
      std::optional<std::wstring> encoding = header(request.handle, WINHTTP_QUERY_CONTENT_ENCODING);
      if (encoding && (*encoding == L"gzip" || *encoding == L"GZIP" || *encoding == L"x-gzip")) {
        return gunzip(body, address);
      }
      return body;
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
    ::WinHttpSetTimeouts(session_.handle, 0, kConnectLimitMs, 0, 0);
    DWORD https = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2;
    ::WinHttpSetOption(session_.handle, WINHTTP_OPTION_SECURE_PROTOCOLS, &https, sizeof https);
    return true;
  }

  static ByteBlocks readBody(HINTERNET request, const std::string& address) {
    ByteBlocks body;
    std::string chunk;
    for (;;) {
      DWORD available = 0;
      if (!::WinHttpQueryDataAvailable(request, &available)) {
        throw requestFailed(address, errorText(::GetLastError()));
      }
      if (available == 0) {
        return body;
      }
      if (body.size + available > kMaxBodyBytes) {
        throw requestFailed(address, tooLargeCause());
      }
      chunk.resize(available);
      DWORD read = 0;
      if (!::WinHttpReadData(request, chunk.data(), available, &read)) {
        throw requestFailed(address, errorText(::GetLastError()));
      }
      appendBytes(body, std::string_view(chunk.data(), read));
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
