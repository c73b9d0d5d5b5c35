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

#include "service/fetch.h"
#include "service/proxy.h"

namespace qvn::service {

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

// One GET as the engine has decided it.
struct Hop {
  std::string host;  // a name, or an IP literal without brackets
  bool ipLiteral = false;
  uint16_t port = 443;
  std::string hostHeader;
  std::string target;          // origin form, exactly as it goes on the request line
  std::optional<Proxy> proxy;  // the tunnel to go through, or direct
};

// What a transport can report. The engine words each; a transport adds at most a detail that
// holds no address and no credentials (a system error's text, a certificate check's reason).
enum class Failure {
  None,
  ClientStart,         // the HTTPS client could not be set up
  ProxySetting,        // the proxy variable cannot be used
  Resolve,             // the name of the service or the proxy did not resolve
  Connect,             // no TCP connection
  ConnectTimeout,      // kConnectLimit ran out
  ProxyRefused,        // the proxy answered CONNECT with `status`
  ProxyAuthRequired,   // the proxy answered CONNECT with 407
  ProxyAnswer,         // the proxy's answer to CONNECT is not HTTP
  Handshake,           // the TLS handshake failed
  HandshakeTimeout,    // kHandshakeLimit ran out
  Certificate,         // the certificate is not trusted or names another host
  Send,                // the request could not be written
  ClosedBeforeAnswer,  // the connection closed before any byte of an answer
  NotHttp,             // the answer does not start with an HTTP/1.x status line
  BadStatus,           // a status outside 100 to 599, or an unasked-for 101
  BadHeader,           // a header line that cannot be read
  HeadTooLarge,        // the head is over kMaxHeadBytes
  TooManyInterim,      // over kMaxInterimAnswers 1xx answers
  BadFraming,          // conflicting or malformed Content-Length, Transfer-Encoding, chunks
  TrailersTooLarge,    // trailers over kMaxHeadBytes
  BodyTooLarge,        // the body is over kMaxBodyBytes
  BodyCutShort,        // the connection ended inside the body
  Broken,              // the connection broke while the answer was read
};

struct Outcome {
  Outcome() = default;
  Outcome(Failure f, std::string d = "", int s = 0, bool sent = false)
      : failure(f), detail(std::move(d)), status(s), credentialsSent(sent) {}

  Failure failure = Failure::None;
  std::string detail;            // safe to show; may be empty
  int status = 0;                // ProxyRefused, ProxyAuthRequired, BadStatus
  bool credentialsSent = false;  // ProxyAuthRequired: the proxy refused the ones it was given

  explicit operator bool() const { return failure != Failure::None; }
};

// The head of the final answer, as far as the engine looks at it.
struct ResponseHead {
  int status = 0;
  std::optional<std::string> location;
  std::string contentEncoding;            // every Content-Encoding field, joined with ","
  std::optional<uint64_t> contentLength;  // of the encoded body; unset when chunked or absent
  bool chunked = false;
};

// Abstract so the engine can be tested against scripted answers.
class Transport {
 public:
  virtual ~Transport() = default;
  // Sends the GET of `hop` (the engine's headers: Host, the transport's own User-Agent,
  // Accept-Encoding: gzip) and reads the head of the final answer, interim answers skipped.
  virtual Outcome start(const Hop& hop, ResponseHead& head) = 0;
  // Appends the next bytes of the body, as sent (not decoded), to `piece`; sets `done` at the
  // body's end. The connection may be kept for the next start once the body has been read.
  virtual Outcome readBody(std::string& piece, bool& done) = 0;
  // The answer will not be read further: the connection is not reused.
  virtual void abandon() = 0;
};

// The request settings the engine takes from outside.
struct EngineSettings {
  std::string proxySetting;   // the value of HTTPS_PROXY or https_proxy
  std::string proxyVariable;  // which of the two it came from, for the message
  std::string noProxy;
  std::string tokenFile;  // named when the access token cannot go into an address
};

// fetchBody over `transport`, with every rule above.
class Engine : public Fetcher {
 public:
  Engine(EngineSettings settings, std::unique_ptr<Transport> transport);
  ByteBlocks fetchBody(const std::string& address) override;

 private:
  const std::optional<Proxy>& proxy(const std::string& address);
  ByteBlocks readAnswer(const std::string& address, const ResponseHead& head, bool keep);

  EngineSettings settings_;
  std::unique_ptr<Transport> transport_;
  std::optional<std::optional<Proxy>> proxy_;  // read on first use
};

// The words of a transport's outcome; `proxyVariable` names the setting a proxy came from.
std::string causeOf(const Outcome& outcome, const std::string& proxyVariable);

// Why `address` cannot be sent, as the failure's cause, or nullopt when it can. When the byte
// lies in the query, it came from the access token (or, for the pairing lookup, the pairing
// token): escaped values never hold one.
std::optional<std::string> unsendableAddressCause(std::string_view address,
                                                  const std::string& tokenFile);

}  // namespace qvn::service
