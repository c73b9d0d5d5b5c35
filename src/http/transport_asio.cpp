// The transport on POSIX systems: Boost.Asio for sockets and timers, Boost.Beast for HTTP/1.1
// framing, OpenSSL for TLS. It moves one GET and its answer; the engine decides everything else.
// Every phase runs as an asynchronous operation on one io_context under its own deadline, so the
// limits hold whatever the peer does: 30 seconds to open the connection (through a proxy, the
// CONNECT exchange included), then 10 for the TLS handshake, then none while the answer comes,
// unless the caller's wait has an end (a pairing poll's): then every phase, a fresh connection's
// included, ends by that time, and the whole answer must have come by it.
//
// The connection's life (the race between a name's addresses, the tunnel, the handshake, the
// request, the head, the body, whether it may be kept) is here; the jobs that need no socket
// have files of their own: the resolver (asio_resolve.cpp), the TLS context and the certificate's
// name (asio_tls.cpp), and the naming of every fault Beast, Asio and OpenSSL report
// (asio_faults.cpp, tested by table).
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/version.hpp>
#include <optional>

#include "http/asio_faults.h"
#include "http/asio_resolve.h"
#include "http/asio_tls.h"
#include "http/engine.h"
#include "http/race.h"

namespace qvn::http {

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;
using ErrorCode = boost::system::error_code;
using TlsStream = beast::ssl_stream<beast::tcp_stream>;
using asio::Reading;
using asio::ReadState;

struct Connection {
  explicit Connection(net::io_context& ioc, ssl::context& context) : stream(ioc, context) {}
  std::string key;  // proxy, host and port: which hops may reuse it
  TlsStream stream;
  beast::flat_buffer buffer{kMaxHeadBytes};  // its limit is what caps the trailers
  bool reusable = false;

  // The bytes read from the connection that the parser has not taken.
  std::string_view pending() const {
    const auto data = buffer.cdata();
    return {static_cast<const char*>(data.data()), data.size()};
  }
};

class AsioTransport : public Transport {
 public:
  AsioTransport(std::string caFile, std::string caDir)
      : caFile_(std::move(caFile)), caDir_(std::move(caDir)) {}

  Outcome start(const Hop& hop, ResponseHead& head) override {
    if (Outcome setup = setUp()) {
      return setup;
    }
    answerEnd_ = hop.answerBy.value_or(Clock::time_point::max());
    const std::string key =
        (hop.proxy ? hop.proxy->hostPort : "") + "|" + hop.host + "|" + std::to_string(hop.port);
    if (connection_ && (connection_->key != key || !connection_->reusable || !quietSinceAnswer())) {
      connection_.reset();
    }
    if (connection_) {
      // A kept connection that the server has closed meanwhile fails before any byte of an
      // answer; that alone earns one more try on a fresh connection.
      reused_ = true;
      bool closedEarly = false;
      Outcome outcome = exchange(hop, head, closedEarly);
      if (!closedEarly) {
        return outcome;
      }
      connection_.reset();
    }
    reused_ = false;
    if (Outcome opened = open(hop, key)) {
      return opened;  // the engine abandons the connection
    }
    bool closedEarly = false;
    return exchange(hop, head, closedEarly);
  }

  Outcome readBody(std::string& piece, bool& done) override {
    done = false;
    if (!parser_ || !connection_) {
      done = true;
      return {};
    }
    beast::http::response_parser<beast::http::buffer_body>& parser = *parser_;
    if (parser.is_done()) {
      return finishBody(done);
    }
    piece.resize(text::kBlockBytes);
    parser.get().body().data = piece.data();
    parser.get().body().size = piece.size();
    bool late = false;
    ErrorCode ec = runUntil(
        answerEnd_,
        [&](auto handler) {
          beast::http::async_read(connection_->stream, connection_->buffer, parser, handler);
        },
        late);
    piece.resize(piece.size() - parser.get().body().size);
    if (late) {
      return {Failure::NoAnswerInTime};
    }
    if (ec == beast::http::error::need_buffer) {
      ec = {};
    }
    if (ec) {
      return readFailure(ec, Reading::Body);
    }
    if (parser.is_done()) {
      return finishBody(done);
    }
    return {};
  }

  void abandon() override {
    parser_.reset();
    connection_.reset();
  }

 private:
  Outcome setUp() { return context_ ? Outcome{} : asio::makeTlsContext(caFile_, caDir_, context_); }

  // Runs the io_context until the operation started by `begin` completes or `deadline` passes;
  // then the connection is closed, which ends the operation, and its handler runs before return.
  template <class Begin>
  ErrorCode runUntil(Clock::time_point deadline, Begin begin, bool& timedOut) {
    std::optional<ErrorCode> result;
    ioc_.restart();
    begin([&result](ErrorCode ec, auto&&...) { result = ec; });
    while (!result) {
      if (ioc_.run_one_until(deadline) == 0 && !result) {
        if (Clock::now() >= deadline) {
          timedOut = true;
          ErrorCode ignored;
          beast::get_lowest_layer(connection_->stream).socket().close(ignored);
          ioc_.restart();
          ioc_.run();
          return net::error::timed_out;
        }
        ioc_.restart();
      }
    }
    return *result;
  }

  // The end of a phase whose own limit ends at `limit`: the caller's wait, when it ends first.
  Clock::time_point phaseEnd(Clock::time_point limit) const { return std::min(limit, answerEnd_); }
  // A phase that ran out of time: the caller's wait ended first, or the phase's own limit did.
  Outcome ranOut(Clock::time_point limit, Failure own) const {
    return {answerEnd_ < limit ? Failure::NoAnswerInTime : own};
  }

  Outcome open(const Hop& hop, const std::string& key) {
    const Clock::time_point connectLimit = Clock::now() + kConnectLimit;
    const Clock::time_point connectDeadline = phaseEnd(connectLimit);
    connection_ = std::make_unique<Connection>(ioc_, *context_);
    connection_->key = key;
    const std::string& dialHost = hop.proxy ? hop.proxy->host : hop.host;
    const uint16_t dialPort = hop.proxy ? hop.proxy->port : hop.port;
    std::vector<tcp::endpoint> endpoints;
    if (Outcome resolved = asio::resolve(dialHost, dialPort, connectDeadline, endpoints)) {
      if (resolved.failure == Failure::ConnectTimeout) {
        return ranOut(connectLimit, Failure::ConnectTimeout);
      }
      if (hop.proxy && resolved.failure == Failure::ServerResolve) {
        resolved.failure = Failure::ProxyResolve;
      }
      return resolved;
    }
    bool timedOut = false;
    ErrorCode ec = connectFirst(endpoints, connectDeadline, timedOut);
    if (timedOut) {
      return ranOut(connectLimit, Failure::ConnectTimeout);
    }
    if (ec) {
      return asio::connectFailure(ec, hop.proxy.has_value());
    }
    beast::get_lowest_layer(connection_->stream).socket().set_option(tcp::no_delay(true), ec);
    if (hop.proxy) {
      if (Outcome tunnel = openTunnel(hop, connectDeadline)) {
        return tunnel.failure == Failure::ConnectTimeout
                   ? ranOut(connectLimit, Failure::ConnectTimeout)
                   : tunnel;
      }
    }
    return handshake(hop);
  }

  // Happy Eyeballs (RFC 8305), as http/race.h decides it: an address that never answers (a
  // broken IPv6 route, a dead node) costs only its head start before the next is tried, earlier
  // attempts go on, a failed attempt starts the next at once, and the first to connect becomes
  // the connection's socket. A failed attempt's socket is closed as it fails, so only attempts
  // still pending hold one, however many addresses a name has.
  ErrorCode connectFirst(const std::vector<tcp::endpoint>& endpoints, Clock::time_point deadline,
                         bool& timedOut) {
    std::vector<bool> isV6;
    for (const tcp::endpoint& endpoint : endpoints) {
      isV6.push_back(endpoint.address().is_v6());
    }
    const std::vector<size_t> order = raceOrder(isV6);
    ConnectionRace race(order.size());
    std::vector<std::unique_ptr<tcp::socket>> attempts;  // each stays put while it connects
    ErrorCode lastFailure = net::error::host_not_found;
    ioc_.restart();
    while (!race.over() && !timedOut) {
      if (const std::optional<size_t> next = race.due(Clock::now())) {
        attempts.push_back(std::make_unique<tcp::socket>(ioc_));
        attempts.back()->async_connect(endpoints[order[*next]], [&, index = *next](ErrorCode ec) {
          if (!ec) {
            race.connected(index);
          } else if (ec != net::error::operation_aborted) {
            race.failed(index);
            lastFailure = ec;
            ErrorCode ignored;
            attempts[index]->close(ignored);
          }
        });
      } else if (ioc_.run_one_until(std::min(deadline, race.nextDue())) == 0) {
        timedOut = Clock::now() >= deadline;
        ioc_.restart();
      }
    }
    // What was decided stands: an attempt that completes while the rest are drained is closed.
    const std::optional<size_t> won = race.winner();
    for (size_t i = 0; i < attempts.size(); ++i) {
      if (i != won) {
        ErrorCode ignored;
        attempts[i]->close(ignored);
      }
    }
    ioc_.restart();
    ioc_.run();  // the closed attempts' handlers
    if (!won) {
      return timedOut ? ErrorCode(net::error::timed_out) : lastFailure;
    }
    beast::get_lowest_layer(connection_->stream).socket() = std::move(*attempts[*won]);
    return {};
  }

  Outcome openTunnel(const Hop& hop, Clock::time_point deadline) {
    const std::string authority =
        (hop.ipLiteral && hop.host.find(':') != std::string::npos ? "[" + hop.host + "]"
                                                                  : hop.host) +
        ":" + std::to_string(hop.port);
    beast::http::request<beast::http::empty_body> request{beast::http::verb::connect, authority,
                                                          11};
    request.set(beast::http::field::host, authority);
    request.set(beast::http::field::user_agent, BOOST_BEAST_VERSION_STRING);
    if (hop.proxy->user) {
      request.set(beast::http::field::proxy_authorization, "Basic " + basicCredentials(*hop.proxy));
    }
    bool timedOut = false;
    beast::tcp_stream& tcpStream = beast::get_lowest_layer(connection_->stream);
    ErrorCode ec = runUntil(
        deadline, [&](auto handler) { beast::http::async_write(tcpStream, request, handler); },
        timedOut);
    beast::flat_buffer buffer{kMaxHeadBytes};
    // Interim (1xx) answers may come before the one that says whether the tunnel is open.
    for (int interim = 0; !timedOut && !ec && interim <= kMaxInterimAnswers; ++interim) {
      beast::http::response_parser<beast::http::empty_body> answer;
      answer.skip(true);  // an answer to CONNECT has no body, whatever its headers say
      answer.header_limit(kMaxHeadBytes);
      ec = runUntil(
          deadline,
          [&](auto handler) { beast::http::async_read_header(tcpStream, buffer, answer, handler); },
          timedOut);
      if (!timedOut && !ec) {
        const unsigned status = answer.get().result_int();
        if (status >= 100 && status < 200 && status != 101) {
          continue;
        }
        if (status >= 200 && status < 300) {
          if (buffer.size() != 0) {
            // Bytes ahead of the handshake are not the server's: the handshake cannot start,
            // as it fails when the proxy's bytes come later.
            return {Failure::Handshake, "the proxy sent bytes of its own after the tunnel opened"};
          }
          return {};
        }
        Outcome refused{status == 407 ? Failure::ProxyAuthRequired : Failure::ProxyRefused, "",
                        static_cast<int>(status), hop.proxy->user.has_value()};
        return refused;
      }
    }
    if (timedOut) {
      return {Failure::ConnectTimeout};
    }
    return {Failure::ProxyAnswer};
  }

  Outcome handshake(const Hop& hop) {
    SSL* ssl = connection_->stream.native_handle();
    if (!asio::expectPeer(ssl, hop)) {
      return {Failure::CertificateName};
    }
    bool timedOut = false;
    const Clock::time_point limit = Clock::now() + kHandshakeLimit;
    ErrorCode ec = runUntil(
        phaseEnd(limit),
        [&](auto handler) {
          connection_->stream.async_handshake(ssl::stream_base::client, handler);
        },
        timedOut);
    if (timedOut) {
      return ranOut(limit, Failure::HandshakeTimeout);
    }
    if (ec) {
      const long verify = SSL_get_verify_result(ssl);
      ERR_clear_error();
      if (verify != X509_V_OK) {
        return {Failure::Certificate, X509_verify_cert_error_string(verify)};
      }
      return {Failure::Handshake, asio::sslReason(ec)};
    }
    return {};
  }

  // Sends the request and reads the final answer's head.
  Outcome exchange(const Hop& hop, ResponseHead& head, bool& closedEarly) {
    if (Outcome sent = sendRequest(hop, closedEarly)) {
      return sent;
    }
    if (Outcome read = readFinalHead(closedEarly)) {
      return read;
    }
    head = headOf(*parser_);
    return {};
  }

  Outcome sendRequest(const Hop& hop, bool& closedEarly) {
    beast::http::request<beast::http::empty_body> request{beast::http::verb::get, hop.target, 11};
    request.set(beast::http::field::host, hop.hostHeader);
    request.set(beast::http::field::user_agent, BOOST_BEAST_VERSION_STRING);
    request.set(beast::http::field::accept_encoding, "gzip");
    bool late = false;
    ErrorCode ec = runUntil(
        answerEnd_,
        [&](auto handler) { beast::http::async_write(connection_->stream, request, handler); },
        late);
    if (late) {
      return {Failure::NoAnswerInTime};
    }
    if (ec) {
      closedEarly = reused_;
      return {Failure::Send, ec.message()};
    }
    connection_->reusable = false;
    return {};
  }

  // Reads heads into parser_ until one is not an interim answer's.
  Outcome readFinalHead(bool& closedEarly) {
    for (int interim = 0;; ++interim) {
      parser_.emplace();
      parser_->header_limit(kMaxHeadBytes);
      parser_->body_limit(kMaxBodyBytes);
      bool late = false;
      ErrorCode ec = readStatusLine(late);
      if (!ec && !late) {
        if (Outcome fault = mendStatusLine()) {
          return fault;
        }
        ec = runUntil(
            answerEnd_,
            [&](auto handler) {
              beast::http::async_read_header(connection_->stream, connection_->buffer, *parser_,
                                             handler);
            },
            late);
      }
      if (late) {
        return {Failure::NoAnswerInTime};
      }
      if (ec) {
        closedEarly = interim == 0 && reused_ && nothingArrived() && asio::closedByPeer(ec);
        return readFailure(ec, Reading::Head);
      }
      // Interim answers are skipped; every other status goes up for the engine to judge.
      const unsigned status = parser_->get().result_int();
      if (status >= 200 || status == 101 || status < 100) {
        return {};
      }
      if (interim == kMaxInterimAnswers) {
        return {Failure::TooManyInterim};
      }
    }
  }

  // The head as the engine looks at it.
  static ResponseHead headOf(const beast::http::response_parser<beast::http::buffer_body>& parser) {
    const auto& fields = parser.get();
    ResponseHead head;
    head.status = static_cast<int>(fields.result_int());
    if (auto found = fields.find(beast::http::field::location); found != fields.end()) {
      head.location = std::string(found->value());
    }
    for (auto range = fields.equal_range(beast::http::field::content_encoding);
         range.first != range.second; ++range.first) {
      appendFieldValue(head.contentEncoding, range.first->value());
    }
    for (auto range = fields.equal_range(beast::http::field::transfer_encoding);
         range.first != range.second; ++range.first) {
      appendFieldValue(head.transferEncoding, range.first->value());
    }
    if (boost::optional<std::uint64_t> length = parser.content_length(); length) {
      head.contentLength = *length;
    }
    return head;
  }

  // Reads until the buffer holds the first line of an answer, or as much as a head may be. When
  // the caller's wait ends first, sets `late`, and the connection ends with it.
  ErrorCode readStatusLine(bool& late) {
    beast::flat_buffer& buffer = connection_->buffer;
    for (;;) {
      const std::string_view held = connection_->pending();
      if (held.find('\n') != std::string_view::npos || held.size() >= kMaxHeadBytes) {
        return {};
      }
      size_t got = 0;
      ErrorCode ec = runUntil(
          answerEnd_,
          [&](auto handler) {
            connection_->stream.async_read_some(
                buffer.prepare(std::min<size_t>(4096, buffer.max_size() - buffer.size())),
                [&got, handler](ErrorCode e, size_t n) mutable {
                  got = n;
                  handler(e);
                });
          },
          late);
      buffer.commit(got);
      if (ec) {
        return ec;
      }
    }
  }

  // The status line in the buffer put in the form Beast takes (asio::mendStatusLine).
  Outcome mendStatusLine() {
    beast::flat_buffer& buffer = connection_->buffer;
    std::string mended;
    if (Outcome fault = asio::mendStatusLine(connection_->pending(), mended);
        fault || mended.empty()) {
      return fault;
    }
    buffer.consume(buffer.size());
    if (mended.size() > buffer.max_size()) {
      return {Failure::HeadTooLarge};
    }
    net::buffer_copy(buffer.prepare(mended.size()), net::buffer(mended));
    buffer.commit(mended.size());
    return {};
  }

  // A kept connection may carry the next request only when nothing at all came after the
  // answer: a stray byte, or an answer sent ahead of its request, would be read as the next
  // request's answer. Such bytes may wait anywhere between the socket and the parser: in Beast's
  // buffer, in OpenSSL's (decrypted or not), in the read side of Asio's BIO pair, in what Asio's
  // TLS engine has read from the socket but not yet handed on, or in the socket.
  bool quietSinceAnswer() {
    SSL* ssl = connection_->stream.native_handle();
    if (connection_->buffer.size() != 0 || SSL_has_pending(ssl) == 1 ||
        BIO_ctrl_pending(SSL_get_rbio(ssl)) != 0) {
      return false;
    }
    // The last two show only to a read; one that finds nothing and would wait is cancelled at
    // once, which leaves the TLS session as it was.
    char byte = 0;
    std::optional<ErrorCode> result;
    ioc_.restart();
    connection_->stream.async_read_some(net::buffer(&byte, 1),
                                        [&result](ErrorCode ec, size_t) { result = ec; });
    ioc_.poll();
    if (result) {
      return false;  // a byte, the end of the stream, or a fault: no connection to reuse
    }
    ErrorCode ignored;
    beast::get_lowest_layer(connection_->stream).socket().cancel(ignored);
    ioc_.restart();
    ioc_.run();
    return result == net::error::operation_aborted;
  }

  Outcome finishBody(bool& done) {
    done = true;
    connection_->reusable = parser_->keep_alive();
    parser_.reset();
    if (!connection_->reusable) {
      connection_.reset();
    }
    return {};
  }

  // No byte of an answer has come on the connection yet.
  bool nothingArrived() const { return !parser_->got_some() && connection_->buffer.size() == 0; }

  // A failed read of the answer, named from what the parser and the buffer hold.
  Outcome readFailure(const ErrorCode& ec, Reading reading) const {
    return asio::readFailure(
        ec, ReadState{reading, parser_->got_some(), parser_->chunked(), connection_->pending()});
  }

  net::io_context ioc_{1};
  std::optional<ssl::context> context_;  // made by the first request: OpenSSL starts there
  std::string caFile_;
  std::string caDir_;
  std::unique_ptr<Connection> connection_;
  std::optional<beast::http::response_parser<beast::http::buffer_body>> parser_;
  bool reused_ = false;  // the current request went out on a kept connection
  // When the caller's wait for the current request's whole answer ends: its answerBy, or never.
  Clock::time_point answerEnd_ = Clock::time_point::max();
};

}  // namespace

std::unique_ptr<Transport> makePlatformTransport(const FetchSettings& settings) {
  return std::make_unique<AsioTransport>(settings.caFile, settings.caDir);
}

}  // namespace qvn::http
