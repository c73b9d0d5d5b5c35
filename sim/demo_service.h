// The demo account behind the stand-in: the six endpoints answered as the account defines them,
// pairing through the account page's Pair form (or by itself after --auto-pair seconds), and a
// log of every run and press.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "demo_account.h"
#include "server.h"

namespace qvn::sim {

struct DemoOptions {
  // Enter each pair code by itself this long after it was issued.
  std::optional<std::chrono::milliseconds> autoPair;
  // How long a pair code may be entered.
  std::chrono::milliseconds pairCodeLifetime = std::chrono::minutes(10);
  // Told of every run and press as it happens.
  std::function<void(const std::string& time, const std::string& line)> onActivity;
  // The time a pair code's age is measured by; a test may move it on instead of waiting.
  std::function<Clock::time_point()> now = Clock::now;
};

class DemoService {
 public:
  // Installs the account's routes and pages on `service`, which must outlive this object.
  DemoService(Service& service, DemoAccount account, DemoOptions options = {});
  ~DemoService();
  DemoService(const DemoService&) = delete;
  DemoService& operator=(const DemoService&) = delete;

  // Every pair code issued, oldest first.
  std::vector<std::string> issuedPairCodes() const;
  // What happened, oldest first: each line as the console log prints it.
  std::vector<std::string> activity() const;

 private:
  enum class PairOutcome { Entered, Empty, Wrong, Expired, Used };
  enum class EnteredBy { Person, AutoPair };  // only what a person typed goes into the log
  struct Pairing {
    std::string code;
    Clock::time_point issued;
    std::string accessToken;  // set once the code is entered
  };

  Response pair();
  Response lookup(const Request& request);
  Response listCommands(const Request& request);
  Response listButtons(const Request& request);
  Response run(const Request& request);
  Response press(const Request& request);
  // A run or press the account refuses: recorded, and answered with `why`.
  Response refuse(int status, const std::string& why);
  // The account page a browser asked for, by its path; each page by a function of its own.
  Response page(const Request& request);
  Response postPairCode(const Request& request);
  Response computersPage() const;
  Response panelsPage() const;
  Response activityPage() const;
  Response pairPage(const std::string& error, const std::string& typed) const;
  Response pairDonePage(const std::string& code) const;
  bool knownToken(const Request& request) const;
  struct Entry {
    PairOutcome outcome;
    std::string code;  // the code as it was issued, when one matched
  };
  // Enters a pair code as a person does on the Pair page: any case, with or without the hyphen
  // and blanks.
  Entry enterCode(const std::string& typed, EnteredBy by);
  // Whether `code` (as issued) has been entered.
  bool enteredCode(const std::string& code) const;
  void record(const std::string& line);

  Service& service_;
  DemoAccount account_;
  // The account does not change, so both listings are made (and gzipped) once.
  Response commandList_;
  Response buttonList_;
  DemoOptions options_;
  mutable std::mutex mutex_;
  std::map<std::string, Pairing> pairings_;  // by pairing token
  std::vector<std::string> issuedCodes_;
  std::set<std::string> accessTokens_;
  struct Event {
    std::string time;  // HH:MM:SS, local time
    std::string line;
  };
  std::deque<Event> activity_;
};

// The query's pairs, split at "&" and "=" and percent-decoded ("+" stays a plus sign).
std::map<std::string, std::string> parseQuery(const std::string& query);

}  // namespace qvn::sim
