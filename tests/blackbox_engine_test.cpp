// The request engine through the real binary: hostile answers, redirects, what a token can bring
// onto the wire, and authenticating proxies.
#include "hostile_answers.h"
#include "service_fixture.h"

namespace qvn::testing {
namespace {

const std::string kRun = "https://www.quorvane.com/api/run/triggersave";

TEST_F(ServiceTest, HostileAnswersAreReadOrRefusedWhole) {
  for (const HostileAnswer& c : hostileAnswers()) {
    SCOPED_TRACE(c.name);
    answer("www.quorvane.com", "/api/run/triggersave", c.response);
    ProcessResult r = qvn({"-t", "notepad"});
    if (c.succeeds) {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.out, c.body);
      EXPECT_EQ(r.err, "");
    } else {
      expectRequestFailure(r, kRun);
      EXPECT_NE(r.err.find(c.cause), std::string::npos) << r.err;
    }
  }
}

TEST_F(ServiceTest, RedirectsAreResolvedAgainstTheAddressThatAnswered) {
  for (const RedirectCase& c : redirectCases()) {
    SCOPED_TRACE(c.location);
    serveRedirect(service, c);
    ProcessResult r = qvn({"-t", "notepad"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "arrived");
    const std::vector<sim::Request> requests = service.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].host(), c.host);
    EXPECT_EQ(requests[1].target, c.target);
  }

  // Another host than the service's: the proxy here reaches nothing else, and says so.
  answer("www.quorvane.com", "/api/run/triggersave",
         {302, {{"Location", "https://elsewhere.example/x"}}, ""});
  ProcessResult r = qvn({"-t", "notepad"});
  expectRequestFailure(r, kRun);
  EXPECT_NE(r.err.find("the proxy refused to open a tunnel to the server (status 403)"),
            std::string::npos)
      << r.err;
}

TEST_F(ServiceTest, ATokenThatCannotGoOnTheWireSendsNothingAndStaysHidden) {
  const std::string file = home.file(".QuorvaneData/token.tkn");
  struct {
    std::string token;
    std::string cause;
  } const cases[] = {
      {kToken + "\n", "the access token in " + file + " ends with a line break"},
      {kToken + "\r\n", "the access token in " + file + " ends with a line break"},
      {"tok 7f3a9c1e", "the access token in " + file + " holds a blank"},
      {"tok#7f3a9c1e", "the access token in " + file + " holds the character #"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cause);
    setToken(c.token);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-t", "notepad"}, std::vector<std::string>{"--list"}}) {
      ProcessResult r = qvn(args);
      EXPECT_EQ(r.status, 2);
      EXPECT_EQ(r.out, "");
      EXPECT_NE(r.err.find(c.cause), std::string::npos) << r.err;
      EXPECT_NE(r.err.find("nothing was sent"), std::string::npos) << r.err;
      EXPECT_EQ(r.err.find("7f3a9c1e"), std::string::npos) << r.err;
    }
  }
  EXPECT_TRUE(service.connectTargets().empty());
}

TEST_F(ServiceTest, AnAuthenticatingProxyIsPassedWithTheCredentialsOfHttpsProxy) {
  service.requireProxyCredentials("alice:pa/ss@w rd");
  answer("www.quorvane.com", "/api/run/triggersave", {200, {}, "ok"});
  const std::string hostPort = service.proxyUrl().substr(7);
  struct {
    std::string setting;
    bool passes;
    std::string cause;
  } const cases[] = {
      {"http://alice:pa%2Fss%40w%20rd@" + hostPort, true, ""},
      {"http://alice:pa%2Fss@w rd@" + hostPort, true, ""},
      // An "@" after the authority's end is the path's: never where to connect, nor credentials.
      {"http://alice:pa%2Fss%40w%20rd@" + hostPort + "/x@127.0.0.1:9", true, ""},
      {"http://" + hostPort, false,
       "the proxy asks for credentials (status 407); give them in HTTPS_PROXY"},
      {"http://alice:wrong@" + hostPort, false,
       "the proxy refused the credentials given in HTTPS_PROXY (status 407)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting);
    auto env = environment();
    env["HTTPS_PROXY"] = c.setting;
    ProcessResult r = qvn({"-t", "notepad"}, env);
    if (c.passes) {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.out, "ok");
    } else {
      expectRequestFailure(r, kRun, {kToken, "wrong"});
      EXPECT_NE(r.err.find(c.cause), std::string::npos) << r.err;
    }
  }
}

TEST_F(ServiceTest, AProxySettingThatCannotBeUsedIsNeverEchoed) {
  for (const std::string setting :
       {"http://alice:s3cretPW@[::1", "socks5://alice:s3cretPW@127.0.0.1:1080",
        "http://alice:s3cretPW@127.0.0.1:99999", "http://alice:s3cretPW@bad host:80"}) {
    SCOPED_TRACE(setting);
    auto env = environment();
    env["HTTPS_PROXY"] = setting;
    ProcessResult r = qvn({"-t", "notepad"}, env);
    expectRequestFailure(r, kRun, {kToken, "s3cretPW", "alice"});
    EXPECT_NE(r.err.find("HTTPS_PROXY is not a proxy address qvn can use"), std::string::npos)
        << r.err;
  }
  EXPECT_TRUE(service.connectTargets().empty());
}

TEST_F(ServiceTest, NoTlsSecretsAreWrittenWhereverSslKeyLogFilePoints) {
  answer("www.quorvane.com", "/api/run/triggersave", {200, {}, "ok"});
  auto env = environment();
  env["SSLKEYLOGFILE"] = home.file("keys.log");
  ProcessResult r = qvn({"-t", "notepad"}, env);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(std::filesystem::exists(home.file("keys.log")));
}

// A host is one thing on every hop: an IP literal as RFC 3986 writes one, checked as that
// address; a host that reads as a number in any other form, refused before anything is sent; or
// a name the certificate must hold, one trailing dot aside. The stand-in's certificate names the
// service's hosts only.
TEST_F(ServiceTest, ARedirectHostIsCheckedAgainstTheCertificateAsItIsWritten) {
  service.tunnelAnyTarget(true);
  const std::string numeric =
      "a redirect led to a host that reads as a number but is not an IPv4 "
      "address of four decimal parts, so nothing was sent";
  const std::string port =
      "a redirect led to a port that is not a number from 1 to 65535, so nothing was sent";
  struct {
    std::string location;
    std::string cause;  // empty: the redirect arrives
    size_t tunnels;
  } const cases[] = {
      {"https://127.0.0.1/next", "the server's certificate could not be verified", 2},
      {"https://evil.example/next", "the server's certificate could not be verified", 2},
      {"https://127.0.0.010/next", numeric, 1},
      {"https://127.1/next", numeric, 1},
      {"https://2130706433/next", numeric, 1},
      {"https://0x7f.0.0.1/next", numeric, 1},
      {"https://127.0.0.1./next", numeric, 1},
      {"https://[evil.example]/next", "a redirect led to an address with no usable host", 1},
      {"https://127.0.0.1../next",
       "a redirect led to a host that is not a name (one of its labels is empty), so nothing "
       "was sent",
       1},
      {"https://quorvane.com:65536/next", port, 1},
      {"https://quorvane.com:00000000000000000000443/next", "", 2},  // leading zeros aside, 443
      {"https://" + std::string(60, 'a') + "." + std::string(60, 'b') + "." + std::string(60, 'c') +
           "." + std::string(60, 'd') + ".quorvane.com/next",
       "a redirect led to a host name longer than a name can be (253 bytes, 63 to a label), so "
       "nothing was sent",
       1},
      {"https://quorvane.com:+443/next", port, 1},
      {"https://quor\tvane.com/next", "a redirect named an address that cannot be sent", 1},
      {"https://quor vane.com/next", "a redirect named an address that cannot be sent", 1},
      {"https://quorvane.com./next", "", 2},
  };
  for (const char* host : {"quorvane.com.", "quorvane.com"}) {
    service.route(host, "/next", [](const sim::Request&) {
      return sim::Response{200, {}, "arrived"};
    });
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.location);
    service.clearRecords();
    answer("www.quorvane.com", "/api/run/triggersave", {302, {{"Location", c.location}}, ""});
    ProcessResult r = qvn({"-t", "notepad"});
    if (c.cause.empty()) {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.out, "arrived");
      EXPECT_EQ(service.requests().size(), 2u);
    } else {
      expectRequestFailure(r, kRun);
      EXPECT_NE(r.err.find(c.cause), std::string::npos) << r.err;
      EXPECT_EQ(service.requests().size(), 1u);
    }
    EXPECT_EQ(service.connectTargets().size(), c.tunnels);
  }
}

// A connection carries the next request only when nothing came after the last answer; with
// anything left over, the next hop goes out on a fresh connection and gets its own answer.
TEST_F(ServiceTest, AConnectionWithBytesAfterItsAnswerIsNotReused) {
  const std::string redirect =
      "HTTP/1.1 302 Found\r\nLocation: /api/run/done\r\nContent-Length: 0\r\n\r\n";
  // In the answer's own TLS record, or in a record of their own that comes in the same read and
  // waits in the TLS layer, undecrypted: neither is taken for the next hop's answer.
  struct {
    std::string stray;
    bool ownRecord;
  } const cases[] = {
      {"\r\n", false},
      {"X", false},
      {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nahead", false},
      {"X", true},
      {"HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nforged", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE((c.ownRecord ? "own record: " : "") + c.stray);
    service.clearRecords();
    sim::Response first = sim::rawAnswer(c.ownRecord ? redirect : redirect + c.stray);
    first.keepOpen = true;
    if (c.ownRecord) {
      first.later = c.stray;
      first.laterTogether = true;
    }
    answer("www.quorvane.com", "/api/run/triggersave", first);
    answer("www.quorvane.com", "/api/run/done", {200, {}, "arrived"});
    ProcessResult r = qvn({"-t", "notepad"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "arrived");
    EXPECT_EQ(service.connectTargets().size(), 2u);
  }
  // Nothing left over: one connection carries both.
  service.clearRecords();
  sim::Response clean = sim::rawAnswer(redirect);
  clean.keepOpen = true;
  answer("www.quorvane.com", "/api/run/triggersave", clean);
  ProcessResult r = qvn({"-t", "notepad"});
  EXPECT_EQ(r.out, "arrived");
  EXPECT_EQ(service.connectTargets().size(), 1u);
}

TEST_F(ServiceTest, ATunnelOpensAfterInterimAnswers) {
  service.beforeTunnelOpens("HTTP/1.1 100 Continue\r\n\r\n");
  answer("www.quorvane.com", "/api/run/triggersave", {200, {}, "ok"});
  ProcessResult r = qvn({"-t", "notepad"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "ok");
}

// A proxy that puts bytes of its own into the tunnel ends the handshake before it starts,
// whether they come with its 200 or after it.
TEST_F(ServiceTest, BytesOfTheProxysOwnInTheTunnelFailTheHandshake) {
  service.afterTunnelOpens("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nhi");
  answer("www.quorvane.com", "/api/run/triggersave", {200, {}, "ok"});
  ProcessResult r = qvn({"-t", "notepad"});
  expectRequestFailure(r, kRun, {kToken});
  EXPECT_NE(r.err.find("the TLS handshake failed (the proxy sent bytes of its own after the "
                       "tunnel opened)"),
            std::string::npos)
      << r.err;
}

// Settings that cannot work are named for what they are, not taken for the server's fault.
TEST_F(ServiceTest, AnUnusableTrustStoreOrProxyIsNamed) {
  const std::string closed = "127.0.0.1:" + std::to_string(unusedPort());
  struct {
    std::string variable;
    std::string value;
    std::string cause;
  } const cases[] = {
      {"SSL_CERT_FILE", home.file("missing.pem"),
       "SSL_CERT_FILE names no certificates qvn can read"},
      {"SSL_CERT_FILE", home.path(), "SSL_CERT_FILE names no certificates qvn can read"},
      {"SSL_CERT_DIR", home.file("missing"), "SSL_CERT_DIR names no certificates qvn can read"},
      {"HTTPS_PROXY", "http://" + closed, "the proxy " + closed + " refused the connection"},
      {"HTTPS_PROXY", "http://user:s3cretPW@" + closed,
       "the proxy " + closed + " refused the connection"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.variable + "=" + c.value);
    auto env = environment();
    env[c.variable] = c.value;
    ProcessResult r = qvn({"-t", "notepad"}, env);
    expectRequestFailure(r, kRun, {kToken, "s3cretPW"});
    EXPECT_NE(r.err.find(c.cause), std::string::npos) << r.err;
  }
}

// A 407 from the server through the tunnel is its answer, printed like any other; the proxy's
// credentials are for the proxy alone.
TEST_F(ServiceTest, TheServersOwn407IsAnAnswerAndGetsNoCredentials) {
  answer("www.quorvane.com", "/api/run/triggersave",
         {407, {{"Proxy-Authenticate", "Basic realm=\"origin\""}}, "Not here"});
  const std::string hostPort = service.proxyUrl().substr(7);
  for (const std::string& proxy : {"http://alice:s3cretPW@" + hostPort, "http://" + hostPort}) {
    SCOPED_TRACE(proxy);
    service.clearRecords();
    auto env = environment();
    env["HTTPS_PROXY"] = proxy;
    ProcessResult r = qvn({"-t", "notepad"}, env);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Not here");
    const std::vector<sim::Request> requests = service.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].header("Proxy-Authorization"), std::nullopt);
  }
}

// A server that ends TLS with close_notify and leaves the TCP connection open has ended a body
// that has no length: the answer is read to there, and the run does not wait for a FIN.
TEST_F(ServiceTest, ACloseNotifyEndsABodyWithoutALength) {
  sim::Response notified = sim::rawAnswer("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nok");
  notified.fault = sim::Fault::CloseNotifyOnly;
  answer("www.quorvane.com", "/api/run/triggersave", notified);
  ProcessResult r = qvn({"-t", "notepad"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "ok");
  EXPECT_FALSE(r.timedOut);
}

TEST_F(ServiceTest, AnExpiredCertificateIsNamed) {
  sim::ServiceOptions options;
  options.expiredCertificate = true;
  sim::Service expired(options);
  writeFile(home.file("expired.pem"), expired.caPem());
  auto env = environment();
  env["HTTPS_PROXY"] = expired.proxyUrl();
  env["SSL_CERT_FILE"] = home.file("expired.pem");
  ProcessResult r = qvn({"-t", "notepad"}, env);
  expectRequestFailure(r, kRun);
  EXPECT_NE(r.err.find("the server's certificate could not be verified (certificate has expired)"),
            std::string::npos)
      << r.err;
  EXPECT_TRUE(expired.requests().empty());
}

}  // namespace
}  // namespace qvn::testing
