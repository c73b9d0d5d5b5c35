#include "api/token_guard.h"

#include <optional>

#include "api/service.h"

namespace qvn::api {

namespace {

// The token in the query holds a byte that cannot be sent: in words that show none of it.
std::optional<std::string> unsendableTokenCause(std::string_view address,
                                                const std::string& tokenFile) {
  const std::optional<http::UnsendableByte> bad = http::findUnsendableByte(address);
  if (!bad || !bad->inQuery) {
    return std::nullopt;  // the network words a fault of the address itself
  }
  // A line end right before the next query pair or the end: the token file ends with one, the
  // commonest way to meet this (echo writes one).
  size_t end = bad->at;
  if (address[end] == '\r' && end + 1 < address.size() && address[end + 1] == '\n') {
    ++end;
  }
  const bool endsWithLineBreak = address[end] == '\n' &&
                                 (end + 1 == address.size() || address[end + 1] == '&') &&
                                 !http::findUnsendableByte(address.substr(end + 1)).has_value();
  const std::string what =
      endsWithLineBreak ? "ends with a line break" : "holds " + http::byteWords(address[bad->at]);
  if (http::withoutQuery(address).ends_with(pairLookupPath)) {
    return "the pairing token that the service sent " + what +
           ", which cannot go into an address, so nothing was sent";
  }
  return "the access token in " + tokenFile + " " + what +
         ", which cannot go into an address, so nothing was sent" +
         (endsWithLineBreak ? "; write the file without a line end" : "");
}

}  // namespace

bool tokenCanBeSent(std::string_view token) {
  const std::string address =
      std::string(siteBase) + std::string(runCommandPath) + "?token=" + std::string(token);
  return !unsendableTokenCause(address, "").has_value();
}

text::ByteBlocks TokenGuard::fetchBody(const std::string& address) {
  if (std::optional<std::string> cause = unsendableTokenCause(address, tokenFile_)) {
    throw http::requestFailed(address, *cause);
  }
  return network_.fetchBody(address);
}

std::optional<text::ByteBlocks> TokenGuard::fetchBodyAnsweredBy(
    const std::string& address, std::chrono::steady_clock::time_point answerBy) {
  if (std::optional<std::string> cause = unsendableTokenCause(address, tokenFile_)) {
    throw http::requestFailed(address, *cause);
  }
  return network_.fetchBodyAnsweredBy(address, answerBy);
}

}  // namespace qvn::api
