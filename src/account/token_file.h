// The access token's one home: `.QuorvaneData/token.tkn` in the user's home directory, holding the
// token's bytes and nothing else.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/output.h"

namespace qvn::account {

// The largest token file readToken reads whole: far above any token, and a file larger than this
// is not one (a cut-off secret is never sent).
inline constexpr size_t kMaxTokenBytes = size_t{64} << 10;

struct TokenPaths {
  std::string dataDir;
  std::string tokenPath;
};

// The data directory and token path under `homeDir`, joined and cleaned with `separator`.
TokenPaths tokenPaths(const std::string& homeDir, char separator);

// Reads the whole token file. On a failed read, writes "<operation> <path>: <reason>" to `out`
// with no line end, and returns whatever was read before the failure (nothing when the file could
// not be opened). Never ends the run.
std::string readToken(const TokenPaths& paths, platform::Output& out);

// Stores `tokendata` as the whole token file, creating the data directory (0755) as needed; the
// file is owner-only (0700). On failure writes one of the two fixed messages to `out` and returns
// false; on success writes nothing. A failed write never leaves a partial token behind.
bool saveToken(const TokenPaths& paths, std::string_view tokendata, platform::Output& out);

}  // namespace qvn::account
