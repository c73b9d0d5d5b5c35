// The proxy settings of the environment as qvn reads them: HTTPS_PROXY (or https_proxy) names
// an HTTP proxy that tunnels with CONNECT, with optional credentials in its user information;
// NO_PROXY (or no_proxy) lists the hosts reached directly. Shared by both platforms' transports,
// so a setting means the same everywhere.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qvn::http {

struct Proxy {
  std::string host;  // a name, or an IP literal without its brackets
  uint16_t port = 1080;
  std::string hostPort;             // "host:port" as a connection names it ("[::1]:8080")
  std::optional<std::string> user;  // percent-decoded; set when the setting has user information
  std::string password;             // percent-decoded
};

// Reads a proxy setting: "[http://][user[:password]@]host[:port][/]". The user information runs
// to the last "@", so a password holding "/" or "@" need not be escaped. Returns nullopt for a
// setting that names another scheme or no usable host or port.
std::optional<Proxy> parseProxy(std::string_view setting);

// True when NO_PROXY's `list` ("*", or names separated by commas or blanks, each covering its
// subdomains; a leading "." is ignored) says `host` is reached directly. Names match without
// regard to case; a trailing "." of a name is ignored.
bool bypassesProxy(std::string_view list, std::string_view host);

// "user:password" in base64, for a Proxy-Authorization: Basic header.
std::string basicCredentials(const Proxy& proxy);

}  // namespace qvn::http
