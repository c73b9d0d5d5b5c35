/*
 * Converts between bytes and padded Base64 with OpenSSL's block functions, which need buffers
 * sized beforehand.
 */
#include "base64.h"

#include <openssl/evp.h>

#include <vector>

namespace qvn::sim {

std::string toBase64(std::string_view bytes) {
  // Every three bytes, or part of three, take four characters: 5 bytes give 8. The NUL that
  // EVP_EncodeBlock adds lands on the string's own terminator.
  std::string encoded(4 * ((bytes.size() + 2) / 3), '\0');
  EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()),
                  reinterpret_cast<const unsigned char*>(bytes.data()),
                  static_cast<int>(bytes.size()));
  return encoded;
}

std::optional<std::string> fromBase64(std::string_view text) {
  if (text.empty() || text.size() % 4 != 0) {
    return std::nullopt;
  }
  // Four characters hold up to three bytes: 8 need 6.
  std::vector<unsigned char> out(text.size() / 4 * 3);
  const int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                static_cast<int>(text.size()));
  if (n < 0) {
    return std::nullopt;
  }
  size_t size = static_cast<size_t>(n);
  for (size_t pad = text.size(); pad > 0 && text[pad - 1] == '='; --pad) {
    --size;  // EVP_DecodeBlock counts the padding's bytes as zeros
  }
  return std::string(reinterpret_cast<const char*>(out.data()), size);
}

}  // namespace qvn::sim
