// A local stand-in for the Quorvane service, reached the way the real one is: the client finds an
// HTTP CONNECT proxy through HTTPS_PROXY, the proxy hands the tunnel to a TLS server that presents
// a certificate for the service's host names, and the client verifies it against the stand-in's
// own authority. Routes say what each request is answered with; every request is recorded.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tls.h"

namespace qvn::sim {

using Clock = std::chrono::steady_clock;
using Headers = std::vector<std::pair<std::string, std::string>>;

struct Request {
  std::string connectTarget;  // what the client asked the proxy for; empty for a plain request
  std::string method;
  std::string target;  // as sent on the request line
  std::string version;
  Headers headers;
  std::string body;  // as long as Content-Length says
  Clock::time_point arrival;

  // The header's value (names compared without case), or nullopt.
  std::optional<std::string> header(const std::string& name) const;
  std::string host() const { return header("Host").value_or(""); }
  // The path and the raw query, split at the first "?". An absolute-form target is reduced first.
  std::string path() const;
  std::string query() const;
};

enum class Fault {
  None,
  CutBody,      // announce the whole length, send `cutAfter` bytes, close
  NeverAnswer,  // keep the connection open and send nothing until the stand-in stops
  Close,        // close the connection without an answer
  CloseAfter,   // answer, then close the connection without saying so beforehand
  // answer, then end TLS with close_notify but keep the TCP connection open (no FIN) until the
  // stand-in stops
  CloseNotifyOnly,
};

struct Response {
  int status = 200;
  Headers headers;
  std::string body;
  bool gzipWhenOffered = false;  // gzip the body when the client accepts it
  Fault fault = Fault::None;
  size_t cutAfter = 0;
  // The body already gzipped, for answers sent many times (a large listing in a benchmark).
  std::shared_ptr<const std::string> gzipped = nullptr;
  // When set, these bytes go out instead of an answer made from the fields above, and the
  // connection closes: a hostile or broken server, byte for byte.
  std::shared_ptr<const std::string> raw = nullptr;
  // For a raw answer: keep the connection open for the next request, and send `later` after
  // `laterDelay` while it idles (a stray byte, an answer ahead of its request).
  bool keepOpen = false;
  std::string later = std::string();
  std::chrono::milliseconds laterDelay{0};
  // Send `later` at once instead, as a TLS record of its own that reaches the client together
  // with the answer, in the same read.
  bool laterTogether = false;
  // For a raw answer: send `later` one byte at a time, this long apart, as a trickle does.
  std::chrono::milliseconds dripInterval{0};
};

// An answer of exactly these bytes.
Response rawAnswer(std::string bytes);

using Handler = std::function<Response(const Request&)>;
// A plain-HTTP request to the proxy port itself (a browser on the account page).
using PageHandler = std::function<Response(const Request&)>;

struct ServiceOptions {
  std::string address = "127.0.0.1";  // the IPv4 address the proxy listens on
  uint16_t port = 0;                  // 0: any free port
  // When set ("127.0.0.2:443"), the service also listens there for TLS directly, as the service
  // itself does for a client that reaches it without a proxy (its name resolved to that address).
  std::string directAddress;
  std::vector<std::string> hosts = {"www.quorvane.com", "quorvane.com"};
  bool expiredCertificate = false;  // the service's certificate expired an hour ago
  // When set, the authority and certificate to present (the hosts and expiredCertificate it
  // was made for hold), shared with other stand-ins: a trust store asked to trust it once.
  std::shared_ptr<const Authority> authority;
};

class Service {
 public:
  explicit Service(ServiceOptions options = {});
  ~Service();
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  uint16_t port() const { return port_; }
  std::string proxyUrl() const {
    return "http://" + options_.address + ":" + std::to_string(port_);
  }
  const std::string& caPem() const { return authority_->caPem(); }
  const std::string& caName() const { return authority_->caName(); }

  // Answers requests for `host` and `path` (the part before "?"). Later routes replace earlier.
  void route(const std::string& host, const std::string& path, Handler handler);
  // Answers everything no route matches; the default is a 404 with a short text.
  void fallback(Handler handler);
  // Answers plain HTTP requests made to the proxy port itself.
  void pages(PageHandler handler);
  // After answering CONNECT (or accepting a direct connection), never start the TLS handshake.
  void stallHandshakes(bool stall) { stallHandshakes_ = stall; }
  // Start the TLS handshake only this long after the client's first bytes could come, as a slow
  // server does.
  void delayHandshakes(std::chrono::milliseconds delay) { handshakeDelay_ = delay; }
  // The same for tunnels to one target ("quorvane.com:443") alone.
  void stallHandshakesTo(const std::string& target);
  // Tunnel CONNECT requests for any target to the service, whose certificate names only the
  // service's hosts (a redirect to another host, or a host written another way).
  void tunnelAnyTarget(bool any) { tunnelAnyTarget_ = any; }
  // Send these bytes (interim answers, say) before the answer that opens a tunnel.
  void beforeTunnelOpens(const std::string& bytes);
  // Send these bytes right after the answer that opens a tunnel, in the same write, before the
  // TLS handshake: a proxy that puts bytes of its own into the tunnel.
  void afterTunnelOpens(const std::string& bytes);
  // Answer CONNECT only this long after it came, as a slow proxy does.
  void delayTunnels(std::chrono::milliseconds delay) { tunnelDelay_ = delay; }
  // Never answer CONNECT requests for `target`.
  void stallConnectsTo(const std::string& target);
  // Answer CONNECT only when it carries "Proxy-Authorization: Basic" with `userColonPassword`;
  // otherwise 407 with a Basic challenge, the connection kept for another try.
  void requireProxyCredentials(const std::string& userColonPassword);
  // Answer CONNECT only after an NTLM logon (ntlm.h): the proxy asks for NTLM, a negotiate
  // message gets a challenge (in the scheme it came in, NTLM inside Negotiate too), and any
  // authenticate message that follows on the same connection opens the tunnel; one on another
  // connection is refused again. (Negotiate is not offered: its SPNEGO wrapping is a real
  // proxy's to answer.)
  void requireProxyNtlm(bool require) { proxyNtlm_ = require; }
  // For each authenticate message the proxy took or refused: whether the connection that
  // carried it had carried the negotiate message too.
  std::vector<bool> ntlmExchanges() const;

  // Waits until exactly `count` connections have a worker, for at most `bound`; whether they do.
  bool waitForWorkers(size_t count, std::chrono::milliseconds bound);

  std::vector<Request> requests() const;
  std::vector<std::string> connectTargets() const;
  void clearRecords();

  // Stops accepting, ends every connection and joins every thread. Called by the destructor.
  void stop();

 private:
  void acceptLoop(int listenFd, bool direct);
  void serveConnection(int fd, Clock::time_point accepted);
  void serveTunnel(int fd, const std::string& target, Clock::time_point accepted);
  Response answer(const Request& request);
  void waitForStop();
  void track(int fd, bool add);
  bool startWorker(int fd, Clock::time_point accepted, bool direct);

  ServiceOptions options_;
  std::shared_ptr<const Authority> authority_;
  int listenFd_ = -1;
  int directFd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> stallHandshakes_{false};
  std::atomic<bool> tunnelAnyTarget_{false};
  std::atomic<bool> proxyNtlm_{false};
  std::atomic<std::chrono::milliseconds> tunnelDelay_{std::chrono::milliseconds(0)};
  std::atomic<std::chrono::milliseconds> handshakeDelay_{std::chrono::milliseconds(0)};
  std::string beforeTunnel_;
  std::string afterTunnel_;
  std::thread acceptThread_;
  std::thread directThread_;

  mutable std::mutex mutex_;
  std::condition_variable stopped_;
  std::map<std::pair<std::string, std::string>, Handler> routes_;
  Handler fallback_;
  PageHandler pages_;
  std::deque<Request> requests_;
  std::deque<std::string> connects_;
  std::deque<bool> ntlmExchanges_;
  std::set<std::string> stallHandshakesTo_;
  std::set<std::string> stallConnectsTo_;
  std::string proxyCredentials_;  // "Basic ..." as expected; empty: none asked for
  std::set<int> openFds_;
  // Each connection has a worker of its own that ends with it; stop() waits for them all.
  size_t workers_ = 0;
  std::condition_variable workersChanged_;
};

// More connections at once than this are refused, so a long day of clients cannot exhaust the
// threads or the address space of the process that hosts the stand-in.
inline constexpr size_t kMaxWorkers = 256;
// A client that sends nothing for this long loses its connection.
inline constexpr std::chrono::seconds kIdleLimit{120};
// From its acceptance, a connection has this long to send its first request head (through a
// tunnel, to finish the TLS handshake too, and then to send the first head inside it); a later
// head, from its first byte.
inline constexpr std::chrono::seconds kHeadLimit{10};
// The most records of one kind kept (requests, tunnel targets, activity); older go first.
inline constexpr size_t kMaxRecords = 10000;

// Appends `item` to `records`, dropping the oldest beyond kMaxRecords.
template <class Records, class Item>
void keepBounded(Records& records, Item&& item) {
  records.push_back(std::forward<Item>(item));
  if (records.size() > kMaxRecords) {
    records.erase(records.begin());
  }
}

// Gzip-compresses `data` (for answers and for tests).
std::string gzip(const std::string& data);

}  // namespace qvn::sim
