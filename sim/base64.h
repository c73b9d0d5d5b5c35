// Base64 (RFC 4648), as HTTP's authentication headers carry it: Basic credentials, NTLM messages.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qvn::sim {

std::string toBase64(std::string_view bytes);
// The bytes of `text`, or nullopt when it is not padded Base64.
std::optional<std::string> fromBase64(std::string_view text);

}  // namespace qvn::sim
