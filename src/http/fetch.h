// fetchBody: one HTTPS GET for a complete address, the whole answer body back. Every failure
// throws Fatal (exit status 2) with a message that names the request without its query string,
// so neither the access token nor the pairing token is ever shown.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "core/fatal.h"
#include "text/byte_blocks.h"

namespace qvn::http {

// The largest answer body read into memory; a larger one fails the request instead of
// exhausting memory. The service's answers are a few kilobytes to a few megabytes.
inline constexpr size_t kMaxBodyBytes = size_t{64} << 20;

// Abstract so the actions can be handed canned answers in tests.
class Fetcher {
 public:
  virtual ~Fetcher() = default;
  // Returns the body of the final answer, whatever its status, in the blocks it was read into.
  // Throws Fatal on every failure.
  virtual text::ByteBlocks fetchBody(const std::string& address) = 0;
};

// How requests reach the service, as the environment sets it.
struct FetchSettings {
  std::string proxy;          // HTTPS_PROXY, else https_proxy; empty: direct
  std::string proxyVariable;  // the name of the variable `proxy` came from
  std::string noProxy;        // NO_PROXY, else no_proxy
  std::string caFile;         // SSL_CERT_FILE: a bundle to trust instead of the system's
  std::string caDir;          // SSL_CERT_DIR: a hashed directory to trust instead of the system's
  std::string tokenFile;      // named when the access token cannot go into an address
};

// Reads the settings from the environment. Nothing else (no ALL_PROXY, no http_proxy, no
// SSLKEYLOGFILE) counts. `tokenFile` is passed through.
FetchSettings fetchSettingsFromEnvironment(std::string tokenFile);

// The failure of the request for `address`: "Request to <address without its query> failed:
// <cause>", exit status 2. Callers make sure `cause` shows no token.
core::Fatal requestFailed(std::string_view address, const std::string& cause);

// The real network: the request engine (engine.h) over Boost.Beast and Asio on POSIX systems
// (transport_asio.cpp) or WinHTTP on Windows (transport_winhttp.cpp). One connection is kept
// open between calls, so the polls of a pairing reuse it.
std::unique_ptr<Fetcher> makeNetworkFetcher(FetchSettings settings);

}  // namespace qvn::http
