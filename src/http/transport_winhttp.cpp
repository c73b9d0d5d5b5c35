// The transport on Windows: WinHTTP, the platform's own HTTPS stack, so certificates are checked
// by the system against Windows' trusted roots and the host name. WinHTTP only moves the bytes:
// its redirects and its decompression are off, and the engine decides both, as it does on every
// platform. The proxy of each hop is the engine's choice too, handed to WinHTTP per request.
// This file holds the order of one request; its pieces are in winhttp_parts.h.
#include <algorithm>
#include <chrono>
#include <optional>

#include "http/engine.h"
#include "http/winhttp_faults.h"
#include "http/winhttp_parts.h"
#include "platform/windows_text.h"

namespace qvn::http {

namespace winhttp {

// The numbers winhttp_faults.h names, as winhttp.h has them.
static_assert(error::kTimeout == ERROR_WINHTTP_TIMEOUT);
static_assert(error::kNameNotResolved == ERROR_WINHTTP_NAME_NOT_RESOLVED);
static_assert(error::kLoginFailure == ERROR_WINHTTP_LOGIN_FAILURE);
static_assert(error::kOperationCancelled == ERROR_WINHTTP_OPERATION_CANCELLED);
static_assert(error::kCannotConnect == ERROR_WINHTTP_CANNOT_CONNECT);
static_assert(error::kConnectionError == ERROR_WINHTTP_CONNECTION_ERROR);
static_assert(error::kResendRequest == ERROR_WINHTTP_RESEND_REQUEST);
static_assert(error::kSecureCertDateInvalid == ERROR_WINHTTP_SECURE_CERT_DATE_INVALID);
static_assert(error::kSecureCertCnInvalid == ERROR_WINHTTP_SECURE_CERT_CN_INVALID);
static_assert(error::kClientAuthCertNeeded == ERROR_WINHTTP_CLIENT_AUTH_CERT_NEEDED);
static_assert(error::kSecureInvalidCa == ERROR_WINHTTP_SECURE_INVALID_CA);
static_assert(error::kSecureCertRevFailed == ERROR_WINHTTP_SECURE_CERT_REV_FAILED);
static_assert(error::kInvalidServerResponse == ERROR_WINHTTP_INVALID_SERVER_RESPONSE);
static_assert(error::kSecureChannelError == ERROR_WINHTTP_SECURE_CHANNEL_ERROR);
static_assert(error::kSecureInvalidCert == ERROR_WINHTTP_SECURE_INVALID_CERT);
static_assert(error::kSecureCertRevoked == ERROR_WINHTTP_SECURE_CERT_REVOKED);
static_assert(error::kSecureFailure == ERROR_WINHTTP_SECURE_FAILURE);
static_assert(error::kSecureCertWrongUsage == ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE);
static_assert(error::kHeaderSizeOverflow == ERROR_WINHTTP_HEADER_SIZE_OVERFLOW);
static_assert(error::kClientAuthCertNeededProxy == ERROR_WINHTTP_CLIENT_AUTH_CERT_NEEDED_PROXY);
static_assert(flag::kCertRevFailed == WINHTTP_CALLBACK_STATUS_FLAG_CERT_REV_FAILED);
static_assert(flag::kInvalidCert == WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CERT);
static_assert(flag::kCertRevoked == WINHTTP_CALLBACK_STATUS_FLAG_CERT_REVOKED);
static_assert(flag::kInvalidCa == WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA);
static_assert(flag::kCertCnInvalid == WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID);
static_assert(flag::kCertDateInvalid == WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID);
static_assert(flag::kCertWrongUsage == WINHTTP_CALLBACK_STATUS_FLAG_CERT_WRONG_USAGE);
static_assert(flag::kSecurityChannelError == WINHTTP_CALLBACK_STATUS_FLAG_SECURITY_CHANNEL_ERROR);

namespace {

// Each request has a WinHTTP session of its own (winhttp_session.cpp) and a connection of its
// own: keep-alive is off, but for a proxy's NTLM or Negotiate logon, which runs on a request
// opened again with it.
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
    if (!openSession(session_, hop.proxy ? hop.proxy->hostPort : "")) {
      return {Failure::ClientStart, systemText(::GetLastError())};
    }
    // A name goes without its one trailing dot, as on Linux (RFC 6066: "a.example." is
    // "a.example"): WinHTTP checks the certificate against the name it connects to.
    const std::string& name = hop.ipLiteral ? hop.host : hop.tlsName;
    connection_.reset(
        ::WinHttpConnect(session_.handle, platform::utf8ToWide(name).c_str(), hop.port, 0));
    if (!connection_) {
      return {Failure::ClientStart, systemText(::GetLastError())};
    }
    request_.reset(openRequest(connection_.handle, hop, Purpose::Ask));
    if (!request_) {
      return {Failure::ClientStart, systemText(::GetLastError())};
    }
    answerBy_ = hop.answerBy;
    if (Outcome sent = send(hop)) {
      // qvn goes direct unless HTTPS_PROXY says otherwise; a user whose proxy is set in Windows
      // alone is told how to use it.
      sent.systemProxyUnused = systemProxyCouldReach(hop, sent.failure) && systemProxySet();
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
      return failure(::GetLastError(), Stage::Body);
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
      return failure(::GetLastError(), Stage::Body);
    }
    piece.resize(read);
    return {};
  }

  void abandon() override { endRequest(); }

 private:
  static std::string systemText(DWORD code) {
    return platform::systemErrorText(code, L"winhttp.dll");
  }

  // The request, its connection and its session closed, children first: whatever connection
  // WinHTTP kept for them goes with the session.
  void endRequest() {
    request_.reset();
    connection_.reset();
    session_.reset();
  }

  // A helper thread still holds the request, and so its parents: they are left to the end of
  // the run, which is near.
  void giveUpHandles() {
    request_.release();
    connection_.release();
    session_.release();
  }

  // With the caller's end of waiting, the next wait for the answer (its head, or the next read
  // of its body) may last only what is left of it; false once nothing is left. Each read of the
  // body is one wait, held by the receive limit; the head is many, and is held by qvn's own wait
  // as well (timedReceive).
  bool withinAnswerBy() {
    if (!answerBy_) {
      return true;
    }
    DWORD ms = millisecondsLeft(*answerBy_, AnswerClock::now());
    if (ms == 0) {
      return false;
    }
    ::WinHttpSetOption(request_.handle, WINHTTP_OPTION_RECEIVE_TIMEOUT, &ms, sizeof ms);
    ::WinHttpSetOption(request_.handle, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &ms, sizeof ms);
    return true;
  }

  Outcome failure(DWORD code, Stage stage, DWORD secureFlags = 0) const {
    ErrorContext context;
    context.stage = stage;
    context.viaProxy = proxied_;
    context.ipLiteral = ipLiteral_;
    context.notYetValid = stage != Stage::Body && notYetValid(request_.handle);
    context.secureFlags = secureFlags;
    context.answerBy = answerBy_.has_value();
    context.credentialsSent = credentialsSent_;
    context.systemText = systemText(code);
    return failureOf(code, context);
  }

  // Sends the request until an answer comes through the tunnel, answering a proxy's challenge
  // once on a request opened again for it, and sending again where WinHTTP asks; the head is
  // then ready to read.
  Outcome send(const Hop& hop) {
    proxied_ = hop.proxy.has_value();
    ipLiteral_ = hop.ipLiteral;
    // Credentials are set only once the proxy has asked for them: WinHTTP would otherwise offer
    // them to any 407, the server's inside the tunnel too.
    credentialsSent_ = false;
    bool offered = false;  // on the request now open
    Purpose purpose = Purpose::Ask;
    int resends = 0;
    for (;;) {
      HINTERNET request = request_.handle;
      const CallResult sent = timedSend(request, proxied_, hop.answerBy);
      if (sent.ending == CallResult::Ending::TimedOut) {
        giveUpHandles();
        return {sent.timedOut};
      }
      DWORD error = sent.ending == CallResult::Ending::Failed ? sent.error : 0;
      Stage stage = Stage::Send;
      if (error == 0) {
        stage = Stage::Receive;
        if (hop.answerBy) {
          if (!withinAnswerBy()) {
            return {Failure::NoAnswerInTime};
          }
          const CallResult received = timedReceive(request, *hop.answerBy);
          if (received.ending == CallResult::Ending::TimedOut) {
            giveUpHandles();
            return {Failure::NoAnswerInTime};
          }
          error = received.error;
        } else if (!::WinHttpReceiveResponse(request, nullptr)) {
          error = ::GetLastError();
        }
      }
      if (error == error::kResendRequest && sendAgain(resends)) {
        ++resends;
        continue;
      }
      if (error != 0) {
        return failure(error, stage, sent.secureFlags);
      }
      // Without the server's certificate the answer is the proxy's, to CONNECT: the tunnel was
      // not opened. A 401 or 407 from the server through the tunnel is an answer like any other.
      Reported reported;
      reported.viaProxy = proxied_;
      reported.status = static_cast<int>(statusOf(request));
      reported.serverCertificate = cameThroughTunnel(request);
      reported.offeredBefore = offered;
      reported.keepAlive = purpose == Purpose::AnswerKeepingAlive;
      reported.answering = purpose != Purpose::Ask;
      reported.proxyCredentials = hop.proxy && hop.proxy->user.has_value();
      reported.proxySchemes =
          reported.viaProxy && !reported.serverCertificate ? proxySchemes(request) : 0;
      const Decision decision = afterAnswer(reported);
      switch (decision.step) {
        case Step::Answer:
          return {};
        case Step::ProxyRefused:
          return {Failure::ProxyRefused, "", reported.status};
        case Step::ProxyAuthRequired:
          return {Failure::ProxyAuthRequired, "", 407, credentialsSent_};
        case Step::ReopenToAnswer:
          // The proxy's challenge comes again on the new request, which answers it.
          purpose = decision.keepAlive ? Purpose::AnswerKeepingAlive : Purpose::Answer;
          request_.reset(openRequest(connection_.handle, hop, purpose));
          if (!request_) {
            return {Failure::ClientStart, systemText(::GetLastError())};
          }
          offered = false;
          break;
        case Step::OfferCredentials:
        case Step::OfferLogon:
          if (!offer(request, *hop.proxy, decision)) {
            return {Failure::ProxyAuthRequired, "", 407, credentialsSent_};
          }
          offered = true;
          credentialsSent_ = decision.step == Step::OfferCredentials;
          break;
      }
    }
  }

  std::optional<AnswerClock::time_point> answerBy_;  // the current request's, if any
  bool proxied_ = false;
  bool ipLiteral_ = false;
  bool credentialsSent_ = false;
  Handle session_;
  Handle connection_;
  Handle request_;
};

}  // namespace
}  // namespace winhttp

std::unique_ptr<Transport> makePlatformTransport(const FetchSettings&) {
  return std::make_unique<winhttp::WinHttpTransport>();
}

}  // namespace qvn::http
