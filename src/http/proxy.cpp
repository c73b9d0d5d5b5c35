#include "http/proxy.h"

#include <cctype>

#include "http/address.h"
#include "text/ascii.h"

namespace qvn::http {

namespace {

bool isNameByte(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_';
}

unsigned byteAt(const std::string& text, size_t i) {
  return static_cast<unsigned char>(text[i]);
}

}  // namespace

std::optional<Proxy> parseProxy(std::string_view setting) {
  std::string_view rest = text::trimBlanks(setting);
  if (size_t scheme = rest.find("://"); scheme != std::string_view::npos) {
    if (text::lowerAscii(rest.substr(0, scheme)) != "http") {
      return std::nullopt;  // https:// and socks proxies are not spoken
    }
    rest.remove_prefix(scheme + 3);
  }
  // The authority ends at the first "/", "?" or "#" (RFC 3986 section 3.2), and the user
  // information at its last "@": an "@" further on is the path's, never where to connect.
  rest = rest.substr(0, rest.find_first_of("/?#"));  // a path means nothing to a proxy
  Proxy proxy;
  if (size_t at = rest.rfind('@'); at != std::string_view::npos) {
    std::string_view userinfo = rest.substr(0, at);
    size_t colon = userinfo.find(':');
    proxy.user = text::percentDecoded(userinfo.substr(0, colon));
    if (colon != std::string_view::npos) {
      proxy.password = text::percentDecoded(userinfo.substr(colon + 1));
    }
    rest.remove_prefix(at + 1);
  }
  const std::optional<HostAndPort> split = splitHostAndPort(rest);
  if (!split || split->emptyPort || split->badPort) {
    return std::nullopt;
  }
  // A bracketed host is taken for IPv6 by its characters alone; a name is checked byte by byte.
  const std::string_view allowed = split->bracketed ? "0123456789abcdefABCDEF:." : "";
  for (char c : split->host) {
    if (split->bracketed ? allowed.find(c) == std::string_view::npos : !isNameByte(c)) {
      return std::nullopt;
    }
  }
  proxy.host = split->host;
  proxy.port = split->port.value_or(proxy.port);
  const std::string_view hostText = split->hostText;
  proxy.hostPort = std::string(hostText) + ":" + std::to_string(proxy.port);
  return proxy;
}

bool bypassesProxy(std::string_view list, std::string_view host) {
  std::string name = text::lowerAscii(host);
  if (!name.empty() && name.back() == '.') {
    name.pop_back();
  }
  size_t start = 0;
  while (start < list.size()) {
    size_t end = list.find_first_of(", \t", start);
    if (end == std::string_view::npos) {
      end = list.size();
    }
    std::string entry = text::lowerAscii(list.substr(start, end - start));
    start = end + 1;
    if (entry == "*") {
      return true;
    }
    if (!entry.empty() && entry.front() == '.') {
      entry.erase(0, 1);
    }
    if (!entry.empty() && entry.back() == '.') {
      entry.pop_back();
    }
    if (entry.empty()) {
      continue;
    }
    if (name == entry || (name.size() > entry.size() &&
                          name.compare(name.size() - entry.size(), entry.size(), entry) == 0 &&
                          name[name.size() - entry.size() - 1] == '.')) {
      return true;
    }
  }
  return false;
}

std::string basicCredentials(const Proxy& proxy) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const std::string plain = proxy.user.value_or("") + ":" + proxy.password;
  std::string out;
  size_t i = 0;
  for (; i + 2 < plain.size(); i += 3) {
    const unsigned v = byteAt(plain, i) << 16 | byteAt(plain, i + 1) << 8 | byteAt(plain, i + 2);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  if (i + 1 == plain.size()) {
    const unsigned v = byteAt(plain, i) << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += "==";
  } else if (i + 2 == plain.size()) {
    const unsigned v = byteAt(plain, i) << 16 | byteAt(plain, i + 1) << 8;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

}  // namespace qvn::http
