// The one shape in which a room hands a failure to the room above: a value, or a fault made of a
// kind the caller can act on and a detail that is safe to show. Failures that end the run are
// core::Fatal (fatal.h) instead, and are caught only in main().
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace qvn::core {

template <typename Kind>
struct Fault {
  Kind kind;
  std::string detail = std::string();  // safe to show; may be empty
};

template <typename T, typename Kind>
class Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: a value
  Result(Fault<Kind> fault) : state_(std::in_place_index<1>, std::move(fault)) {}  // NOLINT

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }
  // Only when ok().
  T& value() { return std::get<0>(state_); }
  const T& value() const { return std::get<0>(state_); }
  // Only when not ok().
  const Fault<Kind>& fault() const { return std::get<1>(state_); }

 private:
  std::variant<T, Fault<Kind>> state_;
};

}  // namespace qvn::core
