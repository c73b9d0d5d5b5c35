#include "account/pairing.h"

#include "api/service.h"
#include "api/token_guard.h"
#include "json/members.h"
#include "text/terminal_text.h"

namespace qvn::account {

namespace {

constexpr const char* kTimedOut = "\nTimed out.  Run qvn --pair again to get a new pair code.";

void writePrompt(platform::Output& out) {
  static_assert(PairingTimers::kDeadline == std::chrono::minutes(10),
                "the prompt says how long the wait lasts");
  out.write("\nNo token found.\nWithin 10 minutes, log into your account at " +
            std::string(api::apexHost) +
            ", click your name in the upper-right, click Pair, and type in this pair code:\n");
}

// Asks for a pair code, shows it, and returns the lookup address of this pairing.
std::string requestPairCode(PairingContext& context) {
  platform::Output& out = context.out;
  const std::string siteBase(api::siteBase);
  // Only these members are kept, each as its text; the rest of an answer is read and let go.
  const auto pairResult = json::readMembers(
      context.fetcher.fetchBody(siteBase + std::string(api::pairPath)), {"pairCode", "pairToken"});
  const std::optional<json::MemberText>& pairCode = pairResult[0];
  if (!pairCode || !pairCode->isText) {
    out.write(std::string(kMissingPairCode) + "\n");
  } else if (out.isTerminal()) {
    out.write(text::visible(pairCode->text, text::TextKind::Name, out.terminalCharset()) + "\n");
  } else {
    out.write(pairCode->text + "\n");
  }
  // The pairing token goes into the lookup address as it came: it is the service's own text.
  return siteBase + std::string(api::pairLookupPath) + "?token=" + json::textForm(pairResult[1]);
}

// Polls `lookupAddress` on the schedule until an answer holds a token; nullopt when the wait ends
// first. Each answer without one writes a dot.
std::optional<std::string> waitForToken(PairingContext& context, const std::string& lookupAddress) {
  PairingTimers timers(context.waitEnv);
  while (timers.wait() != Signal::Deadline) {
    // A poll under way at the deadline runs on, but its whole answer must come within the grace
    // after it: one that has not (silent, or trickling) ends the wait as the deadline does.
    std::optional<text::ByteBlocks> answer =
        context.fetcher.fetchBodyAnsweredBy(lookupAddress, timers.deadlineAt() + kSilentPollGrace);
    if (!answer) {
      return std::nullopt;
    }
    // The members of every answer would be merged, but only `token` is read and the first
    // answer that has it ends the wait: so that answer alone decides what is saved.
    // The token is a secret: read exactly as sent, never repaired, or the answer is not one.
    const auto found = json::readMembers(*answer, {"token"}, json::Strings::Exact);
    if (found[0]) {
      return found[0]->text;
    }
    context.out.write(".");
  }
  return std::nullopt;
}

// Saved, a token that no request can carry, or one larger than a token file is read, would fail
// every later run while the machine looks paired; it is never shown, since it would be a live
// credential. An empty one would read as no token at all.
void checkToken(const std::string& token) {
  if (token.empty() || token.size() > kMaxTokenBytes || !api::tokenCanBeSent(token)) {
    throw core::Fatal(std::string(kUnusableToken), core::kExitFailure);
  }
}

}  // namespace

void runPairing(const std::string& token, PairingContext& context) {
  platform::Output& out = context.out;
  if (!token.empty()) {
    out.write("You already have a token.  There's no need to pair.\n");
    return;
  }
  writePrompt(out);
  const std::string lookupAddress = requestPairCode(context);
  out.write("\nWaiting..");
  const std::optional<std::string> accessToken = waitForToken(context, lookupAddress);
  if (!accessToken) {
    out.write(kTimedOut);
    return;
  }
  checkToken(*accessToken);
  if (saveToken(context.paths, *accessToken, out)) {
    out.write("Token saved.\nGo ahead and run something like:  qvn --list");
  }
}

}  // namespace qvn::account
