#include "http/fetch.h"
#include "platform/platform.h"

#include <tuple>

#include "http/address.h"
#include "text/ascii.h"

namespace qvn::http {

namespace {

// The value of the first of the two variables that is set and not empty, and its name.
std::pair<std::string, std::string> firstSet(const char* upper, const char* lower) {
  for (const char* name : {upper, lower}) {
    if (std::optional<std::string> value = platform::getEnv(name); value && !value->empty()) {
      return {*value, name};
    }
  }
  return {"", upper};
}

}  // namespace

std::string_view withoutQuery(std::string_view address) {
  return address.substr(0, address.find_first_of("?#"));
}

core::Fatal requestFailed(std::string_view address, const std::string& cause) {
  return core::Fatal("Request to " + std::string(withoutQuery(address)) + " failed: " + cause,
                     core::kExitFailure);
}

FetchSettings fetchSettingsFromEnvironment() {
  FetchSettings settings;
  std::tie(settings.proxy, settings.proxyVariable) = firstSet("HTTPS_PROXY", "https_proxy");
  settings.noProxy = firstSet("NO_PROXY", "no_proxy").first;
  settings.caFile = platform::getEnv("SSL_CERT_FILE").value_or("");
  settings.caDir = platform::getEnv("SSL_CERT_DIR").value_or("");
  return settings;
}

std::optional<UnsendableByte> findUnsendableByte(std::string_view address) {
  const std::optional<size_t> at = firstUnsendableByte(address);
  if (!at) {
    return std::nullopt;
  }
  const size_t query = address.find('?');
  return UnsendableByte{*at, query != std::string_view::npos && *at > query};
}

std::string byteWords(char c) {
  const auto byte = static_cast<unsigned char>(c);
  if (c == ' ') {
    return "a blank";
  }
  if (c == '\n' || c == '\r') {
    return "a line break";
  }
  if (c == '\t') {
    return "a tab";
  }
  if (text::isControl(byte)) {
    return "a control character";
  }
  if (byte >= 0x80) {
    return "a character outside ASCII";
  }
  return std::string("the character ") + c;
}

}  // namespace qvn::http
