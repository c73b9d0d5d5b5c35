// fetchBody on libcurl. libcurl is told exactly what to use: the proxy and the trust store come
// from our own reading of the environment, only https is spoken (redirects included), and the two
// connection-phase limits are enforced from the progress callback, because libcurl's own connect
// timeout covers the TCP connection and the TLS handshake as one.
#include <curl/curl.h>
#include <openssl/crypto.h>
#include <openssl/x509.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <vector>

#include "qvn/fatal.h"
#include "service/fetch.h"
#include "service/query.h"

namespace qvn::service {

namespace {

constexpr long kMaxRequests = 10;  // the first request and up to nine redirect hops
constexpr curl_off_t kConnectLimitUs = 30'000'000;
constexpr curl_off_t kHandshakeLimitUs = 10'000'000;

enum class Abort { None, ConnectTimeout, HandshakeTimeout, TooLarge };

using SteadyClock = std::chrono::steady_clock;

// The sockets libcurl has open, and when the newest attempt was first seen connected: the TLS
// handshake (through a proxy: the tunnel, then the handshake) is timed from there. It lives as
// long as the curl handle, since a kept connection is closed long after its transfer.
struct Sockets {
  std::vector<curl_socket_t> open;
  std::optional<SteadyClock::time_point> connectedAt;
};

struct Transfer {
  ByteBlocks body;
  Abort abort = Abort::None;
  CURL* handle = nullptr;
  Sockets* sockets = nullptr;
};

curl_socket_t onOpenSocket(void* user, curlsocktype, curl_sockaddr* address) {
  auto* sockets = static_cast<Sockets*>(user);
  curl_socket_t fd = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
  if (fd != CURL_SOCKET_BAD) {
    sockets->open.push_back(fd);
    sockets->connectedAt.reset();
  }
  return fd;
}

int onCloseSocket(void* user, curl_socket_t fd) {
  std::erase(static_cast<Sockets*>(user)->open, fd);
  return ::close(fd);
}

bool anyConnected(const std::vector<curl_socket_t>& sockets) {
  for (curl_socket_t fd : sockets) {
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) == 0) {
      return true;
    }
  }
  return false;
}

size_t onBody(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const size_t bytes = size * count;
  if (transfer->body.size + bytes > kMaxBodyBytes) {
    transfer->abort = Abort::TooLarge;
    return 0;
  }
  appendBytes(transfer->body, std::string_view(data, bytes));
  return bytes;
}

// Called by libcurl at least about once a second, and more often while bytes move. The elapsed
// time is that of the current hop, so each redirect gets the same limits.
int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* transfer = static_cast<Transfer*>(user);
  curl_off_t pretransfer = 0;
  curl_easy_getinfo(transfer->handle, CURLINFO_PRETRANSFER_TIME_T, &pretransfer);
  if (pretransfer > 0) {
    return 0;  // the request is on its way: no limit on waiting for the answer
  }
  const SteadyClock::time_point now = SteadyClock::now();
  Sockets& sockets = *transfer->sockets;
  if (!sockets.connectedAt && anyConnected(sockets.open)) {
    sockets.connectedAt = now;
  }
  if (sockets.connectedAt) {
    if (now - *sockets.connectedAt > std::chrono::microseconds(kHandshakeLimitUs)) {
      transfer->abort = Abort::HandshakeTimeout;
      return 1;
    }
    return 0;
  }
  curl_off_t total = 0;
  curl_easy_getinfo(transfer->handle, CURLINFO_TOTAL_TIME_T, &total);
  if (total > kConnectLimitUs) {
    transfer->abort = Abort::ConnectTimeout;
    return 1;
  }
  return 0;
}

// OpenSSL's default certificate directory (/usr/lib/ssl/certs, a link to /etc/ssl/certs on
// Debian), or libcurl's own when it was built with one.
std::string systemCertificateDir() {
  const char* dir = X509_get_default_cert_dir();
  return dir != nullptr ? dir : "";
}

// True when `dir` holds OpenSSL's hash links ("5ad8a5d6.0"), so lookups by issuer work.
bool isHashedDirectory(const std::string& dir) {
  std::error_code error;
  std::filesystem::directory_iterator it(dir, error);
  for (; !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (name.size() >= 10 && name[8] == '.' && name.find_first_not_of("0123456789abcdef") == 8 &&
        std::isdigit(static_cast<unsigned char>(name[9]))) {
      return true;
    }
  }
  return false;
}

std::string cause(CURLcode code, Abort abort, const std::string& detail) {
  switch (abort) {
    case Abort::ConnectTimeout:
      return "opening the connection took longer than 30 seconds";
    case Abort::HandshakeTimeout:
      return "the TLS handshake took longer than 10 seconds";
    case Abort::TooLarge:
      return tooLargeCause();
    case Abort::None:
      break;
  }
  std::string plain = detail.empty() ? curl_easy_strerror(code) : detail;
  switch (code) {
    case CURLE_TOO_MANY_REDIRECTS:
      return "the service redirected the request more than " + std::to_string(kMaxRequests - 1) +
             " times";
    case CURLE_UNSUPPORTED_PROTOCOL:
      return "a redirect led to an address that is not https, which qvn does not follow (" + plain +
             ")";
    case CURLE_PEER_FAILED_VERIFICATION:
      return "the server's certificate could not be verified (" + plain + ")";
    case CURLE_OPERATION_TIMEDOUT:
      return "the connection timed out (" + plain + ")";
    default:
      return plain;
  }
}

struct CurlDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};

class CurlFetcher : public Fetcher {
 public:
  explicit CurlFetcher(FetchSettings settings) : settings_(std::move(settings)) {}

  ByteBlocks fetchBody(const std::string& address) override {
    auto fail = [&](const std::string& why) { return requestFailed(address, why); };
    refuseControlBytes(address);
    CURL* handle = this->handle();
    if (handle == nullptr) {
      throw fail("the HTTPS client could not be started");
    }

    Transfer transfer;
    transfer.handle = handle;
    transfer.sockets = &sockets_;
    sockets_.connectedAt.reset();
    char errors[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(handle, CURLOPT_URL, address.c_str());
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, errors);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &transfer);
    CURLcode code = curl_easy_perform(handle);
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, nullptr);
    if (code != CURLE_OK) {
      throw fail(cause(code, transfer.abort, scrubFailureDetail(errors, address)));
    }
    return std::move(transfer.body);
  }

 private:
  CURL* handle() {
    if (handle_) {
      return handle_.get();
    }
    static std::once_flag global;
    std::call_once(global, [] {
      // Each run makes a few requests and ends: OpenSSL's tidying of its tables at exit is work
      // thrown away, and a measurable part of so short a run.
      OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
      curl_global_init(CURL_GLOBAL_DEFAULT);
    });
    handle_.reset(curl_easy_init());
    CURL* h = handle_.get();
    if (h == nullptr) {
      return nullptr;
    }
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, onOpenSocket);
    curl_easy_setopt(h, CURLOPT_OPENSOCKETDATA, &sockets_);
    curl_easy_setopt(h, CURLOPT_CLOSESOCKETFUNCTION, onCloseSocket);
    curl_easy_setopt(h, CURLOPT_CLOSESOCKETDATA, &sockets_);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, kMaxRequests - 1);
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "gzip");
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    // A backstop in case the progress callback is late: both limits together.
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>((kConnectLimitUs + kHandshakeLimitUs) / 1000 + 1000));
    const std::string agent = std::string("libcurl/") + curl_version_info(CURLVERSION_NOW)->version;
    curl_easy_setopt(h, CURLOPT_USERAGENT, agent.c_str());
    // An empty proxy tells libcurl to go direct and to read no proxy variable of its own.
    curl_easy_setopt(h, CURLOPT_PROXY, settings_.proxy.c_str());
    curl_easy_setopt(h, CURLOPT_NOPROXY, settings_.noProxy.c_str());
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    configureTrust(h);
    return h;
  }

  // The system's roots unless SSL_CERT_FILE or SSL_CERT_DIR names others, as in OpenSSL. Where
  // the system has a hashed directory and no bundle is asked for, the directory alone is used:
  // OpenSSL then loads just the issuer it needs instead of parsing the whole bundle (some 20 ms
  // of CPU on every run). The roots are the same either way: the distribution builds both from
  // one set.
  void configureTrust(CURL* h) {
    const std::string dir = !settings_.caDir.empty() ? settings_.caDir : systemCertificateDir();
    if (!settings_.caFile.empty()) {
      curl_easy_setopt(h, CURLOPT_CAINFO, settings_.caFile.c_str());
    } else if (isHashedDirectory(dir)) {
      curl_easy_setopt(h, CURLOPT_CAINFO, nullptr);
    }
    if (!dir.empty()) {
      curl_easy_setopt(h, CURLOPT_CAPATH, dir.c_str());
    }
  }

  FetchSettings settings_;
  Sockets sockets_;  // declared before the handle: the handle's clean-up still closes sockets
  std::unique_ptr<CURL, CurlDeleter> handle_;
};

}  // namespace

std::unique_ptr<Fetcher> makeNetworkFetcher(FetchSettings settings) {
  return std::make_unique<CurlFetcher>(std::move(settings));
}

}  // namespace qvn::service
