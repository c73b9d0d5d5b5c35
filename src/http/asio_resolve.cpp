#include "http/asio_resolve.h"

#include <netdb.h>

#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

namespace qvn::http::asio {

namespace {

using tcp = boost::asio::ip::tcp;

struct Resolution {
  std::mutex mutex;
  std::condition_variable done;
  bool finished = false;
  int error = 0;
  std::vector<tcp::endpoint> endpoints;
};

void resolveInto(const std::shared_ptr<Resolution>& state, const std::string& host, uint16_t port,
                 int flags) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = flags;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  const int error = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
  std::vector<tcp::endpoint> endpoints;
  for (addrinfo* a = found; error == 0 && a != nullptr; a = a->ai_next) {
    if (a->ai_family == AF_INET || a->ai_family == AF_INET6) {
      tcp::endpoint endpoint;
      std::memcpy(endpoint.data(), a->ai_addr, a->ai_addrlen);
      endpoints.push_back(endpoint);
    }
  }
  if (found != nullptr) {
    ::freeaddrinfo(found);
  }
  std::lock_guard lock(state->mutex);
  state->error = error;
  state->endpoints = std::move(endpoints);
  state->finished = true;
  state->done.notify_all();
}

}  // namespace

Outcome resolve(const std::string& host, uint16_t port,
                std::chrono::steady_clock::time_point deadline,
                std::vector<tcp::endpoint>& endpoints) {
  auto state = std::make_shared<Resolution>();
  resolveInto(state, host, port, AI_NUMERICHOST | AI_NUMERICSERV);
  if (state->error != 0) {
    state = std::make_shared<Resolution>();
    std::thread([state, host, port] { resolveInto(state, host, port, AI_NUMERICSERV); }).detach();
    std::unique_lock lock(state->mutex);
    if (!state->done.wait_until(lock, deadline, [&] { return state->finished; })) {
      return {Failure::ConnectTimeout};
    }
  }
  if (state->error != 0 || state->endpoints.empty()) {
    return {Failure::ServerResolve,
            state->error != 0 ? ::gai_strerror(state->error) : "no address"};
  }
  endpoints = std::move(state->endpoints);
  return {};
}

}  // namespace qvn::http::asio
