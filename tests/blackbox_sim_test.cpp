// qvn-sim's demo account as a user meets it through the real qvn: pairing through the account
// page's form, the listings, running and pressing, and the refusals.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <sstream>
#include <thread>

#include "base64.h"
#include "demo_service.h"
#include "ntlm.h"
#include "service_fixture.h"
#include "tls.h"

namespace qvn::testing {
namespace {

// One plain HTTP request to the stand-in's own port, as a browser would send it.
std::string httpExchange(uint16_t port, const std::string& request) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return "";
  }
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string answer;
  char buffer[4096];
  for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) {
    answer.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return answer;
}

std::string getPage(uint16_t port, const std::string& target) {
  return httpExchange(
      port, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
}

// The form's post, and the page its answer sends the browser to (Post/Redirect/Get).
struct Posted {
  std::string answer;  // the answer to the post itself
  std::string page;    // the page at its Location
};
Posted postPairCode(uint16_t port, const std::string& code) {
  const std::string body = "code=" + code;
  Posted posted;
  posted.answer =
      httpExchange(port,
                   "POST /pair HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                   "Content-Type: application/x-www-form-urlencoded\r\n"
                   "Content-Length: " +
                       std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
  const size_t at = posted.answer.find("\r\nLocation: ");
  if (at != std::string::npos) {
    const size_t start = at + 12;
    posted.page =
        getPage(port, posted.answer.substr(start, posted.answer.find("\r\n", start) - start));
  }
  return posted;
}

class SimTest : public ServiceTest {
 protected:
  sim::DemoService demo{service, sim::defaultAccount()};

  void SetUp() override {
    ServiceTest::SetUp();
    std::filesystem::remove_all(home.file(".QuorvaneData"));
  }

  // Pairs through the account page, as a user types the code shown by qvn --pair.
  ProcessResult pairThroughThePage() {
    ProcessResult result;
    std::thread pairing([&] { result = qvn({"--pair"}); });
    std::string code;
    for (int i = 0; i < 100 && code.empty(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      auto codes = demo.issuedPairCodes();
      code = codes.empty() ? "" : codes.front();
    }
    std::string page = postPairCode(service.port(), code).page;
    pairing.join();
    EXPECT_NE(page.find("Pair code " + code + " entered"), std::string::npos) << page;
    EXPECT_NE(result.out.find("\n" + code + "\n"), std::string::npos) << result.out;
    return result;
  }
};

TEST_F(SimTest, PairListRunAndPressThroughTheDemoAccount) {
  ProcessResult paired = pairThroughThePage();
  EXPECT_EQ(paired.status, 0) << paired.err;
  EXPECT_TRUE(
      paired.out.ends_with("Waiting..Token saved.\n"
                           "Go ahead and run something like:  qvn --list"))
      << paired.out;
  EXPECT_EQ(readFile(home.file(".QuorvaneData/token.tkn")).size(), 32u);

  struct {
    std::vector<std::string> args;
    std::string out;
  } const steps[] = {
      {{"--list"},
       "0 qvn --computer \"Office PC\" --trigger \"notepad\"\n"
       "1 qvn --computer \"Office PC\" --trigger \"backup\" --params \"(your parameters)\"\n"
       "2 qvn --computer \"Office PC\" --trigger \"lock\"\n"
       "3 qvn --computer \"Living room PC\" --trigger \"play\" --params \"(your parameters)\"\n"},
      {{"--listpanels"},
       "0 qvn --panel \"Living room\" --button \"Lights on\"\n"
       "1 qvn --panel \"Living room\" --button \"Lights off\"\n"
       "2 qvn --panel \"Living room\" --button \"Movie night\"\n"
       "3 qvn --panel \"Office\" --button \"Lock all\"\n"},
      {{"-t", "notepad", "-c", "Office PC"}, "Command notepad sent to Office PC\n"},
      {{"-t", "play", "-c", "Living room PC", "-p", "jazz 50%"},
       "Command play sent to Living room PC with parameters: jazz 50%\n"},
      {{"-P", "Living room", "-b", "Lights on"}, "Button Lights on pressed on panel Living room\n"},
      {{"-t", "format-disk"}, "Unknown trigger: format-disk (not defined on Office PC)\n"},
      {{"-t", "notepad", "-c", "Garage"}, "Unknown computer: Garage\n"},
      {{"-P", "Attic", "-b", "Fan"}, "Unknown panel: Attic\n"},
      {{"-P", "Office", "-b", "Fan"}, "Unknown button: Fan (not on panel Office)\n"},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.args.front() + " " + step.args.back());
    ProcessResult r = qvn(step.args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, step.out);
  }
  const std::vector<std::string> activity = demo.activity();
  EXPECT_NE(std::find(activity.begin(), activity.end(),
                      "pressed: Button Lights on pressed on panel Living room"),
            activity.end());
  // The Activity page: newest first, each with its time and its outcome, refusals included.
  const std::string page = getPage(service.port(), "/activity");
  const size_t ran = page.find("ran: Command notepad sent to Office PC");
  const size_t refused = page.find("<span class=\"outcome\">refused</span> refused: Unknown");
  EXPECT_NE(ran, std::string::npos);
  EXPECT_NE(refused, std::string::npos);
  EXPECT_NE(page.find("<span class=\"outcome\">done</span> ran: Command notepad"),
            std::string::npos);
  EXPECT_LT(refused, ran) << "the refusal came last, so it is listed first";
  EXPECT_NE(page.find("<time>"), std::string::npos);
}

// The Pair page's answers, without a browser: each way a code can be typed, each way it can be
// wrong, and what the page then shows and keeps.
class SimPageTest : public ServiceTest {
 protected:
  // The page's clock, moved on by the test: a code expires when the test says so, however long
  // the machine takes to run it.
  std::atomic<sim::Clock::duration> elapsed{};
  sim::DemoOptions options = [this] {
    sim::DemoOptions o;
    o.pairCodeLifetime = std::chrono::minutes(10);
    o.now = [this] { return sim::Clock::time_point{} + elapsed.load(); };
    return o;
  }();
  sim::DemoService demo{service, sim::defaultAccount(), options};

  // A code issued to a qvn --pair that is stopped before its first poll.
  std::string issueCode() {
    const size_t before = demo.issuedPairCodes().size();
    std::filesystem::remove_all(home.file(".QuorvaneData"));
    Launch launch;
    launch.program = qvnProgram();
    launch.argv = {"qvn", "--pair"};
    launch.env = environment();
    // Until the code is issued, whatever that takes on a busy machine; the limit is a net.
    launch.stopWhen = [&] { return demo.issuedPairCodes().size() > before; };
    launch.limit = std::chrono::seconds(60);
    EXPECT_TRUE(runProcess(launch).stopped);
    const std::vector<std::string> codes = demo.issuedPairCodes();
    EXPECT_EQ(codes.size(), before + 1);
    return codes.size() > before ? codes.back() : "";
  }
};

std::string lowerWithoutHyphen(std::string code) {
  std::string out;
  for (char c : code) {
    if (c != '-') {
      out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
  }
  return out;
}

TEST_F(SimPageTest, PairCodesAsPeopleTypeThemAndEachRefusalOnItsOwn) {
  const std::string stale = issueCode();
  elapsed = elapsed.load() + options.pairCodeLifetime;  // `stale` has expired
  const std::string code = issueCode();
  const std::string fresh = issueCode();
  struct {
    std::string typed;  // as the form sends it
    std::string location;
    std::vector<std::string> shown;
  } const cases[] = {
      {"+" + lowerWithoutHyphen(code) + "+",
       "/pair/done?code=" + code,
       {"role=\"status\"", "autofocus><strong>Paired.</strong> Pair code " + code + " entered"}},
      {code,
       "/pair?error=used&code=" + code,
       {"role=\"alert\"", "has been entered already", "aria-invalid=\"true\" value=\"" + code}},
      {stale, "/pair?error=expired&code=" + stale, {"role=\"alert\"", "has expired"}},
      {"ZZZZ-ZZZZ",
       "/pair?error=wrong&code=ZZZZ-ZZZZ",
       {"No pairing has the code ZZZZ-ZZZZ", "value=\"ZZZZ-ZZZZ\""}},
      // A command is code, so it never breaks across lines.
      {"", "/pair?error=empty&code=", {"Type the pair code that <code>qvn --pair</code> shows."}},
      {"%3Cb%3E%22x",
       "/pair?error=wrong&code=%3Cb%3E%22x",
       {"the code &lt;b&gt;&quot;x.", "value=\"&lt;b&gt;&quot;x\""}},
  };
  for (const auto& c : cases) {
    const Posted posted = postPairCode(service.port(), c.typed);
    EXPECT_EQ(posted.answer.rfind("HTTP/1.1 303 ", 0), 0u) << c.typed << posted.answer;
    EXPECT_NE(posted.answer.find("\r\nLocation: " + c.location + "\r\n"), std::string::npos)
        << c.typed << posted.answer;
    for (const std::string& part : c.shown) {
      EXPECT_NE(posted.page.find(part), std::string::npos) << c.typed << ": " << part;
    }
    EXPECT_EQ(posted.page.find("<b>"), std::string::npos) << c.typed;
  }
  // Every page has its own address, and the log names only the code that was typed.
  for (const char* page : {"/computers", "/panels", "/pair", "/activity"}) {
    const std::string answer = getPage(service.port(), page);
    EXPECT_EQ(answer.rfind("HTTP/1.1 200 ", 0), 0u) << page;
    EXPECT_NE(answer.find("<html lang=\"en\">"), std::string::npos) << page;
    EXPECT_NE(answer.find("name=\"viewport\""), std::string::npos) << page;
    EXPECT_NE(answer.find("<summary>Dana Demo</summary>"), std::string::npos) << page;
  }
  const std::string log = getPage(service.port(), "/activity");
  EXPECT_NE(log.find("pair code " + code + " entered"), std::string::npos);
  EXPECT_EQ(log.find(stale), std::string::npos);
  EXPECT_EQ(log.find(fresh), std::string::npos);
  EXPECT_NE(getPage(service.port(), "/computers").find("Living room PC"), std::string::npos);
  EXPECT_NE(getPage(service.port(), "/panels").find("Movie night"), std::string::npos);
}

TEST_F(SimTest, AnUnknownTokenIsRefusedEverywhere) {
  setToken("not-a-token-of-this-account");
  // A refused run or press is the service's answer, shown as it comes.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-t", "notepad"}, {"-P", "Office", "-b", "Lock all"}}) {
    ProcessResult r = qvn(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "Unknown token. Delete the token file (.QuorvaneData/token.tkn in your home "
              "directory), then run qvn --pair.\n");
  }
  // A refused listing has no records to list, and the words say what the service answered.
  for (const char* list : {"-l", "-L"}) {
    ProcessResult r = qvn({list});
    EXPECT_EQ(r.status, 2) << list;
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("the answer has no \"records\". The service answered with status 401: "
                         "\"{\"error\":\"Unknown token. Delete the token file"),
              std::string::npos)
        << r.err;
  }
  EXPECT_TRUE(demo.activity().empty());
}

TEST(SimProgram, AMalformedAccountFileIsRefusedAtStart) {
  TempDir dir;
  struct {
    std::string content;
    std::string fault;
  } const cases[] = {
      {"{", "it is not valid JSON"},
      {"[]", "it is not a JSON object"},
      {R"({"computers":[{"name":"A"}],"commands":[],"panels":[]})", "no computer is the default"},
      {R"({"computers":[{"name":"A","default":true}],"commands":[{"trigger":"x","computer":"B"}],"panels":[]})",
       "command 0 belongs to \"B\", which is not a computer"},
      {R"({"computers":[{"name":"A","default":true}],"commands":[],"panels":[{"name":"P"}]})",
       "panel 0 has no \"buttons\""},
  };
  for (const auto& c : cases) {
    writeFile(dir.file("account.json"), c.content);
    Launch launch;
    launch.program = QVN_SIM_BINARY;
    launch.argv = {"qvn-sim", "--account", dir.file("account.json"), "--state-dir", dir.path()};
    ProcessResult r = runProcess(launch);
    EXPECT_EQ(r.status, 1) << c.content;
    EXPECT_NE(r.err.find(dir.file("account.json")), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.fault), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
  }
}

// A wait that is not a number of seconds, or longer than a day, would overflow the clock's
// arithmetic and pair at once: a usage error, and the stand-in never starts.
TEST(SimProgram, AnAutoPairBeyondADayIsAUsageError) {
  for (const std::string value : {"1e10", "1e300", "inf", "nan", "-1", "86400.5", "x"}) {
    SCOPED_TRACE(value);
    TempDir dir;
    Launch launch;
    launch.program = QVN_SIM_BINARY;
    launch.argv = {"qvn-sim", "--auto-pair", value, "--state-dir", dir.path()};
    ProcessResult r = runProcess(launch);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("qvn-sim: --auto-pair takes a number of seconds up to a day (86400), "
                          "not " +
                              value + "\n",
                          0),
              0u)
        << r.err;
  }
  for (const std::string value : {"inf", "1e300"}) {
    Launch launch;
    launch.program = QVN_SIM_BINARY;
    launch.argv = {"qvn-sim", "--port", value};
    EXPECT_EQ(runProcess(launch).status, 2) << value;
  }
}

// A connection to the stand-in's proxy that is kept between requests, as an NTLM client keeps
// it: each exchange sends one head and reads one answer head.
class ProxyConnection {
 public:
  explicit ProxyConnection(uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~ProxyConnection() { ::close(fd_); }
  bool connected() const { return connected_; }
  // CONNECT with this Proxy-Authorization (none when empty); the answer's head.
  std::string connect(const std::string& authorization) {
    std::string request = "CONNECT www.quorvane.com:443 HTTP/1.1\r\nHost: www.quorvane.com:443\r\n";
    if (!authorization.empty()) {
      request += "Proxy-Authorization: " + authorization + "\r\n";
    }
    request += "\r\n";
    ::send(fd_, request.data(), request.size(), MSG_NOSIGNAL);
    std::string head;
    char c = 0;
    while (head.find("\r\n\r\n") == std::string::npos && ::recv(fd_, &c, 1, 0) == 1) {
      head += c;
    }
    return head;
  }

 private:
  int fd_;
  bool connected_ = false;
};

// An NTLM message of `type` with the fields a client sends, in base64.
std::string ntlmOf(int type) {
  std::string message("NTLMSSP\0", 8);
  message += static_cast<char>(type);
  message += std::string(3, '\0');
  message += std::string(32, '\0');
  return sim::toBase64(message);
}

TEST(SimService, TheNtlmProxyTakesAnExchangeThatOneConnectionCarries) {
  sim::Service service;
  service.requireProxyNtlm(true);
  {
    ProxyConnection one(service.port());
    ASSERT_TRUE(one.connected());
    const std::string first = one.connect("");
    EXPECT_EQ(first.rfind("HTTP/1.1 407 ", 0), 0u) << first;
    EXPECT_NE(first.find("Proxy-Authenticate: NTLM\r\n"), std::string::npos) << first;
    // The negotiate message gets a challenge in the scheme it came in.
    for (const std::string scheme : {"NTLM", "Negotiate"}) {
      const std::string challenged = one.connect(scheme + " " + ntlmOf(1));
      EXPECT_EQ(challenged.rfind("HTTP/1.1 407 ", 0), 0u) << challenged;
      const size_t at = challenged.find("Proxy-Authenticate: " + scheme + " ");
      ASSERT_NE(at, std::string::npos) << challenged;
      const std::string token = challenged.substr(
          at + 21 + scheme.size(), challenged.find('\r', at) - at - 21 - scheme.size());
      const std::optional<sim::NtlmMessage> message = sim::ntlmMessage(scheme + " " + token);
      ASSERT_TRUE(message) << token;
      EXPECT_EQ(message->type, 2);
    }
    const std::string opened = one.connect("NTLM " + ntlmOf(3));
    EXPECT_EQ(opened, "HTTP/1.1 200 Connection established\r\n\r\n");
  }
  {
    // An authenticate message on a connection that never negotiated is refused.
    ProxyConnection other(service.port());
    const std::string refused = other.connect("NTLM " + ntlmOf(3));
    EXPECT_EQ(refused.rfind("HTTP/1.1 407 ", 0), 0u) << refused;
    // Basic is no NTLM logon.
    EXPECT_EQ(other.connect("Basic YWxpY2U6cHc=").rfind("HTTP/1.1 407 ", 0), 0u);
  }
  EXPECT_EQ(service.ntlmExchanges(), (std::vector<bool>{true, false}));
}

// One authority for many stand-ins, and for many processes (the Windows suite trusts it once
// for a run): made again from its certificate and key, it is the same authority, and a client
// that trusts it reaches a stand-in that presents it.
TEST(SimAuthority, MadeAgainFromItsCertificateAndKeyItIsTheSameAuthority) {
  const sim::Authority first(sim::ServiceOptions{}.hosts);
  auto again = std::make_shared<const sim::Authority>(first.caPem(), first.caKeyPem(),
                                                      sim::ServiceOptions{}.hosts);
  EXPECT_EQ(again->caPem(), first.caPem());
  EXPECT_EQ(again->caName(), first.caName());
  EXPECT_THROW(sim::Authority(first.caPem(), sim::Authority({"x"}).caKeyPem(), {"x"}),
               std::runtime_error);
  sim::ServiceOptions options;
  options.authority = again;
  sim::Service service(options);
  service.fallback([](const sim::Request&) { return sim::Response{200, {}, "ok"}; });
  TempDir home;
  std::filesystem::create_directories(home.file(".QuorvaneData"));
  writeFile(home.file(".QuorvaneData/token.tkn"), "tok");
  writeFile(home.file("ca.pem"), first.caPem());
  Launch launch;
  launch.program = qvnProgram();
  launch.argv = {"qvn", "-t", "notepad"};
  launch.env = {{"HOME", home.path()},
                {"HTTPS_PROXY", service.proxyUrl()},
                {"SSL_CERT_FILE", home.file("ca.pem")}};
  ProcessResult r = runProcess(launch);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "ok");
}

TEST(SimProgram, AListenAddressOrProxyCredentialsItCannotUseAreRefused) {
  struct {
    std::vector<std::string> args;
    int status;
    std::string err;
  } const cases[] = {
      {{"--proxy-credentials", "alice"}, 2, "qvn-sim: --proxy-credentials takes USER:PASSWORD\n"},
      {{"--listen", "localhost"},
       1,
       "qvn-sim: cannot listen on localhost:0: not an IPv4 address\n"},
      {{"--listen", "192.0.2.1"}, 1, "qvn-sim: cannot listen on 192.0.2.1:0: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    TempDir dir;
    Launch launch;
    launch.program = QVN_SIM_BINARY;
    launch.argv = {"qvn-sim", "--state-dir", dir.path()};
    launch.argv.insert(launch.argv.end(), c.args.begin(), c.args.end());
    ProcessResult r = runProcess(launch);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << r.err;
    EXPECT_FALSE(std::filesystem::exists(dir.file("ca.pem")));
  }
}

// The stand-in on another address, with a proxy that asks for credentials, as qvn-sim's
// --listen and --proxy-credentials set it up.
TEST(SimService, ListensWhereToldAndAsksForTheProxyCredentials) {
  sim::ServiceOptions options;
  options.address = "127.0.0.3";
  sim::Service service(options);
  service.requireProxyCredentials("alice:s3cret");
  service.fallback([](const sim::Request&) { return sim::Response{200, {}, "ok"}; });
  ASSERT_EQ(service.proxyUrl(), "http://127.0.0.3:" + std::to_string(service.port()));
  TempDir home;
  std::filesystem::create_directories(home.file(".QuorvaneData"));
  writeFile(home.file(".QuorvaneData/token.tkn"), "tok");
  writeFile(home.file("ca.pem"), service.caPem());
  for (const auto& [proxy, status] : std::vector<std::pair<std::string, int>>{
           {"http://alice:s3cret@127.0.0.3:", 0}, {"http://127.0.0.3:", 2}}) {
    Launch launch;
    launch.program = qvnProgram();
    launch.argv = {"qvn", "-t", "notepad"};
    launch.env = {{"HOME", home.path()},
                  {"HTTPS_PROXY", proxy + std::to_string(service.port())},
                  {"SSL_CERT_FILE", home.file("ca.pem")}};
    ProcessResult r = runProcess(launch);
    EXPECT_EQ(r.status, status) << proxy << r.err;
  }
}

TEST(SimProgram, SaysItsVersionAsQvnDoes) {
  Launch launch;
  launch.program = qvnProgram();
  launch.argv = {"qvn", "--version"};
  const ProcessResult qvn = runProcess(launch);
  launch.program = QVN_SIM_BINARY;
  launch.argv = {"qvn-sim", "--version"};
  const ProcessResult sim = runProcess(launch);
  ASSERT_EQ(qvn.out.rfind("qvn version ", 0), 0u) << qvn.out;
  EXPECT_EQ(sim.status, 0);
  EXPECT_EQ(sim.out, "qvn-sim" + qvn.out.substr(3));
  EXPECT_EQ(sim.err, "");
}

// The stand-in never replaces a file it did not make, and removes only what it made.
TEST(SimProgram, ACaPemItDidNotWriteIsLeftAlone) {
  TempDir dir;
  writeFile(dir.file("ca.pem"), "the user's own\n");
  Launch launch;
  launch.program = QVN_SIM_BINARY;
  launch.argv = {"qvn-sim", "--state-dir", dir.path(), "--port", "0"};
  ProcessResult r = runProcess(launch);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find(dir.file("ca.pem") + " already exists"), std::string::npos) << r.err;
  EXPECT_EQ(readFile(dir.file("ca.pem")), "the user's own\n");
}

// The address space of the process that hosts the stand-in, in KiB.
long virtualSizeKiB() {
  std::istringstream status(readFile("/proc/self/status"));
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmSize:", 0) == 0) {
      return std::stol(line.substr(7));
    }
  }
  return -1;
}

// Each connection's worker ends with it: a long day of clients leaves the stand-in as it was,
// and it still answers.
TEST_F(SimTest, ThousandsOfConnectionsLeaveNothingBehind) {
  for (int i = 0; i < 50; ++i) {
    getPage(service.port(), "/");
  }
  const long before = virtualSizeKiB();
  for (int i = 0; i < 3000; ++i) {
    ASSERT_NE(getPage(service.port(), "/").rfind("HTTP/1.1 ", 0), std::string::npos) << i;
  }
  // Finished workers leave as soon as their connection closes; a thread's stack goes with the
  // thread a moment after it has left, which a busy machine draws out: waited for, with a net.
  ASSERT_TRUE(service.waitForWorkers(0, net(std::chrono::seconds(60))));
  // A kept worker costs a thread's stack, 8 MiB: 3000 of them would be 24 GiB.
  const long bound = 256L * 1024;
  long after = virtualSizeKiB();
  for (int i = 0; i < 600 && after - before >= bound; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    after = virtualSizeKiB();
  }
  EXPECT_LT(after - before, bound) << before << " KiB, then " << after << " KiB";
  ProcessResult r = qvn({"--list"});
  EXPECT_EQ(r.status, 0) << r.err;
}

// Every worker held by a client that sends a byte now and then (a request head, or a CONNECT and
// then a handshake that never ends): each loses its connection a few seconds after it was
// accepted, and qvn is served again, where before every client was locked out with a 503.
TEST_F(SimTest, ClientsThatDripBytesCannotLockOthersOut) {
  std::vector<int> drips;
  for (size_t i = 0; i < sim::kMaxWorkers; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(service.port());
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // Half stop inside a head; the others open a tunnel and never send their handshake.
    const std::string first = i % 2 == 0 ? "G" : "CONNECT www.quorvane.com:443 HTTP/1.1\r\n\r\n";
    ::send(fd, first.data(), first.size(), MSG_NOSIGNAL);
    drips.push_back(fd);
  }
  ASSERT_TRUE(service.waitForWorkers(sim::kMaxWorkers, net(std::chrono::seconds(60))));
  EXPECT_NE(getPage(service.port(), "/").find("503"), std::string::npos);
  // A byte a second keeps every read short, never the head.
  for (int second = 0; second < 12; ++second) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    for (size_t i = 0; i < drips.size(); i += 2) {
      ::send(drips[i], "E", 1, MSG_NOSIGNAL);
    }
  }
  ProcessResult r = qvn({"--list"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out, "");
  for (int fd : drips) {
    ::close(fd);
  }
}

// The width of r and of s in `cert`'s ECDSA signature, in bytes.
std::pair<int, int> signatureWidths(const X509* cert) {
  const ASN1_BIT_STRING* signature = nullptr;
  X509_get0_signature(&signature, nullptr, cert);
  const unsigned char* der = ASN1_STRING_get0_data(signature);
  ECDSA_SIG* sig = d2i_ECDSA_SIG(nullptr, &der, ASN1_STRING_length(signature));
  if (sig == nullptr) {
    return {0, 0};
  }
  std::pair<int, int> widths{BN_num_bytes(ECDSA_SIG_get0_r(sig)),
                             BN_num_bytes(ECDSA_SIG_get0_s(sig))};
  ECDSA_SIG_free(sig);
  return widths;
}

// Wine cannot verify an ECDSA signature whose r or s is short (one in about 128 is), which made
// the Windows suite fail now and then. Over 300 authorities, about five such signatures would be
// drawn if the stand-in did not sign again.
TEST(SimAuthority, SignsEveryCertificateWithFullWidthValues) {
  for (int i = 0; i < 300; ++i) {
    sim::Authority authority({"www.quorvane.com", "quorvane.com"});
    const X509* server = SSL_CTX_get0_certificate(authority.serverContext());
    ASSERT_NE(server, nullptr);
    EXPECT_EQ(signatureWidths(server), std::make_pair(32, 32)) << "server certificate " << i;

    BIO* bio =
        BIO_new_mem_buf(authority.caPem().data(), static_cast<int>(authority.caPem().size()));
    X509* ca = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    ASSERT_NE(ca, nullptr);
    EXPECT_EQ(signatureWidths(ca), std::make_pair(32, 32)) << "authority " << i;
    X509_free(ca);
  }
}

}  // namespace
}  // namespace qvn::testing
