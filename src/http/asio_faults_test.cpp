// The Linux transport's faults named from what Beast, Asio and OpenSSL report and the bytes left
// unread, by table. Built where the Asio transport is.
#ifndef _WIN32
#include "http/asio_faults.h"

#include <gtest/gtest.h>

#include <boost/asio/error.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/beast/http/error.hpp>

namespace qvn::http::asio {
namespace {

namespace http = boost::beast::http;
namespace net = boost::asio;

TEST(AsioFaults, AFailedReadIsNamedByWhatWasBeingReadAndWhatWasLeft) {
  const ReadState head{Reading::Head, true, false, ""};
  const ReadState body{Reading::Body, true, false, ""};
  const ReadState chunks{Reading::Body, true, true, "zz\r\n"};
  const ReadState trailers{Reading::Body, true, true, "0\r\nX-A: 1\r\n"};
  struct {
    const char* what;
    ErrorCode ec;
    ReadState state;
    Failure failure;
    const char* detail;
  } const cases[] = {
      {"a body over the cap", http::error::body_limit, body, Failure::BodyTooLarge, ""},
      {"a head over the cap", http::error::header_limit, head, Failure::HeadTooLarge, ""},
      {"trailers over the cap", http::error::header_limit, trailers, Failure::TrailersTooLarge, ""},
      {"a chunk size line too long", http::error::buffer_overflow, chunks, Failure::BadFraming,
       "a chunk size line is too long"},
      {"not HTTP", http::error::bad_version, head, Failure::NotHttp, ""},
      {"a bare line feed in the head", http::error::bad_line_ending,
       ReadState{Reading::Head, true, false, "HTTP/1.1 200 OK\nA: b\r\n\r\n"},
       Failure::BareLineFeed, ""},
      {"a bare line feed in the trailers", http::error::bad_field,
       ReadState{Reading::Body, true, true, "0\r\nX: 1\n\r\n"}, Failure::BareLineFeed, ""},
      {"a blank before a colon", http::error::bad_field,
       ReadState{Reading::Head, true, false, "HTTP/1.1 200 OK\r\nName : v\r\n\r\n"},
       Failure::BlankBeforeColon, ""},
      {"a bad header line", http::error::bad_field, head, Failure::BadHeader, ""},
      {"a bad line inside a chunk", http::error::bad_line_ending, chunks, Failure::BadFraming,
       "a chunk of the body is malformed"},
      {"conflicting lengths", http::error::bad_content_length, head, Failure::BadFraming,
       "conflicting or malformed Content-Length or Transfer-Encoding"},
      {"a bad chunk", http::error::bad_chunk, chunks, Failure::BadFraming,
       "a chunk of the body is malformed"},
      {"closed before any byte", http::error::end_of_stream,
       ReadState{Reading::Head, false, false, ""}, Failure::ClosedBeforeAnswer, ""},
      {"a few bytes that are no status line", http::error::end_of_stream,
       ReadState{Reading::Head, false, false, "ok"}, Failure::NotHttp, ""},
      {"a status line cut short", http::error::end_of_stream,
       ReadState{Reading::Head, false, false, "HTTP/1"}, Failure::BodyCutShort, ""},
      {"a body cut short", http::error::partial_message, body, Failure::BodyCutShort, ""},
      {"TLS ended without close_notify", net::ssl::error::stream_truncated, body,
       Failure::BodyCutShort, ""},
  };
  for (const auto& c : cases) {
    const Outcome outcome = readFailure(c.ec, c.state);
    EXPECT_EQ(outcome.failure, c.failure) << c.what;
    EXPECT_EQ(outcome.detail, c.detail) << c.what;
  }
  // Anything else is a broken connection, in the system's words.
  const ErrorCode reset = net::error::connection_reset;
  const Outcome broken = readFailure(reset, body);
  EXPECT_EQ(broken.failure, Failure::Broken);
  EXPECT_EQ(broken.detail, reset.message());
}

TEST(AsioFaults, AFailedConnectionNamesTheProxyOnlyThroughOne) {
  const ErrorCode refused = net::error::connection_refused;
  const ErrorCode unreachable = net::error::network_unreachable;
  EXPECT_EQ(connectFailure(refused, false).failure, Failure::Connect);
  EXPECT_EQ(connectFailure(refused, true).failure, Failure::ProxyConnectRefused);
  EXPECT_EQ(connectFailure(unreachable, true).failure, Failure::ProxyConnect);
  EXPECT_EQ(connectFailure(unreachable, true).detail, unreachable.message());
  EXPECT_TRUE(closedByPeer(http::error::end_of_stream));
  EXPECT_TRUE(closedByPeer(net::error::connection_reset));
  EXPECT_FALSE(closedByPeer(http::error::bad_field));
}

TEST(AsioFaults, AStatusLineIsPutInTheFormBeastTakes) {
  struct {
    const char* held;
    Failure failure;
    const char* mended;  // empty: no change
  } const cases[] = {
      {"HTTP/1.1 200 OK\r\nA: b\r\n", Failure::None, ""},
      {"HTTP/1.0 200 OK\r\n", Failure::None, ""},
      {"HTTP/1.2 200 OK\r\nA: b\r\n", Failure::None, "HTTP/1.1 200 OK\r\nA: b\r\n"},
      {"HTTP/1.1 200\r\n\r\n", Failure::None, "HTTP/1.1 200 \r\n\r\n"},
      {"HTTP/1.1 200 OK\n", Failure::BareLineFeed, ""},
      {"SSH-2.0\r\n", Failure::None, ""},  // not HTTP/1.x: Beast says so
  };
  for (const auto& c : cases) {
    std::string mended = "stale";
    const Outcome outcome = mendStatusLine(c.held, mended);
    EXPECT_EQ(outcome.failure, c.failure) << c.held;
    EXPECT_EQ(mended, c.mended) << c.held;
  }
}

TEST(AsioFaults, TheBytesLeftSayWhereTheFaultLies) {
  EXPECT_TRUE(atLastChunk("0\r\n", true));
  EXPECT_TRUE(atLastChunk("\r\n000;ext\r\n", true));
  EXPECT_FALSE(atLastChunk("10\r\n", true));
  EXPECT_FALSE(atLastChunk("0\r\n", false));
  EXPECT_TRUE(bareLineFeedPending("A: b\nC: d\r\n\r\n"));
  EXPECT_FALSE(bareLineFeedPending("A: b\r\n\r\nbody\n"));  // past the end of the head
  EXPECT_TRUE(blankBeforeColonPending("HTTP/1.1 200 OK\r\nA\t: b\r\n\r\n"));
  EXPECT_FALSE(blankBeforeColonPending("HTTP/1.1 200 OK\r\nA: b c\r\n\r\n"));
  EXPECT_TRUE(startsLikeStatusLine("HTT"));
  EXPECT_TRUE(startsLikeStatusLine("HTTP/1.1 200"));
  EXPECT_FALSE(startsLikeStatusLine("ok"));
}

}  // namespace
}  // namespace qvn::http::asio
#endif
