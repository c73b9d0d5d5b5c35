#include "http/asio_faults.h"

#include <openssl/err.h>

#include <algorithm>
#include <boost/asio/error.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/beast/http/error.hpp>

namespace qvn::http::asio {

namespace net = boost::asio;
namespace http = boost::beast::http;

bool atLastChunk(std::string_view pending, bool chunked) {
  if (!chunked) {
    return false;
  }
  if (pending.substr(0, 2) == "\r\n") {
    pending.remove_prefix(2);
  }
  const size_t zeros = pending.find_first_not_of('0');
  return zeros > 0 && zeros != std::string_view::npos &&
         (pending[zeros] == '\r' || pending[zeros] == ';' || pending[zeros] == ' ' ||
          pending[zeros] == '\t');
}

bool bareLineFeedPending(std::string_view pending) {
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

bool blankBeforeColonPending(std::string_view pending) {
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

bool startsLikeStatusLine(std::string_view held) {
  constexpr std::string_view start = "HTTP/1.";
  return held.substr(0, start.size()) == start.substr(0, std::min(held.size(), start.size()));
}

Outcome readFailure(const ErrorCode& ec, const ReadState& state) {
  const bool body = state.reading == Reading::Body;
  // In a chunked body, a fault past the last chunk is one of the trailers, a field line.
  const bool fieldLines = !body || atLastChunk(state.pending, state.chunked);
  if (ec == http::error::body_limit) {
    return {Failure::BodyTooLarge};
  }
  if (ec == http::error::header_limit || ec == http::error::buffer_overflow) {
    if (!body) {
      return {Failure::HeadTooLarge};
    }
    return fieldLines ? Outcome{Failure::TrailersTooLarge}
                      : Outcome{Failure::BadFraming, "a chunk size line is too long"};
  }
  if (ec == http::error::bad_version || ec == http::error::bad_status ||
      ec == http::error::bad_reason) {
    return {Failure::NotHttp};
  }
  if ((ec == http::error::bad_line_ending || ec == http::error::bad_field ||
       ec == http::error::bad_value) &&
      fieldLines && bareLineFeedPending(state.pending)) {
    return {Failure::BareLineFeed};
  }
  if (ec == http::error::bad_field && fieldLines && blankBeforeColonPending(state.pending)) {
    return {Failure::BlankBeforeColon};
  }
  if (ec == http::error::bad_field || ec == http::error::bad_value ||
      ec == http::error::bad_obs_fold || ec == http::error::bad_line_ending) {
    return fieldLines ? Outcome{Failure::BadHeader}
                      : Outcome{Failure::BadFraming, "a chunk of the body is malformed"};
  }
  if (ec == http::error::bad_content_length || ec == http::error::bad_transfer_encoding) {
    return {Failure::BadFraming, "conflicting or malformed Content-Length or Transfer-Encoding"};
  }
  if (ec == http::error::bad_chunk || ec == http::error::bad_chunk_extension) {
    return {Failure::BadFraming, "a chunk of the body is malformed"};
  }
  if (!body && !state.gotSome && state.pending.empty()) {
    return {Failure::ClosedBeforeAnswer};
  }
  if (!body && !state.gotSome && !startsLikeStatusLine(state.pending)) {
    return {Failure::NotHttp};  // "ok" and the end of the stream: no answer cut short
  }
  if (ec == http::error::end_of_stream || ec == http::error::partial_message ||
      ec == net::ssl::error::stream_truncated || ec == net::error::eof) {
    return {Failure::BodyCutShort};
  }
  return {Failure::Broken, ec.message()};
}

Outcome connectFailure(const ErrorCode& ec, bool viaProxy) {
  if (!viaProxy) {
    return {Failure::Connect, ec.message()};
  }
  return ec == net::error::connection_refused ? Outcome{Failure::ProxyConnectRefused}
                                              : Outcome{Failure::ProxyConnect, ec.message()};
}

bool closedByPeer(const ErrorCode& ec) {
  return ec == http::error::end_of_stream || ec == net::ssl::error::stream_truncated ||
         ec == net::error::connection_reset;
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

Outcome mendStatusLine(std::string_view held, std::string& mended) {
  mended.clear();
  const size_t end = held.find('\n');
  const auto digit = [&](size_t i) { return i < held.size() && held[i] >= '0' && held[i] <= '9'; };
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
    line = line.substr(0, 12) + " \r\n";  // "HTTP/1.1 200\r\n"
  }
  if (line != held.substr(0, end + 1)) {
    mended = line + std::string(held.substr(end + 1));
  }
  return {};
}

}  // namespace qvn::http::asio
