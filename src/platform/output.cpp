#include "platform/output.h"

#include "platform/platform.h"

namespace qvn::platform {

StdoutOutput::StdoutOutput() : terminal_(stdoutIsTerminal()) {}

bool StdoutOutput::write(std::string_view text) {
  if (!failure_.empty()) {
    return false;
  }
  failure_ = writeStdout(text);
  return failure_.empty();
}

}  // namespace qvn::platform
