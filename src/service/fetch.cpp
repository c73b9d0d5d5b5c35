#include "service/fetch.h"
#include "platform/platform.h"

#include "service/query.h"

namespace qvn::service {

namespace {

std::string firstSet(const char* upper, const char* lower) {
  for (const char* name : {upper, lower}) {
    if (std::optional<std::string> value = platform::getEnv(name); value && !value->empty()) {
      return *value;
    }
  }
  return "";
}

}  // namespace

Fatal requestFailed(std::string_view address, const std::string& cause) {
  return Fatal("Request to " + std::string(withoutQuery(address)) + " failed: " + cause,
               kExitFailure);
}

std::string tooManyRedirectsCause() {
  return "the service redirected the request more than 9 times";
}

std::string notHttpsCause(const std::string& detail) {
  return "a redirect led to an address that is not https, which qvn does not follow" +
         (detail.empty() ? std::string() : " (" + detail + ")");
}

std::string tooLargeCause() {
  return "the answer is larger than " + std::to_string(kMaxBodyBytes >> 20) +
         " MiB, more than qvn reads";
}

bool hasControlByte(std::string_view address) {
  for (char c : address) {
    auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      return true;
    }
  }
  return false;
}

void refuseControlBytes(std::string_view address) {
  if (hasControlByte(address)) {
    throw requestFailed(address, "the address holds a control character, so nothing was sent");
  }
}

FetchSettings fetchSettingsFromEnvironment() {
  FetchSettings settings;
  settings.proxy = firstSet("HTTPS_PROXY", "https_proxy");
  settings.noProxy = firstSet("NO_PROXY", "no_proxy");
  settings.caFile = platform::getEnv("SSL_CERT_FILE").value_or("");
  settings.caDir = platform::getEnv("SSL_CERT_DIR").value_or("");
  return settings;
}

}  // namespace qvn::service
