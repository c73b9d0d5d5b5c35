#include "http/fetch.h"
#include "platform/platform.h"

#include <tuple>

#include "http/address.h"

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

core::Fatal requestFailed(std::string_view address, const std::string& cause) {
  return core::Fatal("Request to " + std::string(withoutQuery(address)) + " failed: " + cause,
                     core::kExitFailure);
}

FetchSettings fetchSettingsFromEnvironment(std::string tokenFile) {
  FetchSettings settings;
  std::tie(settings.proxy, settings.proxyVariable) = firstSet("HTTPS_PROXY", "https_proxy");
  settings.noProxy = firstSet("NO_PROXY", "no_proxy").first;
  settings.tokenFile = std::move(tokenFile);
  settings.caFile = platform::getEnv("SSL_CERT_FILE").value_or("");
  settings.caDir = platform::getEnv("SSL_CERT_DIR").value_or("");
  return settings;
}

}  // namespace qvn::http
