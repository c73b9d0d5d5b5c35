// Lexical path joining and cleaning for either separator. Both rules are plain functions of the
// separator, so the Windows rules are tested on every system; `platform::separator()` picks the
// one in force.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qvn::platform {

// Returns the shortest path equivalent to `path` by lexical processing alone: with '\\' forward
// slashes become backslashes; runs of separators become one; "." elements drop out; a ".."
// element removes the element before it (and is dropped at the root). A drive letter ("C:") or a
// UNC prefix ("\\\\host\\share") is kept as the path's volume. An empty path gives ".".
std::string cleanPath(std::string_view path, char separator);

// Joins the non-empty elements with `separator` and cleans the result. All elements empty gives
// an empty path.
std::string joinPath(const std::vector<std::string>& elements, char separator);

}  // namespace qvn::platform
