// Name resolution for the Linux transport: getaddrinfo under the deadline of the connection it
// is for. getaddrinfo cannot be interrupted, so a name that takes too long to resolve is left to a
// helper thread that the run no longer waits for. This is the one thread besides the caller's,
// and the choice is consistent with building Asio without threads (BOOST_ASIO_DISABLE_THREADS):
// Asio's own resolver would need its internal thread and locking for the same wait, while this
// thread touches no Asio object, only its own state under its own mutex, and every socket, timer
// and handler stays on the caller's io_context.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "http/engine.h"

namespace qvn::http::asio {

// The addresses of `host` in the resolver's order, or a failure: ConnectTimeout when `deadline`
// passes first, ServerResolve (with getaddrinfo's words) when the name has none. An IP literal
// needs no lookup and no thread.
Outcome resolve(const std::string& host, uint16_t port,
                std::chrono::steady_clock::time_point deadline,
                std::vector<boost::asio::ip::tcp::endpoint>& endpoints);

}  // namespace qvn::http::asio
