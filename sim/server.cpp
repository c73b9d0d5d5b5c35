/*
 * Plays an HTTP CONNECT proxy and the TLS service behind it, with scripted answers, delays and
 * faults. An acceptLoop per listening socket passes each connection to startWorker, whose detached
 * thread runs serveConnection (proxy side, which enters serveTunnel after a good CONNECT) or, for
 * the direct listener, serveTunnel at once. Both loops go through readHead, parseHead and
 * readBody, then writeResponse sends what a page handler or answer() returned. Routes, records and
 * open sockets are shared under mutex_, while simple switches and delays are atomics. Workers use
 * the Service until they leave, so stop() has to wake them and wait until their count is zero.
 */
#include "server.h"

#include "base64.h"
#include "ntlm.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>

namespace qvn::sim {

namespace {

// A byte stream over a plain socket or a TLS session, so the proxy front and the service behind
// the tunnel share one HTTP reader.
class Stream {
 public:
  virtual ~Stream() = default;
  virtual long read(char* buffer, size_t size) = 0;  // <= 0: closed or failed
  virtual bool write(const std::string& data) = 0;
  // Writes each piece as a write of its own (a TLS record each) and lets the socket send them
  // together, so the client reads them in one read.
  bool writeTogether(int fd, const std::vector<std::string>& pieces) {
    const int on = 1;
    const int off = 0;
    ::setsockopt(fd, IPPROTO_TCP, TCP_CORK, &on, sizeof on);
    // Once a piece fails the rest are skipped, but the cork still has to come off below, or the
    // bytes already queued would be held back.
    bool written = true;
    for (const std::string& piece : pieces) {
      written = written && write(piece);
    }
    ::setsockopt(fd, IPPROTO_TCP, TCP_CORK, &off, sizeof off);
    return written;
  }
};

// Borrows the descriptor and never closes it, so a temporary one can be made around a socket that
// someone else closes.
class PlainStream : public Stream {
 public:
  explicit PlainStream(int fd) : fd_(fd) {}
  long read(char* buffer, size_t size) override {
    for (;;) {
      // A signal restarts the call. A timeout set through SO_RCVTIMEO also comes back as -1, with
      // another errno, and so reaches the caller as a failed read.
      ssize_t n = ::recv(fd_, buffer, size, 0);
      if (n < 0 && errno == EINTR) {
        continue;
      }
      return n;
    }
  }
  bool write(const std::string& data) override {
    size_t sent = 0;
    while (sent < data.size()) {
      // send() may take only part of the data, so the loop goes on from `sent`. MSG_NOSIGNAL turns
      // a write to a closed peer into an error return instead of a SIGPIPE.
      ssize_t n = ::send(fd_, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) {
        continue;
      }
      if (n <= 0) {
        return false;
      }
      sent += static_cast<size_t>(n);
    }
    return true;
  }

 private:
  int fd_;
};

// Borrows the SSL session, which must outlive the stream; serveTunnel keeps both in one scope,
// with the session declared first.
class TlsStream : public Stream {
 public:
  explicit TlsStream(SSL* ssl) : ssl_(ssl) {}
  long read(char* buffer, size_t size) override {
    size_t got = 0;
    // Timeout, failure and an orderly close all become 0, since callers only ask whether bytes
    // came.
    return SSL_read_ex(ssl_, buffer, size, &got) == 1 ? static_cast<long>(got) : 0;
  }
  bool write(const std::string& data) override {
    size_t written = 0;
    // Empty data counts as written without calling OpenSSL, for which a write of zero bytes is not
    // a well-defined request. Otherwise success means the whole string went out, as partial writes
    // are not enabled here.
    return data.empty() || SSL_write_ex(ssl_, data.data(), data.size(), &written) == 1;
  }

 private:
  SSL* ssl_;
};

// The lambda takes an unsigned char because std::tolower is undefined for negative values, which a
// plain char above 127 can be.
std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// Bounds the next blocking read of `fd` (at least a millisecond: zero would mean no bound).
void limitReads(int fd, Clock::duration limit) {
  const auto us = std::max<long long>(
      1000, std::chrono::duration_cast<std::chrono::microseconds>(limit).count());
  // timeval wants whole seconds and the remainder apart: 2,500,000 microseconds become 2 s and
  // 500,000 us.
  const timeval bound{static_cast<time_t>(us / 1000000), static_cast<suseconds_t>(us % 1000000)};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
}

// When a head is due kHeadLimit after its first byte rather than at a time of its own.
constexpr Clock::time_point kFromFirstByte = Clock::time_point::max();

// Reads one request head ("... \r\n\r\n") into `head`; bytes after it stay in `pending`. A
// head must be whole by `deadline`, or, with kFromFirstByte, kHeadLimit after its first byte;
// before that byte, a kept connection may idle for kIdleLimit. So a client that sends a byte
// now and then cannot hold a worker for longer than that.
bool readHead(Stream& stream, int fd, std::string& pending, std::string& head,
              Clock::time_point deadline) {
  for (;;) {
    // `pending` is searched before anything is read, because an earlier read may already have
    // brought in the next request. Reading first could then block on a client that has nothing
    // more to send.
    size_t end = pending.find("\r\n\r\n");
    if (end != std::string::npos) {
      head = pending.substr(0, end + 4);
      pending.erase(0, end + 4);
      // Without this the body would be read under whatever short remainder the last head read was
      // given.
      limitReads(fd, kIdleLimit);  // a body, and what follows, as the stream was
      return true;
    }
    // Tested only while no end of head is in sight, so a client cannot grow the buffer without
    // bound by never sending the blank line.
    if (pending.size() > 1 << 20) {
      return false;
    }
    // Fixes the deadline once. On later rounds it no longer equals kFromFirstByte, so further
    // bytes do not push it back: a first byte seen at second 50 makes the head due at second 60,
    // however many reads follow.
    if (deadline == kFromFirstByte && !pending.empty()) {
      deadline = Clock::now() + kHeadLimit;
    }
    Clock::duration limit = kIdleLimit;
    if (deadline != kFromFirstByte) {
      // Worked out anew before each read, so the socket timeout shrinks as the deadline nears:
      // with 4 s left the read is bound to 4 s, not 120.
      limit = std::min<Clock::duration>(deadline - Clock::now(), kIdleLimit);
      if (limit <= Clock::duration::zero()) {
        return false;
      }
    }
    limitReads(fd, limit);
    char buffer[16384];
    long n = stream.read(buffer, sizeof buffer);
    if (n <= 0) {
      return false;
    }
    pending.append(buffer, static_cast<size_t>(n));
  }
}

// Reads the body that Content-Length announces (requests here are small forms at most).
bool readBody(Stream& stream, std::string& pending, Request& request) {
  // If the header is repeated, the last value wins. Without one the request is taken to have no
  // body, and whatever follows is read as the next head.
  std::string length;
  for (const auto& [name, value] : request.headers) {
    if (lower(name) == "content-length") {
      length = value;
    }
  }
  if (length.empty()) {
    return true;
  }
  size_t wanted = 0;
  try {
    // stoul throws both for text that is no number and for one too large for its type; either way
    // the caller answers 400.
    wanted = std::stoul(length);
  } catch (const std::exception&) {
    return false;
  }
  if (wanted > 1 << 20) {
    return false;
  }
  while (pending.size() < wanted) {
    char buffer[16384];
    long n = stream.read(buffer, sizeof buffer);
    if (n <= 0) {
      return false;
    }
    pending.append(buffer, static_cast<size_t>(n));
  }
  // Only the announced bytes are taken. With Content-Length 5 and 8 bytes pending, the last 3 stay
  // for the next readHead.
  request.body = pending.substr(0, wanted);
  pending.erase(0, wanted);
  return true;
}

// Splits the request line at its first and last space, then collects the fields. It relies on
// readHead having ended `head` with a blank line, so a line end is there to find. In "GET /a
// HTTP/1.1" the spaces are at 3 and 6, which gives the target two characters from position 4,
// "/a". A line with one space or none is refused.
bool parseHead(const std::string& head, Request& request) {
  size_t lineEnd = head.find("\r\n");
  std::string line = head.substr(0, lineEnd);
  size_t a = line.find(' ');
  size_t b = line.rfind(' ');
  if (a == std::string::npos || b == a) {
    return false;
  }
  request.method = line.substr(0, a);
  request.target = line.substr(a + 1, b - a - 1);
  request.version = line.substr(b + 1);
  size_t pos = lineEnd + 2;
  while (pos < head.size()) {
    size_t end = head.find("\r\n", pos);
    // An empty line, where the line end sits right at `pos`, closes the fields.
    if (end == pos || end == std::string::npos) {
      break;
    }
    std::string field = head.substr(pos, end - pos);
    size_t colon = field.find(':');
    // A field line without a colon is dropped and does not fail the request.
    if (colon != std::string::npos) {
      std::string value = field.substr(colon + 1);
      // For a value of blanks alone, the first erase empties it; the second then finds nothing,
      // and npos + 1 wraps to 0, which is a valid position in an empty string.
      value.erase(0, value.find_first_not_of(" \t"));
      value.erase(value.find_last_not_of(" \t") + 1);
      request.headers.emplace_back(field.substr(0, colon), value);
    }
    pos = end + 2;
  }
  // Stamped once the head is parsed and before the body is read, so a slow body does not shift it.
  request.arrival = Clock::now();
  return true;
}

const char* reasonPhrase(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 500:
      return "Internal Server Error";
    default:
      // Stands in for codes not listed above, so a handler may use any status: 418 goes out as
      // "HTTP/1.1 418 Status".
      return "Status";
  }
}

bool hasHeader(const Headers& headers, const std::string& name) {
  return std::any_of(headers.begin(), headers.end(),
                     [&](const auto& h) { return lower(h.first) == lower(name); });
}

}  // namespace

// The first match wins when a header is repeated, and the value is returned as a copy.
std::optional<std::string> Request::header(const std::string& name) const {
  for (const auto& [key, value] : headers) {
    if (lower(key) == lower(name)) {
      return value;
    }
  }
  return std::nullopt;
}

std::string Request::path() const {
  std::string t = target;
  for (const char* scheme : {"https://", "http://"}) {
    if (t.rfind(scheme, 0) == 0) {
      size_t slash = t.find('/', std::strlen(scheme));
      t = slash == std::string::npos ? "/" : t.substr(slash);
    }
  }
  return t.substr(0, t.find('?'));
}

std::string Request::query() const {
  size_t q = target.find('?');
  return q == std::string::npos ? "" : target.substr(q + 1);
}

Response rawAnswer(std::string bytes) {
  Response response;
  response.raw = std::make_shared<const std::string>(std::move(bytes));
  return response;
}

std::string gzip(const std::string& data) {
  z_stream z{};
  // Adding 16 to the window bits makes zlib write a gzip header and trailer instead of its own
  // format.
  if (deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2");
  }
  // The buffer is sized from deflateBound so that one deflate call with Z_FINISH can take all the
  // input; anything other than Z_STREAM_END is treated as an error below.
  std::string out(deflateBound(&z, static_cast<uLong>(data.size())) + 32, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  int rc = deflate(&z, Z_FINISH);
  // The size is cut and the zlib state freed before `rc` is looked at, so the throwing path leaks
  // nothing.
  out.resize(z.total_out);
  deflateEnd(&z);
  if (rc != Z_STREAM_END) {
    throw std::runtime_error("deflate");
  }
  return out;
}

namespace {

// A listening socket on `host` (an IPv4 address) and `port` (0: any free one), whose port is
// set in `bound`.
int listenOn(const std::string& host, uint16_t port, uint16_t& bound) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
  }
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  const std::string where = host + ":" + std::to_string(port);
  if (::inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1) {
    ::close(fd);
    throw std::runtime_error("cannot listen on " + where + ": not an IPv4 address");
  }
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, 64) != 0) {
    // Saved first because close() may overwrite errno before the message is built.
    const int error = errno;
    ::close(fd);
    throw std::runtime_error("cannot listen on " + where + ": " + std::strerror(error));
  }
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  // The address read back from the socket holds the port the system chose when 0 was asked for.
  bound = ntohs(address.sin_port);
  return fd;
}

}  // namespace

Service::Service(ServiceOptions options)
    : options_(std::move(options)),
      authority_(options_.authority ? options_.authority
                                    : std::make_shared<const Authority>(
                                          options_.hosts, options_.expiredCertificate)) {
  // A client may close its end while an answer is still being written (qvn does, at once, for
  // an answer larger than it reads). TLS writes go through write(), which would raise SIGPIPE
  // and end whatever process hosts the stand-in, a test binary included.
  ::signal(SIGPIPE, SIG_IGN);
  listenFd_ = listenOn(options_.address, options_.port, port_);
  if (!options_.directAddress.empty()) {
    const size_t colon = options_.directAddress.rfind(':');
    const std::string host = options_.directAddress.substr(0, colon);
    const unsigned long port =
        colon == std::string::npos ? 443 : std::stoul(options_.directAddress.substr(colon + 1));
    // Filled in by listenOn but not kept: port() and proxyUrl() speak of the proxy listener only.
    uint16_t bound = 0;
    try {
      directFd_ = listenOn(host, static_cast<uint16_t>(port), bound);
    } catch (...) {
      ::close(listenFd_);
      // A constructor that throws gets no destructor call, so the first listening socket must be
      // closed here.
      throw;
    }
    directThread_ = std::thread([this] { acceptLoop(directFd_, true); });
  }
  // The threads start last, once the sockets they poll are in place.
  acceptThread_ = std::thread([this] { acceptLoop(listenFd_, false); });
}

Service::~Service() {
  stop();
}

// The order matters. The flag goes up first, then blocked reads and waits are woken, then the
// accept threads are joined so that no new worker can appear, and only then is the worker count
// awaited. The listening sockets close last, because the accept threads poll them until they end.
// A further call returns at once.
void Service::stop() {
  if (stopping_.exchange(true)) {
    return;
  }
  {
    // Besides guarding openFds_, taking the lock after raising the flag closes a gap: a worker in
    // waitForStop has either seen the flag or is already waiting when the notification below
    // comes.
    std::lock_guard lock(mutex_);
    for (int fd : openFds_) {
      ::shutdown(fd, SHUT_RDWR);
    }
  }
  stopped_.notify_all();
  if (acceptThread_.joinable()) {
    acceptThread_.join();
  }
  if (directThread_.joinable()) {
    directThread_.join();
  }
  {
    std::unique_lock lock(mutex_);
    workersChanged_.wait(lock, [this] { return workers_ == 0; });
  }
  ::close(listenFd_);
  if (directFd_ >= 0) {
    ::close(directFd_);
  }
}

// startWorker and its leave step both notify, so a rising count is noticed as well as a falling
// one.
bool Service::waitForWorkers(size_t count, std::chrono::milliseconds bound) {
  std::unique_lock lock(mutex_);
  return workersChanged_.wait_for(lock, bound, [this, count] { return workers_ == count; });
}

void Service::route(const std::string& host, const std::string& path, Handler handler) {
  std::lock_guard lock(mutex_);
  // The key is matched exactly against the Host value without its port and the path without its
  // query.
  routes_[{host, path}] = std::move(handler);
}

void Service::fallback(Handler handler) {
  std::lock_guard lock(mutex_);
  fallback_ = std::move(handler);
}

void Service::pages(PageHandler handler) {
  std::lock_guard lock(mutex_);
  pages_ = std::move(handler);
}

std::vector<Request> Service::requests() const {
  std::lock_guard lock(mutex_);
  return {requests_.begin(), requests_.end()};
}

void Service::stallHandshakesTo(const std::string& target) {
  std::lock_guard lock(mutex_);
  // Compared as text with the CONNECT target, so the port belongs in it. Direct connections count
  // as the first host with ":443".
  stallHandshakesTo_.insert(target);
}

void Service::beforeTunnelOpens(const std::string& bytes) {
  std::lock_guard lock(mutex_);
  // Read anew at each CONNECT, so a change affects tunnels opened later, not those already open.
  beforeTunnel_ = bytes;
}

void Service::afterTunnelOpens(const std::string& bytes) {
  std::lock_guard lock(mutex_);
  afterTunnel_ = bytes;
}

void Service::stallConnectsTo(const std::string& target) {
  std::lock_guard lock(mutex_);
  stallConnectsTo_.insert(target);
}

void Service::requireProxyCredentials(const std::string& userColonPassword) {
  std::lock_guard lock(mutex_);
  // Holds the whole header value, ready to compare. The "Basic " prefix keeps it from being empty,
  // which would mean that no credentials are asked for.
  proxyCredentials_ = "Basic " + toBase64(userColonPassword);
}

std::vector<bool> Service::ntlmExchanges() const {
  std::lock_guard lock(mutex_);
  return {ntlmExchanges_.begin(), ntlmExchanges_.end()};
}

std::vector<std::string> Service::connectTargets() const {
  std::lock_guard lock(mutex_);
  return {connects_.begin(), connects_.end()};
}

void Service::clearRecords() {
  std::lock_guard lock(mutex_);
  requests_.clear();
  connects_.clear();
  ntlmExchanges_.clear();
}

void Service::track(int fd, bool add) {
  std::lock_guard lock(mutex_);
  if (add) {
    openFds_.insert(fd);
    // A connection accepted while stop() runs may be added after stop() has walked openFds_. It is
    // shut down here instead, so its worker does not sit in a read while stop() waits for it.
    if (stopping_) {
      ::shutdown(fd, SHUT_RDWR);
    }
  } else {
    openFds_.erase(fd);
  }
}

void Service::waitForStop() {
  std::unique_lock lock(mutex_);
  stopped_.wait(lock, [this] { return stopping_.load(); });
}

void Service::acceptLoop(int listenFd, bool direct) {
  while (!stopping_) {
    pollfd p{listenFd, POLLIN, 0};
    // The wait is cut into 100 ms steps because stop() does not touch the listening sockets; the
    // flag is seen at the next turn of the loop.
    if (::poll(&p, 1, 100) <= 0) {
      continue;
    }
    int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      continue;
    }
    // Taken before the worker exists, so the time spent starting its thread counts towards the
    // head limit.
    const Clock::time_point accepted = Clock::now();
    // Sends small writes without waiting to merge them, which a byte-by-byte answer depends on.
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    const timeval idle{static_cast<time_t>(kIdleLimit.count()), 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &idle, sizeof idle);
    if (!startWorker(fd, accepted, direct)) {
      // No worker to be had: refused at once, in words a browser shows.
      PlainStream(fd).write("HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\n\r\n");
      ::close(fd);
    }
  }
}

// Returns false when the connection has no worker, and the descriptor then stays the caller's to
// close. On true the worker thread closes it.
bool Service::startWorker(int fd, Clock::time_point accepted, bool direct) {
  {
    std::lock_guard lock(mutex_);
    // The check and the increment share one lock, so the two accept threads cannot both take the
    // last place.
    if (workers_ >= kMaxWorkers) {
      return false;
    }
    ++workers_;
    workersChanged_.notify_all();
  }
  track(fd, true);
  // Untracked before it is closed, so stop() never shuts down a number reused meanwhile.
  auto leave = [this, fd] {
    track(fd, false);
    std::lock_guard lock(mutex_);
    // Counted down and notified under the lock: stop() cannot see zero and let the Service be
    // destroyed until this worker has finished with its members.
    --workers_;
    workersChanged_.notify_all();
  };
  try {
    std::thread([this, fd, leave, accepted, direct] {
      if (direct) {
        // A direct connection sent no CONNECT, so the first configured host stands for its target;
        // `hosts` must not be empty.
        serveTunnel(fd, options_.hosts.front() + ":443", accepted);
      } else {
        serveConnection(fd, accepted);
      }
      // The worker's last use of the Service. The close after it needs only the captured
      // descriptor, as the object may be gone by then.
      leave();
      ::close(fd);
    }).detach();
    return true;
  } catch (const std::system_error&) {
    leave();  // the caller closes it
    return false;
  }
}

Response Service::answer(const Request& request) {
  Handler handler;
  {
    std::lock_guard lock(mutex_);
    // Recorded before the lookup, so requests that no route matches show up in requests() too.
    keepBounded(requests_, request);
    std::string host = request.host();
    host = host.substr(0, host.find(':'));
    auto found = routes_.find({host, request.path()});
    // The handler is copied and called after the lock is released. It may therefore call route()
    // or requests() itself, and a slow one does not hold up other connections.
    handler = found != routes_.end() ? found->second : fallback_;
  }
  if (!handler) {
    return Response{404, {{"Content-Type", "text/plain"}}, "no such page on the stand-in\n"};
  }
  return handler(request);
}

namespace {

// Writes `response`; returns false when the connection must end.
bool writeResponse(Stream& stream, int fd, const Request& request, Response response) {
  // Tested ahead of the raw cases, so this fault wins over any bytes the response carries.
  if (response.fault == Fault::Close) {
    return false;
  }
  if (response.raw && response.laterTogether) {
    // Both pieces go out inside one cork; the connection goes on only if the writes succeeded and
    // the response asked to keep it open.
    return stream.writeTogether(fd, {*response.raw, response.later}) && response.keepOpen;
  }
  if (response.raw) {
    if (!response.raw->empty() && !stream.write(*response.raw)) {
      return false;
    }
    if (!response.later.empty()) {
      std::this_thread::sleep_for(response.laterDelay);
      // No interval means one write of the whole string; otherwise each byte is a write of its
      // own, over TLS a record of its own.
      if (response.dripInterval.count() == 0) {
        stream.write(response.later);
      } else {
        for (char byte : response.later) {
          if (!stream.write(std::string(1, byte))) {
            return false;
          }
          std::this_thread::sleep_for(response.dripInterval);
        }
      }
    }
    return response.keepOpen;
  }
  std::string acceptEncoding = lower(request.header("Accept-Encoding").value_or(""));
  if (response.gzipWhenOffered && acceptEncoding.find("gzip") != std::string::npos) {
    // Done before the head is built, so the Content-Length below is that of the compressed body.
    // `response` is this function's own copy, so the change reaches nobody else.
    response.body = response.gzipped ? *response.gzipped : gzip(response.body);
    response.headers.emplace_back("Content-Encoding", "gzip");
  }
  std::string head =
      "HTTP/1.1 " + std::to_string(response.status) + " " + reasonPhrase(response.status) + "\r\n";
  for (const auto& [name, value] : response.headers) {
    head += name + ": " + value + "\r\n";
  }
  // A length set by the handler is left alone, which lets a route announce one that differs from
  // the body.
  if (!hasHeader(response.headers, "Content-Length")) {
    head += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
  }
  head += "\r\n";
  if (response.fault == Fault::CutBody) {
    // The head still announces the full length: with a 1000-byte body and cutAfter 100, the client
    // is told 1000 and gets 100. A cutAfter beyond the body sends all of it.
    stream.write(head + response.body.substr(0, response.cutAfter));
    return false;
  }
  return stream.write(head + response.body) && response.fault != Fault::CloseAfter;
}

}  // namespace

void Service::serveConnection(int fd, Clock::time_point accepted) {
  PlainStream plain(fd);
  std::string pending;
  std::string head;
  // The first head, and through a tunnel the TLS handshake after it, are due from the moment
  // the connection was accepted.
  Clock::time_point due = accepted + kHeadLimit;
  bool negotiated = false;  // this connection carried an NTLM negotiate message
  while (!stopping_ && readHead(plain, fd, pending, head, due)) {
    // Each later head, such as a new try after a 407, is timed from its own first byte.
    due = kFromFirstByte;
    Request request;
    if (!parseHead(head, request) || !readBody(plain, pending, request)) {
      plain.write("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n");
      return;
    }
    if (request.method == "CONNECT") {
      bool stall = false;
      std::string expected;
      const std::string given = request.header("Proxy-Authorization").value_or("");
      {
        std::lock_guard lock(mutex_);
        // Noted before any stall, credential check or refusal, so connectTargets() lists every
        // attempt: an NTLM logon that takes two CONNECTs on one connection leaves two entries.
        keepBounded(connects_, request.target);
        stall = stallConnectsTo_.count(request.target) > 0;
        expected = proxyCredentials_;
      }
      if (stall) {
        waitForStop();
        return;
      }
      // While NTLM is required, the Basic credentials are not consulted.
      if (proxyNtlm_) {
        const std::optional<NtlmMessage> message = ntlmMessage(given);
        if (message && message->type == 3) {
          std::lock_guard lock(mutex_);
          // `negotiated` is local to this connection, so an authenticate message (type 3) sent on
          // a fresh one is recorded as false and refused further down.
          keepBounded(ntlmExchanges_, negotiated);
        }
        if (message && message->type == 1) {
          negotiated = true;
          if (!plain.write("HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: " +
                           message->scheme + " " + ntlmChallenge() +
                           "\r\nContent-Length: 0\r\n\r\n")) {
            return;
          }
          continue;
        }
        // Only an authenticate message after a negotiate on this connection falls through to the
        // tunnel; anything else is asked for NTLM again with the connection kept.
        if (!message || message->type != 3 || !negotiated) {
          if (!plain.write("HTTP/1.1 407 Proxy Authentication Required\r\n"
                           "Proxy-Authenticate: NTLM\r\n"
                           "Content-Length: 0\r\n\r\n")) {
            return;
          }
          continue;
        }
      } else if (!expected.empty() && given != expected) {
        if (!plain.write("HTTP/1.1 407 Proxy Authentication Required\r\n"
                         "Proxy-Authenticate: Basic realm=\"qvn-sim\"\r\n"
                         "Content-Length: 0\r\n\r\n")) {
          return;
        }
        continue;
      }
      // Only the service's own hosts are behind this proxy; it reaches nothing else.
      const bool known =
          tunnelAnyTarget_ ||
          std::any_of(options_.hosts.begin(), options_.hosts.end(),
                      [&](const std::string& host) { return request.target == host + ":443"; });
      if (!known) {
        plain.write("HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n");
        return;
      }
      std::string before;
      std::string after;
      {
        std::lock_guard lock(mutex_);
        before = beforeTunnel_;
        after = afterTunnel_;
      }
      // The stand-in's own slowness is not held against the client's handshake.
      const std::chrono::milliseconds delay = tunnelDelay_.load();
      std::this_thread::sleep_for(delay);
      // Moves the handshake deadline by the same amount: with a 3 s delay it falls 13 s after the
      // real acceptance.
      accepted += delay;
      if (!plain.write(before + "HTTP/1.1 200 Connection established\r\n\r\n" + after)) {
        return;
      }
      serveTunnel(fd, request.target, accepted);
      return;
    }
    PageHandler handler;
    {
      std::lock_guard lock(mutex_);
      // Copied out for the same reason as in answer(): the handler runs without the lock.
      handler = pages_;
    }
    Response response =
        handler ? handler(request) : Response{404, {{"Content-Type", "text/plain"}}, "not found\n"};
    if (!writeResponse(plain, fd, request, std::move(response)) ||
        lower(request.header("Connection").value_or("")) == "close") {
      return;
    }
  }
}

// Returns without closing `fd`, which remains the worker's. `accepted` may already have been moved
// forward by the tunnel delay.
void Service::serveTunnel(int fd, const std::string& target, Clock::time_point accepted) {
  bool stall = stallHandshakes_;
  {
    std::lock_guard lock(mutex_);
    stall = stall || stallHandshakesTo_.count(target) > 0;
  }
  if (stall) {
    waitForStop();
    return;
  }
  // The stand-in's own slowness is not held against the client's first request.
  const std::chrono::milliseconds delay = handshakeDelay_.load();
  if (delay.count() > 0) {
    std::unique_lock lock(mutex_);
    // Waits on stopped_ rather than sleeping, so stop() can cut a long delay short.
    if (stopped_.wait_for(lock, delay, [this] { return stopping_.load(); })) {
      return;
    }
    accepted += delay;
  }
  // The unique_ptr frees the session on each way out. SSL_set_fd attaches the socket without
  // taking ownership, so freeing the session does not close it.
  std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(authority_->serverContext()), SSL_free);
  const Clock::duration handshakeLeft = accepted + kHeadLimit - Clock::now();
  if (handshakeLeft <= Clock::duration::zero()) {
    return;
  }
  // SSL_accept reads the socket itself, outside readHead, so its reads need their bound set here.
  limitReads(fd, handshakeLeft);
  if (!ssl || SSL_set_fd(ssl.get(), fd) != 1 || SSL_accept(ssl.get()) != 1) {
    // Empties this thread's OpenSSL error queue, where leftovers could be mistaken for the result
    // of a later call.
    ERR_clear_error();
    return;
  }
  TlsStream tls(ssl.get());
  std::string pending;
  std::string head;
  // The first head inside the tunnel gets a full kHeadLimit of its own, counted from the end of
  // the handshake.
  Clock::time_point due = Clock::now() + kHeadLimit;
  while (!stopping_ && readHead(tls, fd, pending, head, due)) {
    due = kFromFirstByte;
    Request request;
    request.connectTarget = target;
    if (!parseHead(head, request) || !readBody(tls, pending, request)) {
      tls.write("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n");
      // Leaves the loop instead of returning, so the TLS session is still ended below.
      break;
    }
    Response response = answer(request);
    // Dealt with here because writeResponse has no access to the Service and could not wait for
    // the stop.
    if (response.fault == Fault::NeverAnswer) {
      waitForStop();
      break;
    }
    if (response.fault == Fault::CloseNotifyOnly) {
      writeResponse(tls, fd, request, std::move(response));
      // Sends close_notify without closing the socket; the wait that follows keeps the worker, and
      // with it the TCP connection, in place.
      SSL_shutdown(ssl.get());
      waitForStop();
      break;
    }
    if (!writeResponse(tls, fd, request, std::move(response)) ||
        lower(request.header("Connection").value_or("")) == "close") {
      break;
    }
  }
  // Reached from each exit of the loop, so a Close or CutBody fault also ends with close_notify
  // before the worker closes the socket.
  SSL_shutdown(ssl.get());
  ERR_clear_error();
}

}  // namespace qvn::sim
