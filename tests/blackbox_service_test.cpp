// Running commands and pressing buttons through the real binary, a proxy and real TLS.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "service_fixture.h"

namespace qvn::testing {
namespace {

const std::string kRun = "https://www.quorvane.com/api/run/triggersave";

struct QueryCase {
  std::vector<std::string> args;
  std::string path;
  std::string query;  // after the token's value
};

TEST_F(ServiceTest, RequestsCarryExactlyTheirQueryToTheWebHost) {
  const QueryCase cases[] = {
      {{"-t", "notepad"}, "/api/run/triggersave", "&trigger=notepad"},
      {{"-t", "notepad", "-c", "Office PC"},
       "/api/run/triggersave",
       "&trigger=notepad&computer=Office%20PC"},
      {{"-t", "backup", "-p", "C:\\data now"},
       "/api/run/triggersave",
       "&trigger=backup&params=C:%5Cdata%20now"},
      {{"-t", "notepad", "-p", "x&y=1"}, "/api/run/triggersave", "&trigger=notepad&params=x&y=1"},
      {{"-P", "Living room", "-b", "Lights on"},
       "/api/panel/trigger",
       "&button=Lights%20on&panel=Living%20room"},
      {{"-P", "Home", "-b", "Fan", "-p", "50%"},
       "/api/panel/trigger",
       "&button=Fan&panel=Home&params=50%25"},
      {{"-P", "Home", "-b", "Fan", "-c", "Office PC", "-t", "notepad"},
       "/api/panel/trigger",
       "&button=Fan&panel=Home"},
      // Empty values are absent; a button without a panel is not sent.
      {{"-t", "notepad", "-c", "", "-p="}, "/api/run/triggersave", "&trigger=notepad"},
      {{"-b", "Fan", "-t", "notepad"}, "/api/run/triggersave", "&trigger=notepad"},
  };
  service.fallback([](const sim::Request&) { return sim::Response{200, {}, "Command sent"}; });
  for (const QueryCase& c : cases) {
    SCOPED_TRACE(c.query);
    service.clearRecords();
    ProcessResult r = qvn(c.args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Command sent");
    EXPECT_EQ(r.err, "");
    ASSERT_EQ(service.requests().size(), 1u);
    const sim::Request request = service.requests().front();
    EXPECT_EQ(service.connectTargets(), std::vector<std::string>{"www.quorvane.com:443"});
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.host(), "www.quorvane.com");
    EXPECT_EQ(request.path(), c.path);
    EXPECT_EQ(request.query(), "token=" + kToken + c.query);
  }
}

TEST_F(ServiceTest, TheRequestCarriesNothingOfItsOwnButGzipAndTheLibraryName) {
  answer("www.quorvane.com", "/api/run/triggersave", {200, {}, "ok"});
  ASSERT_EQ(qvn({"-t", "notepad"}).status, 0);
  ASSERT_EQ(service.requests().size(), 1u);
  const sim::Request request = service.requests().front();
  EXPECT_EQ(request.header("User-Agent").value_or("").rfind("Boost.Beast/", 0), 0u);
  EXPECT_EQ(request.header("User-Agent").value_or("").find(' '), std::string::npos);
  EXPECT_EQ(request.header("Accept-Encoding"), "gzip");
  for (const char* absent : {"Cookie", "Authorization", "Proxy-Authorization", "Referer"}) {
    EXPECT_FALSE(request.header(absent)) << absent;
  }
}

TEST_F(ServiceTest, EveryByteOfAnOptionValueIsEscapedByTheRule) {
  std::string all;
  std::string expected;
  const std::string pass =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~$&+:=@";
  for (int byte = 1; byte <= 0xFF; ++byte) {
    const char c = static_cast<char>(byte);
    all += c;
    if (pass.find(c) != std::string::npos) {
      expected += c;
    } else {
      char triple[4];
      std::snprintf(triple, sizeof triple, "%%%02X", byte);
      expected += triple;
    }
  }
  answer("www.quorvane.com", "/api/run/triggersave", {200, {}, "ok"});
  ProcessResult r = qvn({"--trigger", all});
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(service.requests().size(), 1u);
  EXPECT_EQ(service.requests().front().query(), "token=" + kToken + "&trigger=" + expected);
}

TEST_F(ServiceTest, AnswersArePrintedByteForByteWhateverTheirStatus) {
  const sim::Response cases[] = {
      {200, {}, "Command notepad sent to Office PC"},
      {200, {}, ""},
      {404, {}, "No such trigger\n"},
      {500, {{"Content-Type", "text/html"}}, "<h1>Server error</h1>"},
      {200, {}, std::string("\x00\x01\xFF\r\n\x7F binary", 12)},
  };
  for (const sim::Response& response : cases) {
    SCOPED_TRACE(response.status);
    answer("www.quorvane.com", "/api/panel/trigger", response);
    ProcessResult r = qvn({"-P", "Home", "-b", "Fan"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, response.body);
    EXPECT_EQ(r.err, "");
  }
}

TEST_F(ServiceTest, AGzipAnswerIsDecoded) {
  const std::string body(50000, 'z');
  sim::Response response{200, {}, body};
  response.gzipWhenOffered = true;
  answer("www.quorvane.com", "/api/run/triggersave", response);
  ProcessResult r = qvn({"-t", "notepad"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, body);

  // A body that claims gzip but is not: the run fails.
  answer("www.quorvane.com", "/api/run/triggersave",
         {200, {{"Content-Encoding", "gzip"}}, "definitely not gzip"});
  expectRequestFailure(qvn({"-t", "notepad"}), kRun);
}

// Answers /hop/N with a redirect to /hop/N+1 until `hops` redirects have been sent.
void redirectChain(sim::Service& service, int hops, const std::string& last) {
  service.fallback([hops, last](const sim::Request& request) {
    int n = request.path() == "/api/run/triggersave" ? 0 : std::stoi(request.path().substr(5));
    if (n < hops) {
      return sim::Response{302, {{"Location", "/hop/" + std::to_string(n + 1) + "?token=x"}}, ""};
    }
    return sim::Response{200, {}, last};
  });
}

TEST_F(ServiceTest, NineRedirectsAreFollowedATenthFails) {
  redirectChain(service, 9, "arrived");
  ProcessResult r = qvn({"-t", "notepad"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "arrived");
  EXPECT_EQ(service.requests().size(), 10u);

  service.clearRecords();
  redirectChain(service, 10, "never seen");
  r = qvn({"-t", "notepad"});
  expectRequestFailure(r, kRun);
  EXPECT_EQ(service.requests().size(), 10u);
}

TEST_F(ServiceTest, ARedirectToPlainHttpIsRefused) {
  answer("www.quorvane.com", "/api/run/triggersave",
         {302, {{"Location", "http://www.quorvane.com/api/run/triggersave?token=" + kToken}}, ""});
  ProcessResult r = qvn({"-t", "notepad"});
  expectRequestFailure(r, kRun);
  EXPECT_NE(r.err.find("not https"), std::string::npos) << r.err;
  EXPECT_EQ(service.requests().size(), 1u);
}

TEST_F(ServiceTest, ATokenEndingInALineEndSendsNothing) {
  for (const std::string ending : {"\n", "\r\n"}) {
    setToken(kToken + ending);
    ProcessResult r = qvn({"-t", "notepad"});
    expectRequestFailure(r, kRun);
    EXPECT_TRUE(service.connectTargets().empty());
  }
}

uint16_t unusedPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);  // nothing listens there now
  return ntohs(address.sin_port);
}

TEST_F(ServiceTest, ConnectionFailuresEndTheRunWithoutTheToken) {
  answer("www.quorvane.com", "/api/run/triggersave", {200, {}, "ok"});

  auto env = environment();
  env["HTTPS_PROXY"] = "http://127.0.0.1:" + std::to_string(unusedPort());
  expectRequestFailure(qvn({"-t", "notepad"}, env), kRun);

  sim::Service other;  // another authority, which the client does not trust
  writeFile(home.file("other.pem"), other.caPem());
  env = environment();
  env["SSL_CERT_FILE"] = home.file("other.pem");
  ProcessResult r = qvn({"-t", "notepad"}, env);
  expectRequestFailure(r, kRun);
  EXPECT_NE(r.err.find("certificate"), std::string::npos) << r.err;
  EXPECT_TRUE(service.requests().empty());

  sim::Response cut{200, {}, std::string(1000, 'x')};
  cut.fault = sim::Fault::CutBody;
  cut.cutAfter = 10;
  answer("www.quorvane.com", "/api/run/triggersave", cut);
  expectRequestFailure(qvn({"-t", "notepad"}), kRun);

  answer("www.quorvane.com", "/api/run/triggersave", {200, {}, "", false, sim::Fault::Close});
  expectRequestFailure(qvn({"-t", "notepad"}), kRun);
}

TEST_F(ServiceTest, OnlyTheHttpsProxyVariablesCount) {
  answer("www.quorvane.com", "/api/run/triggersave", {200, {}, "ok"});
  const std::string dead = "http://127.0.0.1:" + std::to_string(unusedPort());
  struct {
    const char* name;
    std::map<std::string, std::string> proxies;
    bool reachesProxy;
  } const rows[] = {
      {"upper case wins", {{"HTTPS_PROXY", service.proxyUrl()}, {"https_proxy", dead}}, true},
      {"lower case alone", {{"https_proxy", service.proxyUrl()}}, true},
      {"empty upper case falls to lower",
       {{"HTTPS_PROXY", ""}, {"https_proxy", service.proxyUrl()}},
       true},
      {"ALL_PROXY is not read", {{"ALL_PROXY", service.proxyUrl()}}, false},
      {"http_proxy is not read", {{"http_proxy", service.proxyUrl()}}, false},
      {"NO_PROXY bypasses",
       {{"HTTPS_PROXY", service.proxyUrl()}, {"NO_PROXY", "quorvane.com"}},
       false},
      {"no_proxy bypasses", {{"HTTPS_PROXY", service.proxyUrl()}, {"no_proxy", "*"}}, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    service.clearRecords();
    std::map<std::string, std::string> env = {{"HOME", home.path()},
                                              {"SSL_CERT_FILE", home.file("ca.pem")}};
    env.insert(row.proxies.begin(), row.proxies.end());
    ProcessResult r = qvn({"-t", "notepad"}, env);
    if (row.reachesProxy) {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.out, "ok");
    } else {
      // Going direct from this machine cannot reach the service.
      expectRequestFailure(r, kRun);
      EXPECT_TRUE(service.connectTargets().empty());
    }
  }
}

}  // namespace
}  // namespace qvn::testing
