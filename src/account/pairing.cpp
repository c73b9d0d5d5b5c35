#include "account/pairing.h"

#include "service/json_value.h"
#include "service/settings.h"

namespace qvn::account {

using service::JsonValue;

void runPairing(const std::string& token, PairingContext& context) {
  platform::Output& out = context.out;
  if (!token.empty()) {
    out.write("You already have a token.  There's no need to pair.\n");
    return;
  }
  out.write("\nNo token found.\nWithin 10 minutes, log into your account at " +
            std::string(service::apexHost) +
            ", click your name in the upper-right, click Pair, and type in this pair code:\n");

  const std::string siteBase(service::siteBase);
  JsonValue pairResult = JsonValue::object();
  if (auto decoded =
          service::decodeJson(service::joined(context.fetcher.fetchBody(siteBase + "/pair")));
      decoded && decoded->is_object()) {
    pairResult = std::move(*decoded);
  }
  const JsonValue* pairCode = service::member(pairResult, "pairCode");
  out.write((pairCode != nullptr && pairCode->is_string() ? pairCode->get<std::string>()
                                                          : std::string(kMissingPairCode)) +
            "\n");
  out.write("\nWaiting..");
  // The pairing token goes into the lookup address as it came: it is the service's own text.
  const std::string pairToken = service::textForm(service::member(pairResult, "pairToken"));
  const std::string lookupAddress = siteBase + "/pair/lookup?token=" + pairToken;

  JsonValue pairLookupResult = JsonValue::object();
  PairingTimers timers(context.waitEnv);
  for (;;) {
    if (timers.wait() == Signal::Deadline) {
      out.write("\nTimed out.  Run qvn --pair again to get a new pair code.");
      return;
    }
    if (auto decoded =
            service::decodeJson(service::joined(context.fetcher.fetchBody(lookupAddress)));
        decoded && decoded->is_object()) {
      for (auto& [key, value] : decoded->items()) {
        pairLookupResult[key] = std::move(value);
      }
    }
    const JsonValue* found = service::member(pairLookupResult, "token");
    if (found == nullptr) {
      out.write(".");
      continue;
    }
    if (saveToken(context.paths, service::textForm(found), out)) {
      out.write("Token saved.\nGo ahead and run something like:  qvn --list");
    }
    return;
  }
}

}  // namespace qvn::account
