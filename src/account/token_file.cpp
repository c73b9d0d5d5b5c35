/*
 * Derives the two token paths from a home directory, then loads or stores the token there through
 * the platform layer, turning failures into text on the caller's output.
 */
#include "account/token_file.h"

#include "platform/path.h"
#include "platform/platform.h"

namespace qvn::account {

namespace {
constexpr unsigned kDataDirMode = 0755;
constexpr unsigned kTokenFileMode = 0700;
}  // namespace

TokenPaths tokenPaths(const std::string& homeDir, char separator) {
  return {platform::joinPath({homeDir, "/.QuorvaneData"}, separator),
          platform::joinPath({homeDir, "/.QuorvaneData/token.tkn"}, separator)};
}

std::string readToken(const TokenPaths& paths, platform::Output& out) {
  platform::FileRead read = platform::readRegularFile(paths.tokenPath, kMaxTokenBytes);
  if (!read.error.empty()) {
    out.write(read.error);
  }
  // Both a failed read and an empty file can end in an empty string, so only the text in `out`
  // tells them apart.
  return read.content;
}

bool saveToken(const TokenPaths& paths, std::string_view tokendata, platform::Output& out) {
  // Must precede the file, which goes inside this directory; returning here keeps one failure to
  // one message.
  if (!platform::makeDirectories(paths.dataDir, kDataDirMode)) {
    out.write(
        "Something went wrong while creating the .QuorvaneData directory in your home directory.");
    return false;
  }
  if (!platform::replaceFile(paths.tokenPath, tokendata, kTokenFileMode)) {
    out.write("Something went wrong while creating the ~/.QuorvaneData/token.tkn file.");
    return false;
  }
  return true;
}

}  // namespace qvn::account
