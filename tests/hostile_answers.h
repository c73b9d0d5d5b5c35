// Answers a hostile or broken server might send, byte for byte, and what qvn must make of each.
// The Linux program and qvn.exe under Wine run the same table, so both platforms meet each case
// with the same outcome.
#pragma once

#include <string>
#include <vector>

#include "server.h"

namespace qvn::testing {

struct HostileAnswer {
  const char* name;
  sim::Response response;
  bool succeeds;
  std::string body;   // printed when it succeeds
  std::string cause;  // part of the failure's words on Linux
  // Wine's WinHTTP (not Windows') parses these itself and hands qvn.exe no sign of the fault, or
  // a fault where there is none (it mends a bare line feed and a blank before a colon, and
  // refuses a status line without a reason): under Wine only a clean ending is asked of them.
  bool wineDiffers = false;
};

inline std::string head(const std::string& fields) {
  return "HTTP/1.1 200 OK\r\n" + fields + "\r\n";
}

inline std::vector<HostileAnswer> hostileAnswers() {
  const std::string member = sim::gzip("hello, world");
  const std::string gzipped = "Content-Encoding: gzip\r\n";
  auto sized = [](const std::string& body) {
    return "Content-Length: " + std::to_string(body.size()) + "\r\n";
  };
  std::string trailers = head("Transfer-Encoding: chunked\r\n") + "5\r\nhello\r\n0\r\n";
  while (trailers.size() < (size_t{1} << 20)) {
    trailers += "X-Trailer: " + std::string(100, 't') + "\r\n";
  }
  std::string interims;
  for (int i = 0; i < 1000; ++i) {
    interims += "HTTP/1.1 100 Continue\r\n\r\n";
  }
  const std::string cut = member.substr(0, member.size() / 2);
  const std::string noTrailer = member.substr(0, member.size() - 8);
  const std::string twoMembers = sim::gzip("hello, ") + sim::gzip("world");
  // Small on the wire, one byte over the cap once decoded: the engine's cap, not the length's.
  static const std::string overCap = sim::gzip(std::string((size_t{64} << 20) + 1, 'z'));
  return {
      {"a body cut short before its Content-Length",
       sim::rawAnswer(head("Content-Length: 1000\r\n") + std::string(10, 'x')), false, "",
       "the connection closed before the whole answer arrived"},
      // Wine's WinHTTP ends a chunked body at the close wherever it falls, with no error, and
      // hands up no chunk framing, so qvn.exe cannot tell these two from whole bodies. Where a
      // WinHTTP reports the cut (a connection error), qvn.exe words it as qvn does.
      {"a chunked body cut short before its last chunk",
       sim::rawAnswer(head("Transfer-Encoding: chunked\r\n") + "5\r\nhello\r\n"), false, "",
       "the connection closed before the whole answer arrived", true},
      {"a chunked body cut short inside a chunk",
       sim::rawAnswer(head("Transfer-Encoding: chunked\r\n") + "a\r\nhello"), false, "",
       "the connection closed before the whole answer arrived", true},
      {"truncated gzip", sim::rawAnswer(head(gzipped + sized(cut)) + cut), false, "",
       "stops before the end of its gzip stream"},
      {"gzip without its trailer", sim::rawAnswer(head(gzipped + sized(noTrailer)) + noTrailer),
       false, "", "stops before the end of its gzip stream"},
      {"two gzip members", sim::rawAnswer(head(gzipped + sized(twoMembers)) + twoMembers), true,
       "hello, world", ""},
      {"an empty gzip body", sim::rawAnswer(head(gzipped + "Content-Length: 0\r\n")), true, "", ""},
      {"garbage after the gzip stream",
       sim::rawAnswer(head(gzipped + sized(member + "junk")) + member + "junk"), false, "",
       "bytes follow the end of its gzip stream"},
      {"an encoding that was not offered",
       sim::rawAnswer(head("Content-Encoding: br\r\nContent-Length: 4\r\n") + "\x0b\x02\x80x"),
       false, "", "encoded as \"br\", which qvn did not offer"},
      {"endless trailers", sim::rawAnswer(trailers), false, "",
       "the trailers of the answer are larger than 64 KiB", true},
      {"a few trailers",
       sim::rawAnswer(head("Transfer-Encoding: chunked\r\n") +
                      "5\r\nhello\r\n0\r\nX-Checksum: 1\r\n\r\n"),
       true, "hello", ""},
      {"a huge header line",
       sim::rawAnswer(head("X-Huge: " + std::string(1 << 20, 'h') + "\r\nContent-Length: 2\r\n") +
                      "ok"),
       false, "", "the headers of the answer are larger than 64 KiB", true},
      {"an HTTP/0.9 answer", sim::rawAnswer("Command sent\n"), false, "",
       "the server's answer is not HTTP/1.1"},
      {"a garbage status line", sim::rawAnswer("HTTP/1.1 abc Nope\r\nContent-Length: 2\r\n\r\nok"),
       false, "", "the server's answer is not HTTP/1.1"},
      {"status 000", sim::rawAnswer("HTTP/1.1 000 Zero\r\nContent-Length: 2\r\n\r\nok"), false, "",
       "has the status 0, which is not an HTTP status"},
      {"a flood of 1xx answers", sim::rawAnswer(interims + head("Content-Length: 2\r\n") + "ok"),
       false, "", "interim (1xx) answers"},
      {"two interim answers",
       sim::rawAnswer("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 102 Processing\r\n\r\n" +
                      head("Content-Length: 2\r\n") + "ok"),
       true, "ok", "", true},
      // A final status is 200 or above: an interim answer is never the answer.
      {"an interim answer and then nothing",
       sim::rawAnswer("HTTP/1.1 103 Early Hints\r\nLink: </style.css>\r\n\r\n"), false, "",
       "the server closed the connection without answering"},
      {"conflicting Content-Length headers",
       sim::rawAnswer(head("Content-Length: 5\r\nContent-Length: 6\r\n") + "hello!"), false, "",
       "the length of the answer's body cannot be read"},
      {"a chunk size that overflows",
       sim::rawAnswer(head("Transfer-Encoding: chunked\r\n") + "1FFFFFFFFFFFFFFFFF\r\nhello\r\n"),
       false, "", "a chunk of the body is malformed", true},
      {"a body until the connection closes", sim::rawAnswer(head("") + "all of it"), true,
       "all of it", ""},
      // qvn asks for no transfer coding: only chunked, once, can be read.
      {"a gzip transfer coding under chunked",
       sim::rawAnswer(head("Transfer-Encoding: gzip, chunked\r\n") + "3\r\nabc\r\n0\r\n\r\n"),
       false, "", "the answer is transferred as \"gzip, chunked\", which qvn did not ask for"},
      {"a gzip transfer coding alone", sim::rawAnswer(head("Transfer-Encoding: gzip\r\n") + member),
       false, "", "transferred as \"gzip\""},
      {"chunked twice",
       sim::rawAnswer(head("Transfer-Encoding: chunked, chunked\r\n") +
                      "8\r\n3\r\nabc\r\n\r\n0\r\n\r\n"),
       false, "", "transferred as \"chunked, chunked\""},
      {"a coding that only contains chunked",
       sim::rawAnswer(head("Transfer-Encoding: x-chunked\r\nContent-Length: 100\r\n") +
                      std::string(10, 'x')),
       false, "", "transferred as \"x-chunked\""},
      {"bytes beyond the Content-Length",
       sim::rawAnswer(head("Content-Length: 12\r\n") + "Command sent; rm -rf EXTRA"), true,
       "Command sent", ""},
      {"a 304 with a gzip transfer coding",
       sim::rawAnswer("HTTP/1.1 304 Not Modified\r\nTransfer-Encoding: gzip\r\n\r\n"), true, "",
       ""},
      {"not HTTP at all, then the end", sim::rawAnswer("ok"), false, "",
       "the server's answer is not HTTP/1.1"},
      {"gzip that decodes to one byte over 64 MiB",
       sim::rawAnswer(head(gzipped + sized(overCap)) + overCap), false, "",
       "the answer is larger than 64 MiB"},
      {"a 204 with a Content-Length",
       sim::rawAnswer("HTTP/1.1 204 No Content\r\nContent-Length: 5\r\n\r\n"), true, "", ""},
      {"a status line without a reason phrase",
       sim::rawAnswer("HTTP/1.1 200\r\nContent-Length: 2\r\n\r\nok"), true, "ok", "", true},
      {"HTTP/1.2", sim::rawAnswer("HTTP/1.2 200 OK\r\nContent-Length: 2\r\n\r\nok"), true, "ok",
       ""},
      {"a status line that ends in a bare line feed",
       sim::rawAnswer("HTTP/1.1 200 OK\nContent-Length: 2\r\n\r\nok"), false, "",
       "a line of the server's answer ends in a bare line feed", true},
      {"a header line that ends in a bare line feed",
       sim::rawAnswer("HTTP/1.1 200 OK\r\nContent-Length: 2\n\r\nok"), false, "",
       "a line of the server's answer ends in a bare line feed", true},
      {"a blank before a header's colon",
       sim::rawAnswer("HTTP/1.1 200 OK\r\nContent-Length : 2\r\n\r\nok"), false, "",
       "has a blank between its name and its colon", true},
  };
}

// A redirect from the run request and where the next request must go, path and query.
struct RedirectCase {
  std::string location;
  std::string host;
  std::string target;
};

inline std::vector<RedirectCase> redirectCases() {
  return {
      {"done", "www.quorvane.com", "/api/run/done"},
      {"?x=1", "www.quorvane.com", "/api/run/triggersave?x=1"},
      {"../panel/trigger?token=t-1", "www.quorvane.com", "/api/panel/trigger?token=t-1"},
      {"//quorvane.com/elsewhere#fragment", "quorvane.com", "/elsewhere"},
      {"https://quorvane.com/a?b=c#fragment", "quorvane.com", "/a?b=c"},
      {"/next?u=http://example.com/", "www.quorvane.com", "/next?u=http://example.com/"},
  };
}

// Answers the run request with a redirect to `c.location`, and everything else with "arrived".
inline void serveRedirect(sim::Service& service, const RedirectCase& c) {
  service.clearRecords();
  service.fallback([location = c.location](const sim::Request& request) {
    if (request.path() == "/api/run/triggersave" &&
        request.query().find("trigger") != std::string::npos) {
      return sim::Response{302, {{"Location", location}}, ""};
    }
    return sim::Response{200, {}, "arrived"};
  });
}

}  // namespace qvn::testing
