// Pairing: ask the service for a pair code, show it, and poll every 5 seconds for up to 10
// minutes until the user has entered it on the account's Pair page; then save the access token.
#pragma once

#include <string>

#include "account/token_file.h"
#include "account/wait.h"
#include "http/fetch.h"
#include "platform/output.h"

namespace qvn::account {

// Stands in for a pair code that the service did not send as text.
inline constexpr const char* kMissingPairCode = "(the service sent no pair code)";
inline constexpr const char* kUnusableToken =
    "Pairing failed: the service sent a token that qvn cannot use, so it was not saved";

// How long after the deadline a poll under way may still end the wait with a token: its whole
// answer must have come by then, or the deadline ends the wait.
inline constexpr std::chrono::seconds kSilentPollGrace{30};

struct PairingContext {
  http::Fetcher& fetcher;
  platform::Output& out;
  WaitEnv& waitEnv;
  TokenPaths paths;
};

// `token` is what readToken gave. Returns when the action has finished (the run then ends with
// status 0); a failed request throws Fatal.
void runPairing(const std::string& token, PairingContext& context);

}  // namespace qvn::account
