// The Linux transport's faults in the engine's terms: what Beast, Asio and OpenSSL report when a
// connection, a handshake or the reading of an answer fails, named as plain functions of what
// they reported and of the bytes that were left unread, so the naming is tested by table, without
// a socket (asio_faults_test.cpp), as winhttp_rules.h does for Windows.
#pragma once

#include <boost/system/error_code.hpp>
#include <string>
#include <string_view>

#include "http/engine.h"

namespace qvn::http::asio {

using ErrorCode = boost::system::error_code;

enum class Reading { Head, Body };

// What the reader held when a read of the answer failed.
struct ReadState {
  Reading reading = Reading::Head;
  bool gotSome = false;  // the parser had taken part of an answer
  bool chunked = false;  // the body is chunked
  // The bytes read from the connection that the parser had not taken.
  std::string_view pending;
};

// A failed read of the answer. Beast names the same faults in the head and in a chunked body;
// which part was being read, and the bytes it could not take, tell them apart.
Outcome readFailure(const ErrorCode& ec, const ReadState& state);

// A connection that failed, to the server or (`viaProxy`) to the proxy.
Outcome connectFailure(const ErrorCode& ec, bool viaProxy);

// Whether a read that failed before any byte of an answer came is the end of a connection the
// server had closed (a kept one, which earns one more try on a fresh connection).
bool closedByPeer(const ErrorCode& ec);

// OpenSSL's own words for a TLS fault, or the error's message.
std::string sslReason(const ErrorCode& ec);

// RFC 9110 asks a client to read any HTTP/1.x as the 1.1 it understands, and a status line need
// not carry a reason phrase; Beast takes neither. `held` begins with a whole first line; `mended`
// is set to the bytes in the form Beast takes, or left empty when they need no change. A status
// line that ends in a bare line feed is refused, in its own words.
Outcome mendStatusLine(std::string_view held, std::string& mended);

// Whether the pending bytes of a chunked body begin with the last chunk ("0", perhaps with
// extensions): what overflowed are the trailers. Beast reports the last chunk only once the
// trailers have ended, so the bytes themselves tell.
bool atLastChunk(std::string_view pending, bool chunked);
// Whether the refused head in `pending` ends a line with a lone "\n".
bool bareLineFeedPending(std::string_view pending);
// Whether a field line of the refused head has a blank or tab between its name and colon.
bool blankBeforeColonPending(std::string_view pending);
// Whether `held` is, or begins with, the start of an HTTP/1.x status line.
bool startsLikeStatusLine(std::string_view held);

}  // namespace qvn::http::asio
