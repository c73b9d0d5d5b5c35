// The transport on Windows: WinHTTP, the platform's own HTTPS stack, so certificates are checked
// by the system against Windows' trusted roots and the host name. WinHTTP only moves the bytes:
// its redirects and its decompression are off, and the engine decides both, as it does on every
// platform. The proxy of each hop is the engine's choice too, handed to WinHTTP per request.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <wincrypt.h>
#include <winhttp.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "http/engine.h"
#include "http/transport_winhttp.h"
#include "http/winhttp_rules.h"
#include "platform/windows_text.h"

#ifndef WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3
#define WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3 0x00002000
#endif
#ifndef WINHTTP_OPTION_IPV6_FAST_FALLBACK
#define WINHTTP_OPTION_IPV6_FAST_FALLBACK 140
#endif

namespace qvn::http {

std::optional<std::string> certificateFault(unsigned long error, unsigned long flags,
                                            bool ipLiteral, bool notYetValid) {
  struct Reason {
    DWORD flag;
    DWORD error;
    const char* words;
  };
  static const Reason reasons[] = {
      {WINHTTP_CALLBACK_STATUS_FLAG_CERT_REVOKED, ERROR_WINHTTP_SECURE_CERT_REVOKED,
       "certificate revoked"},
      {WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA, ERROR_WINHTTP_SECURE_INVALID_CA,
       "certificate not trusted"},
      {WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID, ERROR_WINHTTP_SECURE_CERT_DATE_INVALID,
       nullptr},
      {WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID, ERROR_WINHTTP_SECURE_CERT_CN_INVALID, nullptr},
      {WINHTTP_CALLBACK_STATUS_FLAG_CERT_WRONG_USAGE, ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE,
       "unsupported certificate purpose"},
      {WINHTTP_CALLBACK_STATUS_FLAG_CERT_REV_FAILED, ERROR_WINHTTP_SECURE_CERT_REV_FAILED,
       "unable to get certificate CRL"},
      {WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CERT, ERROR_WINHTTP_SECURE_INVALID_CERT,
       "invalid certificate"},
  };
  for (const Reason& reason : reasons) {
    if ((flags & reason.flag) == 0 && error != reason.error) {
      continue;
    }
    if (reason.flag == WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID) {
      return notYetValid ? "certificate is not yet valid" : "certificate has expired";
    }
    if (reason.flag == WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID) {
      return ipLiteral ? "IP address mismatch" : "hostname mismatch";
    }
    return std::string(reason.words);
  }
  // WinHTTP's own word for a certificate it refused, when no flag says why.
  if (error == ERROR_WINHTTP_SECURE_FAILURE) {
    return std::string();
  }
  return std::nullopt;
}

namespace {

std::wstring wide(std::string_view text) {
  return platform::utf8ToWide(text);
}

// WinHTTP's error codes in plain words; its own message table where it has none of ours.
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
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
      return "the secure connection could not be set up";
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
      return "the server's answer could not be read";
    default:
      break;
  }
  return platform::systemErrorText(code, L"winhttp.dll");
}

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

// Whether the certificate WinHTTP refused is not valid yet, rather than expired.
bool notYetValid(HINTERNET request) {
  const Certificate certificate = serverCertificate(request);
  if (!certificate) {
    return false;
  }
  FILETIME now;
  ::GetSystemTimeAsFileTime(&now);
  return ::CompareFileTime(&now, &certificate->pCertInfo->NotBefore) < 0;
}

// Whether an answer came from the server through the tunnel, not from the proxy in place of it.
bool cameThroughTunnel(HINTERNET request) {
  return serverCertificate(request) != nullptr;
}

// Whether the user's Windows settings name a proxy: a server, or a configuration script.
bool systemProxySet() {
  WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config{};
  if (!::WinHttpGetIEProxyConfigForCurrentUser(&config)) {
    return false;
  }
  const bool set = config.lpszProxy != nullptr || config.lpszAutoConfigUrl != nullptr;
  for (LPWSTR text : {config.lpszProxy, config.lpszProxyBypass, config.lpszAutoConfigUrl}) {
    if (text != nullptr) {
      ::GlobalFree(text);
    }
  }
  return set;
}

// A failed send or receive as the engine words it: the proxy named where only the proxy can
// have been reached (WinHTTP resolves and connects to the proxy alone), the certificate's fault
// where WinHTTP reported one.
Outcome sendFailure(HINTERNET request, const Hop& hop, DWORD code, DWORD secureFlags) {
  const DWORD certificateFlags = secureFlags & ~WINHTTP_CALLBACK_STATUS_FLAG_SECURITY_CHANNEL_ERROR;
  if (std::optional<std::string> fault =
          certificateFault(code, certificateFlags, hop.ipLiteral, notYetValid(request))) {
    return {Failure::Certificate, *fault};
  }
  switch (code) {
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
      return {hop.proxy ? Failure::ProxyResolve : Failure::ServerResolve};
    case ERROR_WINHTTP_CANNOT_CONNECT:
      return {hop.proxy ? Failure::ProxyConnect : Failure::Connect};
    case ERROR_WINHTTP_TIMEOUT:
      return {Failure::ConnectTimeout};
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
      return {Failure::Handshake, errorText(code)};
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
      return {Failure::NotHttp};
    case ERROR_WINHTTP_HEADER_SIZE_OVERFLOW:
      return {Failure::HeadTooLarge};
    default:
      return {Failure::Broken, errorText(code)};
  }
}

struct Handle {
  HINTERNET handle = nullptr;
  Handle() = default;
  explicit Handle(HINTERNET h) : handle(h) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { reset(); }
  void reset(HINTERNET h = nullptr) {
    if (handle != nullptr) {
      ::WinHttpCloseHandle(handle);
    }
    handle = h;
  }
  // Gives the handle up without closing it: a helper thread still uses it.
  void release() { handle = nullptr; }
  explicit operator bool() const { return handle != nullptr; }
};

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

DWORD statusOf(HINTERNET request) {
  DWORD status = 0;
  DWORD size = sizeof status;
  ::WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                        WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX);
  return status;
}

// The request's automatic-logon policy: whether WinHTTP may answer a challenge with the user's
// Windows logon.
void setLogonPolicy(HINTERNET request, bool allowed) {
  DWORD level =
      allowed ? WINHTTP_AUTOLOGON_SECURITY_LEVEL_LOW : WINHTTP_AUTOLOGON_SECURITY_LEVEL_HIGH;
  ::WinHttpSetOption(request, WINHTTP_OPTION_AUTOLOGON_POLICY, &level, sizeof level);
}

// WinHTTP has no timeout of the TLS handshake alone, and a blocked send cannot be relied on to
// return when its handle is closed. So the request is sent on a helper thread while the caller
// waits with a deadline. WinHTTP's documented callbacks say when the TCP connection is up
// (CONNECTED_TO_SERVER: to the server, or through a proxy to the proxy) and when the request
// itself goes out (SENDING_REQUEST, after the handshake); none comes between a proxy's answer
// to CONNECT and the handshake. So a direct hop gets 30 seconds to connect, then 10 for the
// handshake; a hop through a proxy gets the two limits together, 40 seconds from its start for
// the connection, the tunnel and the handshake, of which WinHTTP's own connect timeout holds
// the TCP connection to 30. From SENDING_REQUEST on there is no deadline, since some WinHTTPs
// (Wine's) return from the send only once the answer's head is in, and the service may take
// its time. When time runs out the caller gives up on the send; the run then ends, and the
// helper thread with it.
class TimedSend {
 public:
  enum class Outcome {
    Sent,
    Failed,
    ConnectTimeout,
    HandshakeTimeout,
    TunnelAndHandshakeTimeout,
    NoAnswer
  };
  struct Result {
    Outcome outcome;
    DWORD error = 0;        // Failed: WinHTTP's error
    DWORD secureFlags = 0;  // what WinHTTP found wrong with the certificate, if anything
  };
  using Clock = std::chrono::steady_clock;

  // With `answerBy`, a send still under way then (a WinHTTP that returns only with the answer's
  // head) ends with NoAnswer.
  static Result run(HINTERNET request, bool viaProxy, std::optional<Clock::time_point> answerBy) {
    auto state = std::make_shared<TimedSend>();
    state->viaProxy_ = viaProxy;
    state->deadline_ = Clock::now() + (viaProxy ? kConnectLimit + kHandshakeLimit : kConnectLimit);
    DWORD_PTR context = reinterpret_cast<DWORD_PTR>(state.get());
    ::WinHttpSetOption(request, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context);
    ::WinHttpSetStatusCallback(request, onStatus,
                               WINHTTP_CALLBACK_FLAG_CONNECT_TO_SERVER |
                                   WINHTTP_CALLBACK_FLAG_SEND_REQUEST |
                                   WINHTTP_CALLBACK_FLAG_SECURE_FAILURE,
                               0);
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
      if (state->sending_ && !answerBy) {
        state->wake_.wait(lock);
      } else if (state->sending_) {
        if (state->wake_.wait_until(lock, *answerBy) == std::cv_status::timeout && !state->done_ &&
            Clock::now() >= *answerBy) {
          return {Outcome::NoAnswer};
        }
      } else if (state->wake_.wait_until(lock, state->deadline_) == std::cv_status::timeout &&
                 !state->done_ && !state->sending_ && Clock::now() >= state->deadline_) {
        return {state->viaProxy_    ? Outcome::TunnelAndHandshakeTimeout
                : state->connected_ ? Outcome::HandshakeTimeout
                                    : Outcome::ConnectTimeout};
      }
    }
    const Result result{state->ok_ ? Outcome::Sent : Outcome::Failed, state->error_,
                        state->secureFlags_};
    lock.unlock();
    ::WinHttpSetStatusCallback(request, nullptr, 0, 0);
    return result;
  }

 private:
  // WinHTTP's status callback, on the sending thread.
  static void CALLBACK onStatus(HINTERNET handle, DWORD_PTR context, DWORD status, LPVOID info,
                                DWORD length) {
    auto* self = reinterpret_cast<TimedSend*>(context);
    if (self == nullptr) {
      return;
    }
    // The request goes out to the server once its certificate is in hand: from here on no
    // challenge may be answered with the logon, whatever was offered to the proxy.
    if (status == WINHTTP_CALLBACK_STATUS_SENDING_REQUEST && cameThroughTunnel(handle)) {
      setLogonPolicy(handle, false);
    }
    std::lock_guard lock(self->mutex_);
    switch (status) {
      case WINHTTP_CALLBACK_STATUS_CONNECTED_TO_SERVER:
        if (!self->connected_) {
          self->connected_ = true;
          if (!self->viaProxy_) {
            self->deadline_ = Clock::now() + kHandshakeLimit;
          }
        }
        break;
      case WINHTTP_CALLBACK_STATUS_SENDING_REQUEST:
        self->sending_ = true;
        break;
      case WINHTTP_CALLBACK_STATUS_SECURE_FAILURE:
        if (info != nullptr && length >= sizeof(DWORD)) {
          self->secureFlags_ |= *static_cast<const DWORD*>(info);
        }
        break;
      default:
        return;
    }
    self->wake_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  Clock::time_point deadline_;
  bool viaProxy_ = false;
  bool connected_ = false;
  bool sending_ = false;  // the handshake is over and the request is going out
  bool done_ = false;
  bool ok_ = false;
  DWORD error_ = 0;
  DWORD secureFlags_ = 0;
};

// Each request has a WinHTTP session of its own, opened for it and closed before the next one
// starts, and a connection of its own: keep-alive is off, but for a proxy's NTLM or Negotiate
// logon ("Keep-alive semantics are required for MSN, NTLM, and other types of authentication",
// WINHTTP_OPTION_DISABLE_FEATURE), which runs on a request opened again with it. That connection
// stays within the request's session: WinHTTP keeps connections and what a logon established on
// them per session ("Each call to WinHttpOpen opens a new session context", and a session is
// closed "to free the session handle and any associated resources").
class WinHttpTransport : public Transport {
 public:
  // The last session lives until the process ends: closing it while WinHTTP's pool still winds
  // down its kept connection races the exit, and the system reclaims both anyway.
  ~WinHttpTransport() override {
    request_.release();
    connection_.release();
    session_.release();
  }

  Outcome start(const Hop& hop, ResponseHead& head) override {
    endRequest();
    if (!open(session_, hop.proxy ? hop.proxy->hostPort : "")) {
      return {Failure::ClientStart, errorText(::GetLastError())};
    }
    // A name goes without its one trailing dot, as on Linux (RFC 6066: "a.example." is
    // "a.example"): WinHTTP checks the certificate against the name it connects to.
    const std::string& name = hop.ipLiteral ? hop.host : hop.tlsName;
    connection_.reset(::WinHttpConnect(session_.handle, wide(name).c_str(), hop.port, 0));
    if (!connection_) {
      return {Failure::ClientStart, errorText(::GetLastError())};
    }
    if (Outcome opened = openRequest(hop, KeepAlive::Off)) {
      return opened;
    }
    answerBy_ = hop.answerBy;
    if (Outcome sent = send(hop)) {
      // qvn goes direct unless HTTPS_PROXY says otherwise; a user whose proxy is set in Windows
      // alone is told how to use it.
      sent.systemProxyUnused =
          winhttp::systemProxyCouldReach(hop, sent.failure) && systemProxySet();
      return sent;
    }
    return readHead(request_.handle, head);
  }

  Outcome readBody(std::string& piece, bool& done) override {
    done = false;
    if (!withinAnswerBy()) {
      return {Failure::NoAnswerInTime};
    }
    DWORD available = 0;
    if (!::WinHttpQueryDataAvailable(request_.handle, &available)) {
      return bodyFailure(::GetLastError());
    }
    if (available == 0) {
      done = true;
      return {};
    }
    piece.resize(std::min<size_t>(available, text::kBlockBytes));
    DWORD read = 0;
    if (!withinAnswerBy()) {
      return {Failure::NoAnswerInTime};
    }
    if (!::WinHttpReadData(request_.handle, piece.data(), static_cast<DWORD>(piece.size()),
                           &read)) {
      return bodyFailure(::GetLastError());
    }
    piece.resize(read);
    return {};
  }

  void abandon() override { endRequest(); }

 private:
  // The request, its connection and its session closed, children first: whatever connection
  // WinHTTP kept for them goes with the session.
  void endRequest() {
    request_.reset();
    connection_.reset();
    session_.reset();
  }

  // With the caller's end of waiting, the next wait for the answer (its head, or the next read
  // of its body) may last only what is left of it; false once nothing is left. WinHTTP's limits
  // count per receive, so a head or a body that trickles would otherwise go on, and the limit on
  // the whole head "is checked only when data is received from the socket"
  // (WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT): the receive limit, "to receive a response to a
  // request. If a response takes longer than this time-out value, the request is canceled"
  // (WinHttpSetTimeouts), bounds a server that sends nothing at all.
  bool withinAnswerBy() {
    if (!answerBy_) {
      return true;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(*answerBy_ - TimedSend::Clock::now());
    if (left.count() <= 0) {
      return false;
    }
    DWORD ms = static_cast<DWORD>(std::min<long long>(left.count(), 0x7FFFFFFF));
    ::WinHttpSetOption(request_.handle, WINHTTP_OPTION_RECEIVE_TIMEOUT, &ms, sizeof ms);
    ::WinHttpSetOption(request_.handle, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &ms, sizeof ms);
    return true;
  }

  enum class KeepAlive { Off, On };

  // A request for `hop` on the connection handle, with WinHTTP's own redirects, cookies and
  // escaping off, in place of any request before it.
  Outcome openRequest(const Hop& hop, KeepAlive keepAlive) {
    // The target goes out exactly as the engine built it: WinHTTP must not re-escape it.
    request_.reset(::WinHttpOpenRequest(
        connection_.handle, L"GET", wide(hop.target).c_str(), nullptr, WINHTTP_NO_REFERER,
        WINHTTP_DEFAULT_ACCEPT_TYPES,
        WINHTTP_FLAG_SECURE | WINHTTP_FLAG_ESCAPE_DISABLE | WINHTTP_FLAG_ESCAPE_DISABLE_QUERY));
    if (!request_) {
      return {Failure::ClientStart, errorText(::GetLastError())};
    }
    HINTERNET request = request_.handle;
    DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
    ::WinHttpSetOption(request, WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof never);
    // A request gets a connection of its own, ended with its answer: WinHTTP's pool cannot be
    // asked what a kept connection still holds, and a stray byte after one answer must never be
    // read as the next. Only a proxy's NTLM or Negotiate logon needs the connection kept from
    // its challenge to its answer; that request also asks the server to close the connection
    // after its answer (RFC 9112, section 9.6), in a session closed before the next request.
    DWORD features = WINHTTP_DISABLE_COOKIES;
    if (keepAlive == KeepAlive::Off) {
      features |= WINHTTP_DISABLE_KEEP_ALIVE;
    }
    ::WinHttpSetOption(request, WINHTTP_OPTION_DISABLE_FEATURE, &features, sizeof features);
    // Whatever the system's default, WinHTTP hands the Windows logon to nobody on its own.
    setLogonPolicy(request, false);
    ::WinHttpAddRequestHeaders(request,
                               keepAlive == KeepAlive::Off
                                   ? L"Accept-Encoding: gzip"
                                   : L"Accept-Encoding: gzip\r\nConnection: close",
                               static_cast<DWORD>(-1), WINHTTP_ADDREQ_FLAG_ADD);
    return {};
  }

  // Sends the request until an answer comes through the tunnel, answering a proxy's challenge
  // once (on a request opened again with keep-alive, for NTLM and Negotiate); the head is then
  // ready to read.
  Outcome send(const Hop& hop) {
    HINTERNET request = request_.handle;
    // Credentials are set only once the proxy has asked for them: WinHTTP would otherwise offer
    // them to any 407, the server's inside the tunnel too.
    bool credentialsSent = false;
    bool offered = false;  // on the request now open
    KeepAlive keepAlive = KeepAlive::Off;
    for (;;) {
      const TimedSend::Result sent = TimedSend::run(request, hop.proxy.has_value(), hop.answerBy);
      if (std::optional<Failure> timedOut = timeoutOf(sent.outcome)) {
        // The helper thread still holds the request, and so its parents; they are left to the
        // end of the run.
        request_.release();
        connection_.release();
        session_.release();
        return {*timedOut};
      }
      if (sent.outcome == TimedSend::Outcome::Failed) {
        return sendFailure(request, hop, sent.error, sent.secureFlags);
      }
      // The answer may take as long as it takes: no limit once the request is on its way,
      // unless the caller's wait ends.
      if (!withinAnswerBy()) {
        return {Failure::NoAnswerInTime};
      }
      if (!::WinHttpReceiveResponse(request, nullptr)) {
        const DWORD error = ::GetLastError();
        if (hop.answerBy && error == ERROR_WINHTTP_TIMEOUT) {
          return {Failure::NoAnswerInTime};
        }
        return sendFailure(request, hop, error, 0);
      }
      // Without the server's certificate the answer is the proxy's, to CONNECT: the tunnel was
      // not opened. A 401 or 407 from the server through the tunnel is an answer like any other.
      winhttp::Reported reported;
      reported.viaProxy = hop.proxy.has_value();
      reported.status = static_cast<int>(statusOf(request));
      reported.serverCertificate = cameThroughTunnel(request);
      reported.offeredBefore = offered;
      reported.keepAlive = keepAlive == KeepAlive::On;
      reported.proxyCredentials = hop.proxy && hop.proxy->user.has_value();
      reported.proxySchemes =
          reported.viaProxy && !reported.serverCertificate ? proxySchemes(request) : 0;
      const winhttp::Decision decision = winhttp::afterAnswer(reported);
      switch (decision.step) {
        case winhttp::Step::Answer:
          return {};
        case winhttp::Step::ProxyRefused:
          return {Failure::ProxyRefused, "", reported.status};
        case winhttp::Step::ProxyAuthRequired:
          return {Failure::ProxyAuthRequired, "", 407, credentialsSent};
        case winhttp::Step::ReopenKeepingAlive:
          // The proxy's challenge comes again on the new request, which answers it.
          if (Outcome reopened = openRequest(hop, KeepAlive::On)) {
            return reopened;
          }
          request = request_.handle;
          keepAlive = KeepAlive::On;
          break;
        case winhttp::Step::OfferCredentials:
        case winhttp::Step::OfferLogon:
          if (!offer(request, *hop.proxy, decision)) {
            return {Failure::ProxyAuthRequired, "", 407, credentialsSent};
          }
          offered = true;
          credentialsSent = decision.step == winhttp::Step::OfferCredentials;
          break;
      }
    }
  }

  // The limit that ran out, if one did.
  static std::optional<Failure> timeoutOf(TimedSend::Outcome outcome) {
    switch (outcome) {
      case TimedSend::Outcome::ConnectTimeout:
        return Failure::ConnectTimeout;
      case TimedSend::Outcome::HandshakeTimeout:
        return Failure::HandshakeTimeout;
      case TimedSend::Outcome::TunnelAndHandshakeTimeout:
        return Failure::TunnelAndHandshakeTimeout;
      case TimedSend::Outcome::NoAnswer:
        return Failure::NoAnswerInTime;
      case TimedSend::Outcome::Sent:
      case TimedSend::Outcome::Failed:
        break;
    }
    return std::nullopt;
  }

  static bool open(Handle& session, const std::string& proxy) {
    const std::wstring name = wide(proxy);
    session.reset(::WinHttpOpen(
        L"WinHTTP", proxy.empty() ? WINHTTP_ACCESS_TYPE_NO_PROXY : WINHTTP_ACCESS_TYPE_NAMED_PROXY,
        proxy.empty() ? WINHTTP_NO_PROXY_NAME : name.c_str(), WINHTTP_NO_PROXY_BYPASS, 0));
    if (!session) {
      return false;
    }
    ::WinHttpSetTimeouts(session.handle, 0, static_cast<int>(kConnectLimit.count() * 1000), 0, 0);
    // WinHTTP tries the addresses of a name in turn, each with the whole connect limit ("the
    // timeout limit is for each individual connection", WINHTTP_OPTION_CONNECT_TIMEOUT). Its
    // fast fallback tries the first IPv6 address for 300 ms only, then the first IPv4 address,
    // where the system offers it; a WinHTTP that refuses the option goes on in turn.
    BOOL fastFallback = TRUE;
    ::WinHttpSetOption(session.handle, WINHTTP_OPTION_IPV6_FAST_FALLBACK, &fastFallback,
                       sizeof fastFallback);
    // TLS 1.3 where the system has it; older systems refuse the flag, and keep TLS 1.2.
    DWORD both = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2 | WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3;
    if (!::WinHttpSetOption(session.handle, WINHTTP_OPTION_SECURE_PROTOCOLS, &both, sizeof both)) {
      DWORD tls12 = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2;
      ::WinHttpSetOption(session.handle, WINHTTP_OPTION_SECURE_PROTOCOLS, &tls12, sizeof tls12);
    }
    return true;
  }

  // The schemes of a proxy's challenge, in the rules' terms.
  static unsigned proxySchemes(HINTERNET request) {
    DWORD supported = 0;
    DWORD first = 0;
    DWORD target = 0;
    if (!::WinHttpQueryAuthSchemes(request, &supported, &first, &target) ||
        target != WINHTTP_AUTH_TARGET_PROXY) {
      return 0;
    }
    struct Pair {
      DWORD reported;
      winhttp::Scheme scheme;
    };
    unsigned schemes = 0;
    for (const Pair pair : {Pair{WINHTTP_AUTH_SCHEME_BASIC, winhttp::kBasic},
                            Pair{WINHTTP_AUTH_SCHEME_NTLM, winhttp::kNtlm},
                            Pair{WINHTTP_AUTH_SCHEME_NEGOTIATE, winhttp::kNegotiate},
                            Pair{WINHTTP_AUTH_SCHEME_DIGEST, winhttp::kDigest}}) {
      if ((supported & pair.reported) != 0) {
        schemes |= pair.scheme;
      }
    }
    return schemes;
  }

  // Sets what answers the proxy's challenge, for the proxy alone: the credentials of
  // HTTPS_PROXY, or the user's Windows logon (as Windows programs behind corporate proxies do).
  // For the logon the request's automatic-logon policy is lowered, and TimedSend raises it again
  // the moment the request goes out to the server, so no server ever meets it.
  static bool offer(HINTERNET request, const Proxy& proxy, const winhttp::Decision& decision) {
    const DWORD scheme = decision.scheme == winhttp::kNegotiate ? WINHTTP_AUTH_SCHEME_NEGOTIATE
                         : decision.scheme == winhttp::kNtlm    ? WINHTTP_AUTH_SCHEME_NTLM
                                                                : WINHTTP_AUTH_SCHEME_BASIC;
    if (decision.step == winhttp::Step::OfferLogon) {
      setLogonPolicy(request, true);
      return ::WinHttpSetCredentials(request, WINHTTP_AUTH_TARGET_PROXY, scheme, nullptr, nullptr,
                                     nullptr) != FALSE;
    }
    const std::wstring user = wide(*proxy.user);
    const std::wstring password = wide(proxy.password);
    return ::WinHttpSetCredentials(request, WINHTTP_AUTH_TARGET_PROXY, scheme, user.c_str(),
                                   password.c_str(), nullptr) != FALSE;
  }

  static Outcome readHead(HINTERNET request, ResponseHead& head) {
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

  Outcome bodyFailure(DWORD code) const {
    if (answerBy_ && code == ERROR_WINHTTP_TIMEOUT) {
      return {Failure::NoAnswerInTime};
    }
    if (code == ERROR_WINHTTP_CONNECTION_ERROR) {
      return {Failure::BodyCutShort};
    }
    if (code == ERROR_WINHTTP_INVALID_SERVER_RESPONSE) {
      return {Failure::BadFraming, "a chunk of the body is malformed"};
    }
    return {Failure::Broken, errorText(code)};
  }

  std::optional<TimedSend::Clock::time_point> answerBy_;  // the current request's, if any
  Handle session_;
  Handle connection_;
  Handle request_;
};

}  // namespace

std::unique_ptr<Transport> makePlatformTransport(const FetchSettings&) {
  return std::make_unique<WinHttpTransport>();
}

}  // namespace qvn::http
