// The transport on POSIX systems: Boost.Asio for sockets and timers, Boost.Beast for HTTP/1.1
// framing, OpenSSL for TLS. It moves one GET and its answer; the engine decides everything else.
// Every phase runs as an asynchronous operation on one io_context under its own deadline, so the
// limits hold whatever the peer does: 30 seconds to open the connection (through a proxy, the
// CONNECT exchange included), then 10 for the TLS handshake, then none while the answer comes.
#include <netdb.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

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
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>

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

// getaddrinfo cannot be interrupted, so a name that takes too long to resolve is left to a helper
// thread that the run no longer waits for. This is the one thread besides the caller's, and the
// choice is consistent with building Asio without threads (BOOST_ASIO_DISABLE_THREADS): Asio's
// own resolver would need its internal thread and locking for the same wait, while this thread
// touches no Asio object, only the state below under its own mutex, and every socket, timer and
// handler stays on the caller's io_context.
struct Resolution {
  std::mutex mutex;
  std::condition_variable done;
  bool finished = false;
  int error = 0;
  std::vector<tcp::endpoint> endpoints;
};

void resolveInto(const std::shared_ptr<Resolution>& state, const std::string& host, uint16_t port,
                 int flags) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = flags;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  const int error = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
  std::vector<tcp::endpoint> endpoints;
  for (addrinfo* a = found; error == 0 && a != nullptr; a = a->ai_next) {
    if (a->ai_family == AF_INET || a->ai_family == AF_INET6) {
      tcp::endpoint endpoint;
      std::memcpy(endpoint.data(), a->ai_addr, a->ai_addrlen);
      endpoints.push_back(endpoint);
    }
  }
  if (found != nullptr) {
    ::freeaddrinfo(found);
  }
  std::lock_guard lock(state->mutex);
  state->error = error;
  state->endpoints = std::move(endpoints);
  state->finished = true;
  state->done.notify_all();
}

// The addresses of `host`, or a failure. An IP literal needs no lookup and no thread.
Outcome resolve(const std::string& host, uint16_t port, Clock::time_point deadline,
                std::vector<tcp::endpoint>& endpoints) {
  auto state = std::make_shared<Resolution>();
  resolveInto(state, host, port, AI_NUMERICHOST | AI_NUMERICSERV);
  if (state->error != 0) {
    state = std::make_shared<Resolution>();
    std::thread([state, host, port] { resolveInto(state, host, port, AI_NUMERICSERV); }).detach();
    std::unique_lock lock(state->mutex);
    if (!state->done.wait_until(lock, deadline, [&] { return state->finished; })) {
      return {Failure::ConnectTimeout};
    }
  }
  if (state->error != 0 || state->endpoints.empty()) {
    return {Failure::ServerResolve,
            state->error != 0 ? ::gai_strerror(state->error) : "no address"};
  }
  endpoints = std::move(state->endpoints);
  return {};
}

// OpenSSL's default hashed directory holds every root as its own file, found by issuer: reading
// it costs one file per handshake, where the bundle costs parsing every root on every run.
bool isHashedDirectory(const std::string& dir) {
  std::error_code error;
  std::filesystem::directory_iterator it(dir, error);
  for (; !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (name.size() >= 10 && name[8] == '.' && name.find_first_not_of("0123456789abcdef") == 8 &&
        name[9] >= '0' && name[9] <= '9') {
      return true;
    }
  }
  return false;
}

bool readableDirectory(const std::string& dir) {
  std::error_code error;
  std::filesystem::directory_iterator it(dir, error);
  return !error;
}

std::string sslReason(const ErrorCode& ec) {
  if (ec.category() == net::error::get_ssl_category()) {
    const char* reason = ERR_reason_error_string(static_cast<unsigned long>(ec.value()));
    if (reason != nullptr) {
      return reason;
    }
  }
  return ec.message();
}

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
  Outcome setUp() {
    if (context_) {
      return {};
    }
    // Each run makes a few requests and ends: OpenSSL's tidying of its tables at exit is work
    // thrown away, and a measurable part of so short a run.
    OPENSSL_init_ssl(OPENSSL_INIT_NO_ATEXIT, nullptr);
    context_.emplace(ssl::context::tls_client);
    SSL_CTX* ctx = context_->native_handle();
    if (ctx == nullptr || SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) != 1) {
      return {Failure::ClientStart};
    }
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    // SSL_CERT_FILE and SSL_CERT_DIR take the place of the system's roots, as in other OpenSSL
    // programs. One that names nothing readable is said at once: later it would only show as a
    // server whose certificate is not trusted.
    if (!caFile_.empty() || !caDir_.empty()) {
      if (!caFile_.empty() && SSL_CTX_load_verify_locations(ctx, caFile_.c_str(), nullptr) != 1) {
        ERR_clear_error();
        context_.reset();
        return {Failure::TrustSetting, "SSL_CERT_FILE"};
      }
      if (!caDir_.empty() && (!readableDirectory(caDir_) ||
                              SSL_CTX_load_verify_locations(ctx, nullptr, caDir_.c_str()) != 1)) {
        ERR_clear_error();
        context_.reset();
        return {Failure::TrustSetting, "SSL_CERT_DIR"};
      }
    } else {
      const char* dir = X509_get_default_cert_dir();
      if (dir != nullptr && isHashedDirectory(dir)) {
        SSL_CTX_load_verify_locations(ctx, nullptr, dir);
      } else {
        SSL_CTX_set_default_verify_paths(ctx);
      }
    }
    ERR_clear_error();
    return {};
  }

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
    if (Outcome resolved = resolve(dialHost, dialPort, connectDeadline, endpoints)) {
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
    if (ec && hop.proxy) {
      return ec == net::error::connection_refused ? Outcome{Failure::ProxyConnectRefused}
                                                  : Outcome{Failure::ProxyConnect, ec.message()};
    }
    if (ec) {
      return {Failure::Connect, ec.message()};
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
            break;  // bytes ahead of the handshake are not the server's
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
    // What the certificate must match is set before a byte of the handshake goes out; a host
    // that cannot be set ends the hop, since a handshake without it would check the chain alone.
    // A name goes to X509_VERIFY_PARAM_set1_host, which never reads it as an address (as
    // SSL_set1_host would): what the engine took for a name is checked as one.
    const bool set = hop.ipLiteral
                         ? X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), hop.host.c_str()) == 1
                         : SSL_set_tlsext_host_name(ssl, hop.tlsName.c_str()) == 1 &&
                               X509_VERIFY_PARAM_set1_host(SSL_get0_param(ssl), hop.tlsName.c_str(),
                                                           hop.tlsName.size()) == 1;
    if (!set) {
      ERR_clear_error();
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
      return {Failure::Handshake, sslReason(ec)};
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
        closedEarly = interim == 0 && reused_ && nothingArrived() &&
                      (ec == beast::http::error::end_of_stream ||
                       ec == ssl::error::stream_truncated || ec == net::error::connection_reset);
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

  // RFC 9110 asks a client to read any HTTP/1.x as the 1.1 it understands, and a status line
  // need not carry a reason phrase; Beast takes neither, so the line is put in the form it takes.
  // A status line that ends in a bare line feed is refused here, in its own words.
  Outcome mendStatusLine() {
    beast::flat_buffer& buffer = connection_->buffer;
    const std::string_view held = connection_->pending();
    const size_t end = held.find('\n');
    const auto digit = [&](size_t i) {
      return i < held.size() && held[i] >= '0' && held[i] <= '9';
    };
    if (end == std::string_view::npos || held.substr(0, 7) != "HTTP/1." || !digit(7)) {
      return {};  // not HTTP/1.x at all: Beast says so
    }
    if (end == 0 || held[end - 1] != '\r') {
      return {Failure::BareLineFeed};
    }
    std::string line(held.substr(0, end + 1));
    if (line[7] > '1') {
      line[7] = '1';
    }
    if (line.size() == 14 && line[8] == ' ' && digit(9) && digit(10) && digit(11)) {
      line.insert(12, " ");  // "HTTP/1.1 200\r\n"
    }
    if (line == held.substr(0, end + 1)) {
      return {};
    }
    const std::string mended = line + std::string(held.substr(end + 1));  // before held goes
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

  // True when the bytes the parser could not take begin with the last chunk ("0", perhaps with
  // extensions): what overflowed are the trailers. Beast reports the last chunk only once the
  // trailers have ended, so the bytes themselves tell.
  bool atLastChunk() const {
    if (!connection_ || !parser_ || !parser_->chunked()) {
      return false;
    }
    std::string_view pending = connection_->pending();
    if (pending.substr(0, 2) == "\r\n") {
      pending.remove_prefix(2);
    }
    const size_t zeros = pending.find_first_not_of('0');
    return zeros > 0 && zeros != std::string_view::npos &&
           (pending[zeros] == '\r' || pending[zeros] == ';' || pending[zeros] == ' ' ||
            pending[zeros] == '\t');
  }

  // Whether the head the parser refused, still in the buffer, ends a line with a lone "\n".
  bool bareLineFeedPending() const {
    const std::string_view pending = connection_->pending();
    for (size_t at = pending.find('\n'); at != std::string_view::npos;
         at = pending.find('\n', at + 1)) {
      if (at == 0 || pending[at - 1] != '\r') {
        return true;
      }
      if (at >= 3 && pending.substr(at - 3, 4) == "\r\n\r\n") {
        return false;  // the end of the head
      }
    }
    return false;
  }

  // Whether a field line of the refused head has a blank or tab between its name and colon.
  bool blankBeforeColonPending() const {
    std::string_view pending = connection_->pending();
    pending = pending.substr(0, pending.find("\r\n\r\n"));
    // The parser may have taken the status line already; if not, it is no field line.
    for (size_t start = pending.substr(0, 5) == "HTTP/" ? pending.find("\r\n") : 0;
         start != std::string_view::npos;) {
      start += pending.substr(start, 2) == "\r\n" ? 2 : 0;
      const size_t end = pending.find("\r\n", start);
      const std::string_view line = pending.substr(start, end - start);
      const size_t colon = line.find(':');
      if (colon != std::string_view::npos && colon > 0 &&
          line.substr(0, colon).find_first_of(" \t") != std::string_view::npos) {
        return true;
      }
      start = end;
    }
    return false;
  }

  // Whether `held` is, or begins with, the start of an HTTP/1.x status line.
  static bool startsLikeStatusLine(std::string_view held) {
    constexpr std::string_view start = "HTTP/1.";
    return held.substr(0, start.size()) == start.substr(0, std::min(held.size(), start.size()));
  }

  // No byte of an answer has come on the connection yet.
  bool nothingArrived() const { return !parser_->got_some() && connection_->buffer.size() == 0; }

  enum class Reading { Head, Body };

  // A failed read of the answer in the engine's terms. Beast names the same faults in the head
  // and in a chunked body; which part was being read tells them apart.
  Outcome readFailure(const ErrorCode& ec, Reading reading) const {
    const bool body = reading == Reading::Body;
    if (ec == beast::http::error::body_limit) {
      return {Failure::BodyTooLarge};
    }
    if (ec == beast::http::error::header_limit || ec == beast::http::error::buffer_overflow) {
      if (!body) {
        return {Failure::HeadTooLarge};
      }
      return atLastChunk() ? Outcome{Failure::TrailersTooLarge}
                           : Outcome{Failure::BadFraming, "a chunk size line is too long"};
    }
    if (ec == beast::http::error::bad_version || ec == beast::http::error::bad_status ||
        ec == beast::http::error::bad_reason) {
      return {Failure::NotHttp};
    }
    if ((ec == beast::http::error::bad_line_ending || ec == beast::http::error::bad_field ||
         ec == beast::http::error::bad_value) &&
        (!body || atLastChunk()) && bareLineFeedPending()) {
      return {Failure::BareLineFeed};
    }
    if (ec == beast::http::error::bad_field && (!body || atLastChunk()) &&
        blankBeforeColonPending()) {
      return {Failure::BlankBeforeColon};
    }
    if (ec == beast::http::error::bad_field || ec == beast::http::error::bad_value ||
        ec == beast::http::error::bad_obs_fold || ec == beast::http::error::bad_line_ending) {
      return !body || atLastChunk()
                 ? Outcome{Failure::BadHeader}
                 : Outcome{Failure::BadFraming, "a chunk of the body is malformed"};
    }
    if (ec == beast::http::error::bad_content_length ||
        ec == beast::http::error::bad_transfer_encoding) {
      return {Failure::BadFraming, "conflicting or malformed Content-Length or Transfer-Encoding"};
    }
    if (ec == beast::http::error::bad_chunk || ec == beast::http::error::bad_chunk_extension) {
      return {Failure::BadFraming, "a chunk of the body is malformed"};
    }
    if (!body && nothingArrived()) {
      return {Failure::ClosedBeforeAnswer};
    }
    if (!body && !parser_->got_some() && !startsLikeStatusLine(connection_->pending())) {
      return {Failure::NotHttp};  // "ok" and the end of the stream: no answer cut short
    }
    if (ec == beast::http::error::end_of_stream || ec == beast::http::error::partial_message ||
        ec == ssl::error::stream_truncated || ec == net::error::eof) {
      return {Failure::BodyCutShort};
    }
    return {Failure::Broken, ec.message()};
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
