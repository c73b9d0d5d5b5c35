/*
 * Puts a TokenGuard in front of a fake network and checks both sides of it. An address with an
 * unsendable byte in its query must throw before the network sees it, with a message that names
 * the cause and shows none of the token. Other addresses, and the end of a wait, must arrive
 * unchanged.
 */
#include "api/token_guard.h"
#include "text/byte_blocks_for_tests.h"

#include <gtest/gtest.h>

#include <vector>

namespace qvn::api {
namespace {

// Records what reaches the network.
class RecordingFetcher : public http::Fetcher {
 public:
  std::vector<std::string> addresses;
  std::vector<std::chrono::steady_clock::time_point> answersBy;
  text::ByteBlocks fetchBody(const std::string& address) override {
    addresses.push_back(address);
    return text::blocksOf("sent");
  }
  std::optional<text::ByteBlocks> fetchBodyAnsweredBy(
      const std::string& address, std::chrono::steady_clock::time_point answerBy) override {
    answersBy.push_back(answerBy);
    // Goes through the fake's own fetchBody, so addresses holds requests of both kinds, and an
    // empty list means that neither got out.
    return fetchBody(address);
  }
};

// A fixed point that is only compared on arrival; no test waits for it.
const std::chrono::steady_clock::time_point kAnswerBy{std::chrono::hours(5)};

// A line break counts as the token's ending only right before the end or the next &:
// secret\n&trigger=x ends with one, while se\ncret holds one. A path that ends in /pair/lookup
// changes the wording to the pairing token and leaves out the file.
TEST(TokenGuard, ATokenThatCannotGoOnTheWireIsNamedAndNeverSent) {
  const std::string file = "/home/u/.QuorvaneData/token.tkn";
  struct {
    std::string address;
    // Searched for as a part of the message, so a row may give just the beginning of the cause.
    std::string cause;
  } const cases[] = {
      {"https://www.quorvane.com/api/command/list?token=secret\n",
       "the access token in " + file +
           " ends with a line break, which cannot go into an address, so nothing was sent; write "
           "the file without a line end"},
      {"https://www.quorvane.com/api/command/list?token=secret\r\n",
       "the access token in " + file + " ends with a line break"},
      {"https://www.quorvane.com/api/run/triggersave?token=secret\n&trigger=x",
       "the access token in " + file + " ends with a line break"},
      {"https://www.quorvane.com/api/run/triggersave?token=sec ret&trigger=x",
       "the access token in " + file + " holds a blank"},
      {"https://www.quorvane.com/api/run/triggersave?token=sec#ret&trigger=x",
       "the access token in " + file + " holds the character #"},
      {"https://www.quorvane.com/api/command/list?token=se\ncret",
       "the access token in " + file + " holds a line break"},
      {"https://www.quorvane.com/api/command/list?token=s\xC3\xA9",
       "the access token in " + file + " holds a character outside ASCII"},
      {"https://www.quorvane.com/pair/lookup?token=pairing-secret\n",
       "the pairing token that the service sent ends with a line break, which cannot go into an "
       "address, so nothing was sent"},
  };
  for (const auto& c : cases) {
    // Both ways of fetching make the same check, so each row runs through both, with a fresh
    // network each time.
    for (const bool answeredBy : {false, true}) {
      RecordingFetcher network;
      TokenGuard fetcher(network, file);
      try {
        if (answeredBy) {
          fetcher.fetchBodyAnsweredBy(c.address, kAnswerBy);
        } else {
          fetcher.fetchBody(c.address);
        }
        ADD_FAILURE() << "sent: " << c.address;
      } catch (const core::Fatal& fatal) {
        const std::string message = fatal.what();
        EXPECT_EQ(fatal.status(), core::kExitFailure);
        // rfind from position 0 can match only at the very start, so this checks how the message
        // begins.
        EXPECT_EQ(message.rfind("Request to https://www.quorvane.com/", 0), 0u) << message;
        EXPECT_NE(message.find(": " + c.cause), std::string::npos) << message;
        EXPECT_EQ(message.find("secret"), std::string::npos) << message;
        // In rows such as sec ret&trigger=x the word secret never occurs whole, so the tail of the
        // token is looked for too.
        EXPECT_EQ(message.find("ret&"), std::string::npos) << message;
      }
      EXPECT_TRUE(network.addresses.empty());
    }
  }
}

TEST(TokenGuard, EverythingElseGoesToTheNetworkAsItIs) {
  RecordingFetcher network;
  TokenGuard fetcher(network, "/t");
  const std::string address = "https://www.quorvane.com/api/run/triggersave?token=t-1&trigger=x";
  EXPECT_EQ(text::joined(fetcher.fetchBody(address)), "sent");
  // A fault of the address itself is the network's to name.
  fetcher.fetchBody("https://www.quorvane.com/pa\x01ir");
  EXPECT_EQ(network.addresses,
            (std::vector<std::string>{address, "https://www.quorvane.com/pa\x01ir"}));
  // The end of a wait goes to the network with the address.
  EXPECT_EQ(text::joined(*fetcher.fetchBodyAnsweredBy(address, kAnswerBy)), "sent");
  EXPECT_EQ(network.answersBy, (std::vector{kAnswerBy}));
}

}  // namespace
}  // namespace qvn::api
