// fetchBody: one HTTPS GET for a complete address, the whole answer body back. Every failure
// throws Fatal (exit status 2) with a message that names the request without its query string,
// so neither the access token nor the pairing token is ever shown.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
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
  // As fetchBody, for a caller whose wait has its own end: when the whole answer has not come
  // by `answerBy` (no byte of it, or a head or a body that trickles), gives up and returns
  // nullopt (the connection is not reused). An answer that is whole by then is returned, however
  // late in that time it began.
  virtual std::optional<text::ByteBlocks> fetchBodyAnsweredBy(
      const std::string& address, std::chrono::steady_clock::time_point answerBy) = 0;
  // The status of the answer whose body the last call returned, for the words of a failure
  // that the caller finds in the body; 0 when it is not known.
  virtual int lastStatus() const { return 0; }
};

// How requests are sent, as the environment sets it.
struct FetchSettings {
  std::string proxy;          // HTTPS_PROXY, else https_proxy; empty: direct
  std::string proxyVariable;  // the name of the variable `proxy` came from
  std::string noProxy;        // NO_PROXY, else no_proxy
  std::string caFile;         // SSL_CERT_FILE: a bundle to trust instead of the system's
  std::string caDir;          // SSL_CERT_DIR: a hashed directory to trust instead of the system's
};

// Reads the settings from the environment. Nothing else (no ALL_PROXY, no http_proxy, no
// SSLKEYLOGFILE) counts.
FetchSettings fetchSettingsFromEnvironment();

// Where the first byte of an address that cannot be sent lies: its position, and whether it is
// in the query (where callers put what they were given) or before it.
struct UnsendableByte {
  size_t at = 0;
  bool inQuery = false;
};
std::optional<UnsendableByte> findUnsendableByte(std::string_view address);

// What a byte is, in words that show nothing of the text around it: "a blank", "a line break",
// "a tab", "a control character", "a character outside ASCII", or "the character #".
std::string byteWords(char c);

// `address` up to its query string: what failure messages show, so no token is ever printed.
std::string_view withoutQuery(std::string_view address);

// The failure of the request for `address`: "Request to <address without its query> failed:
// <cause>", exit status 2. Callers make sure `cause` shows no token.
core::Fatal requestFailed(std::string_view address, const std::string& cause);

// The real network: the request engine (engine.h) over Boost.Beast and Asio on POSIX systems
// (transport_asio.cpp) or WinHTTP on Windows (transport_winhttp.cpp). One connection is kept
// open between calls, so the polls of a pairing reuse it. An address with a byte that cannot be
// sent fails before anything is sent, in words that name only where the byte lies; callers that
// know what they put there check first (findUnsendableByte) and word it themselves.
std::unique_ptr<Fetcher> makeNetworkFetcher(FetchSettings settings);

}  // namespace qvn::http
