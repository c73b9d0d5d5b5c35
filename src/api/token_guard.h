// The network as the service's requests meet it: before a request goes out, a byte of its query
// that cannot be sent is named for what the program put there (the access token of the token
// file, or the pairing token the service sent), so nothing is sent and nothing of it is shown.
#pragma once

#include <string>
#include <string_view>

#include "http/fetch.h"

namespace qvn::api {

// Whether requests can carry `token` as the access token: false when a byte of it cannot go
// into an address as it stands (a blank, a line break, "#", a byte outside ASCII, ...). The same
// question the guard below asks of every request, put before a token is saved.
bool tokenCanBeSent(std::string_view token);

class TokenGuard : public http::Fetcher {
 public:
  // `tokenFile`: where the access token was read from, named when it cannot be sent.
  TokenGuard(http::Fetcher& network, std::string tokenFile)
      : network_(network), tokenFile_(std::move(tokenFile)) {}

  // The body from `network`. Throws Fatal, with nothing sent, when a byte of the query cannot
  // be sent; otherwise as the network does.
  text::ByteBlocks fetchBody(const std::string& address) override;
  std::optional<text::ByteBlocks> fetchBodyAnsweredBy(
      const std::string& address, std::chrono::steady_clock::time_point answerBy) override;
  int lastStatus() const override { return network_.lastStatus(); }

 private:
  http::Fetcher& network_;
  std::string tokenFile_;
};

}  // namespace qvn::api
