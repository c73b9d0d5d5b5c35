// The one way deeper code ends a run: throw Fatal with the message for standard error and the
// exit status. Only main() catches it, so output is flushed and the status returned in one place.
// Every room of the program may throw it, so it sits below all of them and depends on nothing.
#pragma once

#include <stdexcept>
#include <string>

namespace qvn::core {

enum ExitStatus : int {
  kExitOk = 0,
  kExitUsage = 1,        // the command line was rejected
  kExitFailure = 2,      // an unrecoverable failure inside an action
  kExitUnknownTopic = 3  // the help command was asked for a topic that names no command
};

class Fatal : public std::runtime_error {
 public:
  Fatal(const std::string& message, int status) : std::runtime_error(message), status_(status) {}
  int status() const { return status_; }

 private:
  int status_;
};

}  // namespace qvn::core
