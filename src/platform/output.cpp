#include "platform/output.h"

#include "platform/platform.h"

namespace qvn::platform {

bool StringOutput::write(std::string_view chunk) {
  if (failed_) {
    return false;
  }
  if (limit != std::string::npos && text.size() + chunk.size() > limit) {
    text.append(chunk.substr(0, limit - text.size()));
    failed_ = true;
    return false;
  }
  text.append(chunk);
  return true;
}

bool StdoutOutput::write(std::string_view text) {
  if (!failure_.empty()) {
    return false;
  }
  failure_ = writeStdout(text);
  return failure_.empty();
}

}  // namespace qvn::platform
