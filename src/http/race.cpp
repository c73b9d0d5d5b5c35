/*
 * Interleaves two address families and keeps the race's state: due() hands out attempt numbers,
 * and failed() and connected() feed back what over() is judged by.
 */
#include "http/race.h"

#include <algorithm>

namespace qvn::http {

std::vector<size_t> raceOrder(const std::vector<bool>& isV6) {
  std::vector<size_t> first;
  std::vector<size_t> other;
  for (size_t i = 0; i < isV6.size(); ++i) {
    (isV6[i] == isV6.front() ? first : other).push_back(i);
  }
  std::vector<size_t> order;
  // Families v4, v6, v6, v4 give first {0, 3} and other {1, 2}, hence 0, 1, 3, 2; the longer
  // list's rest follows in order.
  for (size_t i = 0; i < std::max(first.size(), other.size()); ++i) {
    if (i < first.size()) {
      order.push_back(first[i]);
    }
    if (i < other.size()) {
      order.push_back(other[i]);
    }
  }
  return order;
}

ConnectionRace::ConnectionRace(size_t attempts) : attempts_(attempts) {}

std::optional<size_t> ConnectionRace::due(Clock::time_point now) {
  if (over() || started_ == attempts_) {
    return std::nullopt;
  }
  if (started_ > 0 && !failedSinceStart_ && now < lastStart_ + kAttemptDelay) {
    return std::nullopt;
  }
  lastStart_ = now;
  // A flag, not a count: several failures before the next call bring forward only one start.
  failedSinceStart_ = false;
  return started_++;
}

ConnectionRace::Clock::time_point ConnectionRace::nextDue() const {
  if (over() || started_ == attempts_) {
    return Clock::time_point::max();
  }
  return lastStart_ + kAttemptDelay;
}

void ConnectionRace::failed(size_t attempt) {
  // Report each failure once, since a repeat would count towards attempts_ again.
  if (attempt < started_) {
    ++failures_;
    failedSinceStart_ = true;
  }
}

void ConnectionRace::connected(size_t attempt) {
  if (attempt < started_ && !winner_) {
    winner_ = attempt;
  }
}

}  // namespace qvn::http
