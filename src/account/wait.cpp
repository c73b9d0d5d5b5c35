#include "account/wait.h"

#include <thread>

namespace qvn::account {

SystemWaitEnv::SystemWaitEnv() : random_(std::random_device{}()) {}

void SystemWaitEnv::sleepUntil(WaitClock::time_point when) {
  std::this_thread::sleep_until(when);
}

bool SystemWaitEnv::coinFlip() {
  return std::bernoulli_distribution(0.5)(random_);
}

PairingTimers::PairingTimers(WaitEnv& env) : env_(env) {
  const WaitClock::time_point start = env_.now();
  deadlineAt_ = start + kDeadline;
  tickerStart_ = start + std::chrono::nanoseconds(1);
  nextTick_ = tickerStart_ + kPeriod;
}

void PairingTimers::deliver(WaitClock::time_point now) {
  if (!deadlineSent_ && now >= deadlineAt_) {
    deadlineSent_ = true;
    deadlinePending_ = true;
  }
  if (now >= nextTick_) {
    // However many ticks fell due, the one-slot mailbox holds one; the rest are lost and the
    // next tick keeps to the schedule counted from the start.
    tickPending_ = true;
    const auto periods = (now - tickerStart_) / kPeriod;
    nextTick_ = tickerStart_ + kPeriod * (periods + 1);
  }
}

Signal PairingTimers::wait() {
  deliver(env_.now());
  while (!deadlinePending_ && !tickPending_) {
    const WaitClock::time_point due = deadlineSent_ ? nextTick_ : std::min(nextTick_, deadlineAt_);
    env_.sleepUntil(due);
    // The thread wakes the moment the first signal arrives, so it sees that signal alone.
    deliver(due);
  }
  Signal taken;
  if (deadlinePending_ && tickPending_) {
    taken = env_.coinFlip() ? Signal::Deadline : Signal::Tick;
  } else {
    taken = deadlinePending_ ? Signal::Deadline : Signal::Tick;
  }
  (taken == Signal::Deadline ? deadlinePending_ : tickPending_) = false;
  return taken;
}

}  // namespace qvn::account
