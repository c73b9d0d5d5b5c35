// The service's fixed addresses: its hosts and every path qvn requests. No option, file or
// environment variable changes them: a client that trusts its certificate store and its proxy
// reaches the real service and nothing else.
#pragma once

#include <string_view>

namespace qvn::api {

inline constexpr std::string_view webHost = "www.quorvane.com";
inline constexpr std::string_view apexHost = "quorvane.com";
inline constexpr std::string_view siteBase = "https://www.quorvane.com";
inline constexpr std::string_view apexBase = "https://quorvane.com";

// Every path the program requests, each on the base it is requested from.
inline constexpr std::string_view pairPath = "/pair";                             // siteBase
inline constexpr std::string_view pairLookupPath = "/pair/lookup";                // siteBase
inline constexpr std::string_view commandListPath = "/api/command/list";          // siteBase
inline constexpr std::string_view panelButtonListPath = "/api/panelbutton/list";  // apexBase
inline constexpr std::string_view runCommandPath = "/api/run/triggersave";        // siteBase
inline constexpr std::string_view pressButtonPath = "/api/panel/trigger";         // siteBase

static_assert(webHost.substr(4) == apexHost, "apexHost is webHost without its www label");
static_assert(siteBase.substr(8) == webHost && apexBase.substr(8) == apexHost);

}  // namespace qvn::api
