// The race between the addresses of a name (Happy Eyeballs, RFC 8305): the order the addresses
// are tried in, which attempt to connect starts next and when. Plain decisions over a time the
// caller reads, so a test drives them with a clock of its own; the transport owns the sockets,
// starts what it is told to and reports how each attempt ended.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <vector>

namespace qvn::http {

// How long an attempt runs alone before the next address is tried beside it: RFC 8305's
// recommended Connection Attempt Delay.
inline constexpr std::chrono::milliseconds kAttemptDelay{250};

// RFC 8305's order of attempts (section 4): the families in turn, starting with the family of the
// resolver's first address (which has sorted them by the system's preference, gai.conf on Linux),
// each family in the resolver's order. `isV6[i]` is the family of the resolver's i-th address;
// returns the resolver's positions in the order they are tried.
std::vector<size_t> raceOrder(const std::vector<bool>& isV6);

class ConnectionRace {
 public:
  using Clock = std::chrono::steady_clock;

  // A race between `attempts` addresses, in the order they are tried. Nothing is started yet.
  explicit ConnectionRace(size_t attempts);

  // The attempt to start at `now`, if one is due, and from then on counted as started: the
  // first at once, each next one once the last started has run alone for kAttemptDelay, or at
  // once when an attempt has failed since then. nullopt when none is due or the race is over.
  std::optional<size_t> due(Clock::time_point now);
  // Asked once due() has started whatever was due: when the next attempt falls due, kAttemptDelay
  // after the last one started (a failure before then makes it due at once, which the next call
  // of due() sees); max() when every attempt has started or the race is over.
  Clock::time_point nextDue() const;

  // How a started attempt ended. The first to connect wins; a later one is not the winner.
  void failed(size_t attempt);
  void connected(size_t attempt);

  std::optional<size_t> winner() const { return winner_; }
  // An attempt connected, or every one failed.
  bool over() const { return winner_.has_value() || failures_ == attempts_; }

 private:
  size_t attempts_;
  size_t started_ = 0;
  size_t failures_ = 0;
  bool failedSinceStart_ = false;
  Clock::time_point lastStart_{};
  std::optional<size_t> winner_;
};

}  // namespace qvn::http
