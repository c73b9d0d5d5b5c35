#include "http/engine.h"
#include "text/byte_blocks_for_tests.h"

#include <gtest/gtest.h>

#include "http/gzip_for_tests.h"

#include <map>

namespace qvn::http {
namespace {

ResponseHead head(int status, std::string encoding = "",
                  std::optional<uint64_t> length = std::nullopt,
                  std::optional<std::string> location = std::nullopt) {
  ResponseHead h;
  h.status = status;
  h.contentEncoding = std::move(encoding);
  h.contentLength = length;
  h.location = std::move(location);
  return h;
}

ResponseHead withTransfer(ResponseHead h, std::string coding) {
  h.transferEncoding = std::move(coding);
  return h;
}

Outcome failed(Failure failure, std::string detail = "", int status = 0, bool sent = false) {
  Outcome o;
  o.failure = failure;
  o.detail = std::move(detail);
  o.status = status;
  o.credentialsSent = sent;
  return o;
}

// One scripted answer: how the start goes, the head, the body in pieces and how the body ends.
struct Script {
  Outcome start;
  ResponseHead head = qvn::http::head(200);
  std::vector<std::string> pieces;
  Outcome end;
};

// Answers each hop by its host and target, and records what was asked for.
class FakeTransport : public Transport {
 public:
  std::map<std::string, Script> scripts;  // "host target"
  std::vector<Hop> hops;
  int abandoned = 0;

  Outcome start(const Hop& hop, ResponseHead& head) override {
    hops.push_back(hop);
    auto found = scripts.find(hop.host + " " + hop.target);
    current_ =
        found != scripts.end() ? found->second : Script{{}, qvn::http::head(404), {"none"}, {}};
    next_ = 0;
    head = current_.head;
    return current_.start;
  }
  Outcome readBody(std::string& piece, bool& done) override {
    if (next_ < current_.pieces.size()) {
      piece = current_.pieces[next_++];
      done = next_ == current_.pieces.size() && !current_.end;
      return {};
    }
    done = true;
    return current_.end;
  }
  void abandon() override { ++abandoned; }

 private:
  Script current_;
  size_t next_ = 0;
};

const std::string kRun = "https://www.quorvane.com/api/run/triggersave?token=tok&trigger=x";
const std::string kRunTarget = "/api/run/triggersave?token=tok&trigger=x";

class EngineTest : public ::testing::Test {
 protected:
  FakeTransport* transport = nullptr;
  std::unique_ptr<Engine> engine;
  FetchSettings settings{"", "HTTPS_PROXY", "", "", ""};

  void SetUp() override { make(); }
  void make() {
    auto fake = std::make_unique<FakeTransport>();
    transport = fake.get();
    engine = std::make_unique<Engine>(settings, std::move(fake));
  }
  void script(const std::string& hostAndTarget, Script s) {
    transport->scripts[hostAndTarget] = std::move(s);
  }
  // The failure's message, or "" when the call succeeded.
  std::string failure(const std::string& address = kRun) {
    try {
      engine->fetchBody(address);
    } catch (const core::Fatal& fatal) {
      EXPECT_EQ(fatal.status(), core::kExitFailure);
      return fatal.what();
    }
    return "";
  }
};

Script redirect(int status, const std::string& location) {
  return {{}, head(status, "", 0, location), {}, {}};
}

TEST_F(EngineTest, RedirectsGoWhereTheResolvedAddressSaysAndNoFurther) {
  struct {
    std::string location;
    std::string host;
    std::string target;
  } const cases[] = {
      {"/api/other?token=tok", "www.quorvane.com", "/api/other?token=tok"},
      {"?x=1", "www.quorvane.com", "/api/run/triggersave?x=1"},
      {"../command/list", "www.quorvane.com", "/api/command/list"},
      {"//quorvane.com/p?q", "quorvane.com", "/p?q"},
      {"https://quorvane.com:8443/a#frag", "quorvane.com", "/a"},
      {"  /spaced  ", "www.quorvane.com", "/spaced"},
      // What a request line cannot carry as it stands is escaped, as browsers and curl do.
      {"/a b|c", "www.quorvane.com", "/a%20b%7Cc"},
      {"/caf\xC3\xA9#caf\xC3\xA9", "www.quorvane.com", "/caf%C3%A9"},
  };
  for (int status : {300, 301, 302, 303, 307, 308}) {
    for (const auto& c : cases) {
      make();
      script("www.quorvane.com " + kRunTarget, redirect(status, c.location));
      script(c.host + " " + c.target, {{}, head(200), {"arrived"}, {}});
      EXPECT_EQ(text::joined(engine->fetchBody(kRun)), "arrived") << status << " " << c.location;
      ASSERT_EQ(transport->hops.size(), 2u);
      EXPECT_EQ(transport->hops[1].host, c.host);
      EXPECT_EQ(transport->hops[1].target, c.target);
    }
  }
}

TEST_F(EngineTest, NotEveryThreeHundredIsARedirect) {
  for (const Script& s :
       {redirect(304, "/x"), redirect(302, ""), Script{{}, head(302), {"no location"}, {}}}) {
    make();
    script("www.quorvane.com " + kRunTarget, s);
    EXPECT_EQ(failure(), "");
    EXPECT_EQ(transport->hops.size(), 1u);
  }
}

TEST_F(EngineTest, RedirectsThatAreNotFollowed) {
  struct {
    std::string location;
    std::string cause;
  } const cases[] = {
      {"http://www.quorvane.com/x", "a redirect led to an address that is not https"},
      {"ftp://www.quorvane.com/x", "a redirect led to an address that is not https"},
      {"https://user:pw@quorvane.com/x", "a redirect led to an address with user information"},
      {"https://:443/x", "a redirect led to an address with no usable host"},
      {"https://127.0.0.1../x",
       "a redirect led to a host that is not a name (one of its labels "
       "is empty), so nothing was sent"},
      {"https://quorvane.com:65536/x",
       "a redirect led to a port that is not a number from 1 to 65535, so nothing was sent"},
      {"https://quorvane.com:+443/x",
       "a redirect led to a port that is not a number from 1 to 65535, so nothing was sent"},
      {"https://" + std::string(64, 'a') + ".quorvane.com/x",
       "a redirect led to a host name longer than a name can be (253 bytes, 63 to a label), so "
       "nothing was sent"},
      {"/a\x01b", "a redirect named an address that cannot be sent as it stands"},
      {"/a%zz", "a redirect named an address that cannot be sent as it stands"},
  };
  for (const auto& c : cases) {
    make();
    script("www.quorvane.com " + kRunTarget, redirect(302, c.location));
    const std::string message = failure();
    EXPECT_EQ(message.rfind(
                  "Request to https://www.quorvane.com/api/run/triggersave failed: " + c.cause, 0),
              0u)
        << message;
    EXPECT_EQ(transport->hops.size(), 1u) << c.location;
    EXPECT_EQ(message.find("pw"), std::string::npos);
  }
}

TEST_F(EngineTest, TenRequestsAtMost) {
  script("www.quorvane.com " + kRunTarget, redirect(302, "/hop/1"));
  for (int n = 1; n < 10; ++n) {
    script("www.quorvane.com /hop/" + std::to_string(n),
           redirect(307, "/hop/" + std::to_string(n + 1)));
  }
  script("www.quorvane.com /hop/9", {{}, head(200), {"nine hops"}, {}});
  EXPECT_EQ(text::joined(engine->fetchBody(kRun)), "nine hops");
  EXPECT_EQ(transport->hops.size(), 10u);

  make();
  script("www.quorvane.com " + kRunTarget, redirect(302, "/hop/1"));
  for (int n = 1; n < 10; ++n) {
    script("www.quorvane.com /hop/" + std::to_string(n),
           redirect(307, "/hop/" + std::to_string(n + 1)));
  }
  EXPECT_NE(failure().find("redirected the request more than 9 times"), std::string::npos);
  EXPECT_EQ(transport->hops.size(), 10u);
}

// The engine knows nothing of what the query holds: it says only where the byte lies.
TEST_F(EngineTest, AddressesThatCannotGoOnTheWireAreNeverSent) {
  struct {
    std::string address;
    std::string cause;
  } const cases[] = {
      {"https://www.quorvane.com/api/command/list?token=secret\n",
       "the query of the address holds a line break, which cannot be sent"},
      {"https://www.quorvane.com/api/run/triggersave?token=sec ret&trigger=x",
       "the query of the address holds a blank, which cannot be sent"},
      {"https://www.quorvane.com/api/command/list?token=s\xC3\xA9",
       "the query of the address holds a character outside ASCII"},
      {"https://www.quorvane.com/pa\x01ir", "the address holds a control character"},
      {"https://www.quorvane.com/pa th", "the address holds a blank, which cannot be sent"},
  };
  for (const auto& c : cases) {
    const std::string message = failure(c.address);
    EXPECT_NE(message.find(c.cause), std::string::npos) << message;
    EXPECT_NE(message.find("nothing was sent"), std::string::npos) << message;
    EXPECT_EQ(message.find("secret"), std::string::npos) << message;
    EXPECT_EQ(message.find("ret&"), std::string::npos) << message;
  }
  EXPECT_TRUE(transport->hops.empty());
}

TEST_F(EngineTest, BodiesAreDecodedOrRefusedWhole) {
  const std::string encoded = gzipForTests("decoded");
  struct {
    const char* name;
    Script script;
    std::string body;   // when it succeeds
    std::string cause;  // when it fails
  } const cases[] = {
      {"plain", {{}, head(200), {"a", "b"}, {}}, "ab", ""},
      {"gzip in pieces",
       {{}, head(200, "gzip"), {encoded.substr(0, 3), encoded.substr(3)}, {}},
       "decoded",
       ""},
      {"x-gzip, any case", {{}, head(200, " X-GZIP "), {encoded}, {}}, "decoded", ""},
      {"identity", {{}, head(200, "identity"), {"raw"}, {}}, "raw", ""},
      {"empty gzip body", {{}, head(200, "gzip"), {}, {}}, "", ""},
      {"two members",
       {{}, head(200, "gzip"), {gzipForTests("a") + gzipForTests("b")}, {}},
       "ab",
       ""},
      {"gzip cut short",
       {{}, head(200, "gzip"), {encoded.substr(0, 10)}, {}},
       "",
       "stops before the end of its gzip stream"},
      {"gzip and garbage",
       {{}, head(200, "gzip"), {encoded + "x"}, {}},
       "",
       "bytes follow the end of its gzip stream"},
      {"brotli", {{}, head(200, "br"), {"??"}, {}}, "", "encoded as \"br\""},
      {"gzip twice",
       {{}, head(200, "gzip, gzip"), {gzipForTests(encoded)}, {}},
       "",
       "which qvn did not offer"},
      {"cut before its length",
       {{}, head(200, "", 1000), {std::string(10, 'x')}, {}},
       "",
       "the connection closed before the whole answer arrived"},
      {"too large by its length",
       {{}, head(200, "", (uint64_t{64} << 20) + 1), {}, {}},
       "",
       "larger than 64 MiB"},
      {"chunked", {{}, withTransfer(head(200), " Chunked "), {"ok"}, {}}, "ok", ""},
      {"gzip, chunked",
       {{}, withTransfer(head(200), "gzip, chunked"), {"raw"}, {}},
       "",
       "the answer is transferred as \"gzip, chunked\", which qvn did not ask for"},
      {"gzip transfer", {{}, withTransfer(head(200), "gzip"), {"raw"}, {}}, "", "as \"gzip\""},
      {"chunked twice",
       {{}, withTransfer(head(200), "chunked,chunked"), {"5\r\nhello"}, {}},
       "",
       "as \"chunked,chunked\""},
      {"x-chunked", {{}, withTransfer(head(200), "x-chunked"), {"x"}, {}}, "", "\"x-chunked\""},
      {"bytes past the length", {{}, head(200, "", 3), {"abc; rm -rf", "EXTRA"}, {}}, "abc", ""},
      {"204 with a length", {{}, head(204, "", 10), {}, {}}, "", ""},
      {"304 with a length", {{}, head(304, "", 10), {"never read"}, {}}, "", ""},
      {"broken",
       {{}, head(200), {"part"}, failed(Failure::Broken, "Connection reset by peer")},
       "",
       "the connection broke while the answer was read (Connection reset by peer)"},
  };
  for (const auto& c : cases) {
    make();
    script("www.quorvane.com " + kRunTarget, c.script);
    if (c.cause.empty()) {
      EXPECT_EQ(text::joined(engine->fetchBody(kRun)), c.body) << c.name;
    } else {
      EXPECT_NE(failure().find(c.cause), std::string::npos) << c.name << ": " << failure();
      EXPECT_GE(transport->abandoned, 1) << c.name;
    }
  }
}

// Exactly 64 MiB passes, in pieces of 64 KiB; one byte more fails.
TEST_F(EngineTest, TheBodyCapCountsEveryPiece) {
  const std::string block(size_t{64} << 10, 'x');
  Script s{{}, head(200), std::vector<std::string>(1024, block), {}};
  script("www.quorvane.com " + kRunTarget, s);
  EXPECT_EQ(engine->fetchBody(kRun).size, size_t{64} << 20);
  s.pieces.push_back("y");
  script("www.quorvane.com " + kRunTarget, s);
  EXPECT_NE(failure().find("larger than 64 MiB"), std::string::npos);
}

// The cap holds on what a gzip body decodes to, not on its length on the wire: a body of some
// 64 KiB that decodes to one byte over 64 MiB fails, one that decodes to exactly 64 MiB passes.
TEST_F(EngineTest, TheBodyCapCountsTheDecodedBytes) {
  struct {
    size_t decoded;
    bool passes;
  } const cases[] = {{size_t{64} << 20, true}, {(size_t{64} << 20) + 1, false}};
  for (const auto& c : cases) {
    const std::string encoded = gzipForTests(std::string(c.decoded, 'z'));
    ASSERT_LT(encoded.size(), size_t{1} << 20);
    make();
    script("www.quorvane.com " + kRunTarget,
           {{}, head(200, "gzip", encoded.size()), {encoded}, {}});
    if (c.passes) {
      EXPECT_EQ(engine->fetchBody(kRun).size, c.decoded);
    } else {
      EXPECT_NE(failure().find("larger than 64 MiB"), std::string::npos) << failure();
      EXPECT_GE(transport->abandoned, 1);
    }
  }
}

TEST_F(EngineTest, TheProxyIsChosenPerHostAndItsSettingNeverEchoed) {
  settings.proxy = "http://alice:s3cret@proxy.corp:3128";
  settings.noProxy = "quorvane.com";
  make();
  script("www.quorvane.com " + kRunTarget, redirect(302, "https://elsewhere.example/x"));
  script("elsewhere.example /x", {{}, head(200), {"ok"}, {}});
  EXPECT_EQ(failure(), "");
  ASSERT_EQ(transport->hops.size(), 2u);
  EXPECT_FALSE(transport->hops[0].proxy);
  EXPECT_TRUE(transport->hops[0].proxyBypassed);
  ASSERT_TRUE(transport->hops[1].proxy);
  EXPECT_FALSE(transport->hops[1].proxyBypassed);
  EXPECT_EQ(transport->hops[1].proxy->hostPort, "proxy.corp:3128");
  EXPECT_EQ(transport->hops[1].proxy->password, "s3cret");

  for (const char* bad : {"http://alice:s3cretPW@[::1", "socks5://alice:s3cretPW@p:1"}) {
    settings.proxy = bad;
    settings.proxyVariable = "https_proxy";
    make();
    const std::string message = failure();
    EXPECT_NE(message.find("https_proxy is not a proxy address qvn can use"), std::string::npos)
        << message;
    EXPECT_EQ(message.find("s3cretPW"), std::string::npos) << message;
    EXPECT_TRUE(transport->hops.empty());
  }
}

TEST_F(EngineTest, TransportFailuresInTheEnginesWords) {
  struct {
    Outcome outcome;
    std::string cause;
  } const cases[] = {
      {failed(Failure::ConnectTimeout), "opening the connection took longer than 30 seconds"},
      {failed(Failure::HandshakeTimeout), "the TLS handshake took longer than 10 seconds"},
      {failed(Failure::TunnelAndHandshakeTimeout),
       "opening the connection through the proxy and the TLS handshake took longer than 40 "
       "seconds"},
      {failed(Failure::ConnectAndHandshakeTimeout),
       "opening the connection and the TLS handshake took longer than 40 seconds"},
      {failed(Failure::ProxyAuthRequired, "", 407, false),
       "the proxy asks for credentials (status 407); give them in HTTPS_PROXY"},
      {failed(Failure::ProxyAuthRequired, "", 407, true),
       "the proxy refused the credentials given in HTTPS_PROXY (status 407)"},
      {failed(Failure::ProxyRefused, "", 403, false),
       "the proxy refused to open a tunnel to the server (status 403)"},
      {failed(Failure::NotHttp), "the server's answer is not HTTP/1.1"},
      {failed(Failure::BadStatus, "", 0, false),
       "the server's answer has the status 0, which is not an HTTP status"},
      {failed(Failure::InterimStatus, "", 103, false),
       "the server's answer has the interim status 103 where its final status belongs"},
      {failed(Failure::HeadTooLarge), "the headers of the answer are larger than 64 KiB"},
      {failed(Failure::TrailersTooLarge), "the trailers of the answer are larger than 64 KiB"},
      {failed(Failure::TooManyInterim), "the server sent more than 16 interim (1xx) answers"},
      {failed(Failure::Certificate, "certificate has expired"),
       "the server's certificate could not be verified (certificate has expired)"},
      {failed(Failure::CertificateName),
       "the host name that the server's certificate must hold could not be set, so nothing was "
       "sent"},
      {failed(Failure::TrustSetting, "SSL_CERT_FILE"),
       "SSL_CERT_FILE names no certificates qvn can read"},
      {failed(Failure::BareLineFeed), "a line of the server's answer ends in a bare line feed"},
      {[] {
         Outcome o = failed(Failure::ServerResolve, "no address");
         o.systemProxyUnused = true;
         return o;
       }(),
       "the name of the server could not be resolved (no address). Windows has "
       "a proxy set for your user, which qvn does not read: to go through it, set HTTPS_PROXY to "
       "its address (http://host:port)"},
  };
  for (const auto& c : cases) {
    make();
    script("www.quorvane.com " + kRunTarget, {c.outcome, head(200), {}, {}});
    const std::string message = failure();
    EXPECT_EQ(message.rfind(
                  "Request to https://www.quorvane.com/api/run/triggersave failed: " + c.cause, 0),
              0u)
        << message;
  }
}

// The engine judges every status a transport hands up, whatever the transport let through.
TEST_F(EngineTest, AStatusNoFinalAnswerHasFailsTheRequest) {
  struct {
    int status;
    std::string cause;  // empty: an answer
  } const cases[] = {
      {0, "the server's answer has the status 0, which is not an HTTP status"},
      {99, "the server's answer has the status 99, which is not an HTTP status"},
      {600, "the server's answer has the status 600, which is not an HTTP status"},
      {101, "the server switched protocols (status 101), which qvn did not ask for"},
      {100, "the server's answer has the interim status 100 where its final status belongs"},
      {103, "the server's answer has the interim status 103 where its final status belongs"},
      {200, ""},
      {599, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    make();
    script("www.quorvane.com " + kRunTarget, {{}, head(c.status), {"body"}, {}});
    const std::string message = failure();
    if (c.cause.empty()) {
      EXPECT_EQ(message, "");
    } else {
      EXPECT_EQ(message,
                "Request to https://www.quorvane.com/api/run/triggersave failed: " + c.cause);
      EXPECT_GE(transport->abandoned, 1);
    }
  }
}

// A wait with an end of its own: every hop carries it, and a hop that had no answer by then
// ends the call quietly, without an answer and without a failure.
TEST_F(EngineTest, AnAnswerThatDoesNotComeInTimeEndsTheCallWithoutOne) {
  const AnswerClock::time_point answerBy{std::chrono::hours(3)};
  script("www.quorvane.com " + kRunTarget, redirect(302, "/next"));
  script("www.quorvane.com /next", {failed(Failure::NoAnswerInTime), head(200), {}, {}});
  EXPECT_EQ(engine->fetchBodyAnsweredBy(kRun, answerBy), std::nullopt);
  ASSERT_EQ(transport->hops.size(), 2u);
  EXPECT_EQ(transport->hops[0].answerBy, answerBy);
  EXPECT_EQ(transport->hops[1].answerBy, answerBy);
  EXPECT_GE(transport->abandoned, 1);

  script("www.quorvane.com /next", {{}, head(200), {"late but whole"}, {}});
  const std::optional<text::ByteBlocks> body = engine->fetchBodyAnsweredBy(kRun, answerBy);
  ASSERT_TRUE(body);
  EXPECT_EQ(text::joined(*body), "late but whole");
  // Without an end of its own, a wait has no limit: the hops carry none.
  engine->fetchBody(kRun);
  EXPECT_EQ(transport->hops.back().answerBy, std::nullopt);

  // A body that is not whole by then ends the call the same way, on the last hop or on a
  // redirect's own body.
  for (const char* where : {"/next", kRunTarget.c_str()}) {
    SCOPED_TRACE(where);
    make();
    script("www.quorvane.com " + kRunTarget, redirect(302, "/next"));
    script(std::string("www.quorvane.com ") + where,
           {{},
            head(std::string(where) == "/next" ? 200 : 302, "", 100, "/next"),
            {"begun"},
            failed(Failure::NoAnswerInTime)});
    EXPECT_EQ(engine->fetchBodyAnsweredBy(kRun, answerBy), std::nullopt);
    EXPECT_GE(transport->abandoned, 1);
  }
}

}  // namespace
}  // namespace qvn::http
