// The request engine: every rule of one request that does not depend on the platform. It checks
// the address before anything is sent, picks the proxy, follows redirects, holds the caps on the
// answer, decodes gzip and words every failure. Below it sits a thin transport per platform
// (transport_asio.cpp: Boost.Beast and Asio over OpenSSL; transport_winhttp.cpp: WinHTTP) that
// only moves one GET and its answer, so both platforms meet a hostile answer with one outcome.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "http/address.h"
#include "http/fetch.h"
#include "http/proxy.h"

namespace qvn::http {

// The first request and up to nine redirect hops.
inline constexpr int kMaxRequests = 10;
// From the start of a hop until the connection to the service is open: name resolution, TCP and,
// through a proxy, the CONNECT exchange.
inline constexpr std::chrono::seconds kConnectLimit{30};
// The TLS handshake alone, once the connection is open.
inline constexpr std::chrono::seconds kHandshakeLimit{10};
// A response head, and separately a chunked body's trailers, of more than this fail the request.
inline constexpr size_t kMaxHeadBytes = size_t{64} << 10;
// Interim (1xx) answers skipped before the final one.
inline constexpr int kMaxInterimAnswers = 16;

using AnswerClock = std::chrono::steady_clock;

// One GET as the engine has decided it: where, what, and through which proxy.
struct Hop : RequestTarget {
  std::optional<Proxy> proxy;  // the tunnel to go through, or direct
  // HTTPS_PROXY names a proxy, and NO_PROXY sends this host past it, direct.
  bool proxyBypassed = false;
  // When set, the whole answer must have come by then (its head and its body, however they
  // trickle), or the hop ends with NoAnswerInTime. A fresh connection and its handshake keep
  // their own limits, and end at this time too when it comes first.
  std::optional<AnswerClock::time_point> answerBy;
};

// What a transport can report. The engine words each; a transport adds at most a detail that
// holds no address and no credentials (a system error's text, a certificate check's reason).
enum class Failure {
  None,
  ClientStart,          // the HTTPS client could not be set up
  ProxySetting,         // the proxy variable cannot be used
  TrustSetting,         // SSL_CERT_FILE or SSL_CERT_DIR (`detail`) names nothing readable
  ServerResolve,        // the name of the server, reached directly, did not resolve
  Connect,              // no TCP connection to the service
  ProxyResolve,         // the name of the proxy did not resolve
  ProxyConnect,         // no TCP connection to the proxy
  ProxyConnectRefused,  // the proxy refused the TCP connection
  ConnectTimeout,       // kConnectLimit ran out
  ProxyRefused,         // the proxy answered CONNECT with `status`
  ProxyAuthRequired,    // the proxy answered CONNECT with 407
  ProxyAnswer,          // the proxy's answer to CONNECT is not HTTP
  Handshake,            // the TLS handshake failed
  HandshakeTimeout,     // kHandshakeLimit ran out
  // Both limits together ran out through a proxy, where the transport cannot tell the tunnel's
  // end from the handshake's (WinHTTP)
  TunnelAndHandshakeTimeout,
  // Both limits together ran out on a direct hop, where the transport cannot tell the TCP
  // connection's end from the handshake's (WinHTTP)
  ConnectAndHandshakeTimeout,
  Certificate,         // the certificate is not trusted or names another host
  CertificateName,     // the host the certificate must name could not be set, so nothing was sent
  Send,                // the request could not be written
  ClosedBeforeAnswer,  // the connection closed before any byte of an answer
  NotHttp,             // the answer does not start with an HTTP/1.x status line
  BadStatus,           // a status outside 100 to 599, or an unasked-for 101
  InterimStatus,       // an interim (1xx) status handed up as the final answer's
  BadHeader,           // a header line that cannot be read
  BareLineFeed,        // a line of the head ends in a line feed without its carriage return
  BlankBeforeColon,    // a header line has white space between its name and its colon
  HeadTooLarge,        // the head is over kMaxHeadBytes
  TooManyInterim,      // over kMaxInterimAnswers 1xx answers
  BadFraming,          // conflicting or malformed Content-Length, Transfer-Encoding, chunks
  TrailersTooLarge,    // trailers over kMaxHeadBytes
  BodyTooLarge,        // the body is over kMaxBodyBytes
  BodyCutShort,        // the connection ended inside the body
  Broken,              // the connection broke while the answer was read
  NoAnswerInTime,      // the answer was not whole by the hop's `answerBy`
};

// The sentence added to a failed direct connection while the system names a proxy for the user.
inline constexpr const char* kSystemProxyHint =
    ". Windows has a proxy set for your user, which qvn does not read: to go through it, set "
    "HTTPS_PROXY to its address (http://host:port)";

struct Outcome {
  Outcome() = default;
  Outcome(Failure f, std::string d = "", int s = 0, bool sent = false)
      : failure(f), detail(std::move(d)), status(s), credentialsSent(sent) {}

  Failure failure = Failure::None;
  std::string detail;            // safe to show; may be empty
  int status = 0;                // ProxyRefused, ProxyAuthRequired, BadStatus
  bool credentialsSent = false;  // ProxyAuthRequired: the proxy refused the ones it was given
  // A direct connection failed while the system names a proxy for the user (Windows' own
  // settings), which qvn does not read: the words say how to use it.
  bool systemProxyUnused = false;

  explicit operator bool() const { return failure != Failure::None; }
};

// Adds one more value of a field that an answer repeats, as ResponseHead holds them: "a,b".
inline void appendFieldValue(std::string& joined, std::string_view value) {
  if (!joined.empty()) {
    joined += ',';
  }
  joined += value;
}

// The head of the final answer, as far as the engine looks at it.
struct ResponseHead {
  int status = 0;
  std::optional<std::string> location;
  std::string contentEncoding;            // every Content-Encoding field, joined with ","
  std::string transferEncoding;           // every Transfer-Encoding field, joined with ","
  std::optional<uint64_t> contentLength;  // of the encoded body; unset when chunked or absent
};

// Abstract so the engine can be tested against scripted answers.
class Transport {
 public:
  virtual ~Transport() = default;
  // Sends the GET of `hop` (the engine's headers: Host, the transport's own User-Agent,
  // Accept-Encoding: gzip) and reads the head of the final answer, interim answers skipped.
  virtual Outcome start(const Hop& hop, ResponseHead& head) = 0;
  // Appends the next bytes of the body, as sent (not decoded), to `piece`, which the caller
  // passes empty, and sets `done` at the body's end (when no more bytes may come with it). On
  // failure returns the outcome, and `piece` holds nothing to use. The connection may be kept
  // for the next start once the body has been read.
  virtual Outcome readBody(std::string& piece, bool& done) = 0;
  // The answer will not be read further: the connection is not reused.
  virtual void abandon() = 0;
};

// fetchBody over `transport`, with every rule above. Of `settings` it uses the proxy and
// NO_PROXY; the certificate settings are the transport's.
class Engine : public Fetcher {
 public:
  Engine(const FetchSettings& settings, std::unique_ptr<Transport> transport);
  text::ByteBlocks fetchBody(const std::string& address) override;
  std::optional<text::ByteBlocks> fetchBodyAnsweredBy(const std::string& address,
                                                      AnswerClock::time_point answerBy) override;
  int lastStatus() const override { return lastStatus_; }

 private:
  // fetchBody, or with `answerBy` fetchBodyAnsweredBy.
  std::optional<text::ByteBlocks> fetch(const std::string& address,
                                        std::optional<AnswerClock::time_point> answerBy);
  enum class Body { Keep, Discard };
  // Reads the body of the answer that `head` began into `body` (Keep), or reads it off
  // (Discard). On success returns nullopt; on failure gives the connection up and returns the
  // cause, and sets `late` when the failure is an answer not whole by the hop's answerBy.
  std::optional<std::string> readAnswer(const ResponseHead& head, Body use, text::ByteBlocks& body,
                                        bool& late);
  std::string causeOf(const Outcome& outcome) const;
  std::string proxyName() const;

  std::string proxyVariable_;
  std::string noProxy_;
  bool proxyUsable_ = true;     // false: the setting does not parse, and every request fails
  std::optional<Proxy> proxy_;  // unset: direct
  std::unique_ptr<Transport> transport_;
  int lastStatus_ = 0;
};

// The platform's transport: transport_asio.cpp on POSIX systems, transport_winhttp.cpp on
// Windows. Nothing is set up until the first request, so a run that sends none pays nothing.
std::unique_ptr<Transport> makePlatformTransport(const FetchSettings& settings);

}  // namespace qvn::http
