// UTF-8 and the UTF-16 of the Windows API. Everything inside qvn is UTF-8; these two turn it into
// wide text at the system's edge and back.
#pragma once

#ifdef _WIN32

#include <optional>
#include <string>
#include <string_view>

namespace qvn::platform {

// Invalid UTF-8 becomes U+FFFD, as MultiByteToWideChar does.
std::wstring utf8ToWide(std::string_view text);
std::string wideToUtf8(std::wstring_view text);
// The UTF-8 form of `text`, or nullopt when it has none: an unpaired surrogate (which a command
// line may hold) is never turned into U+FFFD here.
std::optional<std::string> wideToUtf8Exactly(std::wstring_view text);

// The system's description of an error code, from `module`'s message table (a DLL name such as
// L"winhttp.dll") or the system's; without its trailing full stop and line end.
std::string systemErrorText(unsigned long code, const wchar_t* module);

}  // namespace qvn::platform

#endif
