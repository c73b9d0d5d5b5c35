#include "ntlm.h"

#include "base64.h"

#include <cstdint>

namespace qvn::sim {

namespace {

constexpr std::string_view kSignature{"NTLMSSP\0", 8};

void appendLittle(std::string& to, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) {
    to += static_cast<char>((value >> (8 * i)) & 0xFF);
  }
}

}  // namespace

std::optional<NtlmMessage> ntlmMessage(std::string_view value) {
  const size_t blank = value.find(' ');
  if (blank == std::string_view::npos) {
    return std::nullopt;
  }
  NtlmMessage message;
  message.scheme = std::string(value.substr(0, blank));
  if (message.scheme != "NTLM" && message.scheme != "Negotiate") {
    return std::nullopt;
  }
  const std::optional<std::string> bytes = fromBase64(value.substr(blank + 1));
  if (!bytes) {
    return std::nullopt;
  }
  // Raw, or inside the SPNEGO wrapping of Negotiate: the signature is found where it stands.
  const size_t at = bytes->find(kSignature);
  if (at == std::string::npos || bytes->size() < at + 12) {
    return std::nullopt;
  }
  message.type = static_cast<unsigned char>((*bytes)[at + 8]);
  return message;
}

std::string ntlmChallenge() {
  const std::u16string target = u"QVN-SIM";
  std::string name;
  for (const char16_t c : target) {
    appendLittle(name, c, 2);
  }
  const std::string info(4, '\0');  // MsvAvEOL alone
  const uint32_t nameAt = 56;
  const uint32_t infoAt = nameAt + static_cast<uint32_t>(name.size());
  std::string message(kSignature);
  appendLittle(message, 2, 4);  // a challenge
  appendLittle(message, static_cast<uint32_t>(name.size()), 2);
  appendLittle(message, static_cast<uint32_t>(name.size()), 2);
  appendLittle(message, nameAt, 4);
  // Unicode, NTLM, always sign, a domain target, extended session security, target information,
  // a version, 128- and 56-bit keys.
  appendLittle(message, 0xA2898205, 4);
  message += std::string("\x51\x56\x4e\x2d\x53\x49\x4d\x21", 8);  // the server's challenge
  message += std::string(8, '\0');
  appendLittle(message, static_cast<uint32_t>(info.size()), 2);
  appendLittle(message, static_cast<uint32_t>(info.size()), 2);
  appendLittle(message, infoAt, 4);
  message += std::string("\x0a\x00\x63\x45\x00\x00\x00\x0f", 8);  // a version, as Windows sends
  message += name + info;
  return toBase64(message);
}

}  // namespace qvn::sim
