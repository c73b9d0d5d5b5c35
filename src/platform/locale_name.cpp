#include "platform/platform.h"
#include "text/ascii.h"

namespace qvn::platform {

bool localeNameIsUtf8(std::string_view name) {
  // "language_TERRITORY.charset@modifier": the character set is what follows the last dot, or
  // the whole name where there is none ("UTF-8", as a macOS terminal sends it over ssh).
  if (const size_t at = name.find('@'); at != std::string_view::npos) {
    name = name.substr(0, at);
  }
  if (const size_t dot = name.rfind('.'); dot != std::string_view::npos) {
    name = name.substr(dot + 1);
  }
  const std::string charset = text::lowerAscii(name);
  return charset == "utf-8" || charset == "utf8";
}

}  // namespace qvn::platform
