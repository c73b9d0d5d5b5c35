// The timed wait of a pairing: a 10-minute deadline and a 5-second tick, each with a one-slot
// mailbox, and a blocking wait on both that picks at random when both hold a signal.
//
// The two timers are not threads: what each mailbox holds is a function of the time and of what
// has been taken, so the wait computes it from the clock. A tick that comes while one is pending
// is lost and the schedule does not shift; the thread sleeps until the next signal is due.
#pragma once

#include <chrono>
#include <random>

namespace qvn::account {

using WaitClock = std::chrono::steady_clock;

// The clock, the sleep and the even random choice. Abstract so a test runs the whole ten-minute
// schedule in milliseconds.
class WaitEnv {
 public:
  virtual ~WaitEnv() = default;
  virtual WaitClock::time_point now() = 0;
  // Blocks until `when` (returns at once if it has passed).
  virtual void sleepUntil(WaitClock::time_point when) = 0;
  // True or false with even chances.
  virtual bool coinFlip() = 0;
};

// The real clock and a randomly seeded generator.
class SystemWaitEnv : public WaitEnv {
 public:
  SystemWaitEnv();
  WaitClock::time_point now() override { return WaitClock::now(); }
  void sleepUntil(WaitClock::time_point when) override;
  bool coinFlip() override;

 private:
  std::mt19937 random_;
};

enum class Signal { Deadline, Tick };

class PairingTimers {
 public:
  static constexpr std::chrono::seconds kDeadline{600};
  static constexpr std::chrono::seconds kPeriod{5};

  // Starts the deadline, then the ticker (just after it, so on an idle wait the deadline that
  // falls on a tick comes first).
  explicit PairingTimers(WaitEnv& env);

  // Blocks until a mailbox holds a signal and takes it; with both full, one at random.
  Signal wait();

  // When the deadline fires (or fired).
  WaitClock::time_point deadlineAt() const { return deadlineAt_; }

 private:
  // Fills the mailboxes with what the timers have sent by `now`.
  void deliver(WaitClock::time_point now);

  WaitEnv& env_;
  WaitClock::time_point deadlineAt_;
  WaitClock::time_point tickerStart_;
  WaitClock::time_point nextTick_;
  bool deadlineSent_ = false;
  bool deadlinePending_ = false;
  bool tickPending_ = false;
};

}  // namespace qvn::account
