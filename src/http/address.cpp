#include "http/address.h"

#include <algorithm>
#include <charconv>

#include "text/ascii.h"

namespace qvn::http {

namespace {

using text::isAsciiDigit;
using text::isAsciiLetter;
using text::isHexDigit;

// pchar without "%" (RFC 3986 section 3.3): unreserved, sub-delims, ":" and "@".
constexpr std::array<bool, 256> kPchar = text::alnumAnd("-._~!$&'()*+,;=:@");

// The end of the scheme's ":" when `text` starts with a scheme, else npos.
size_t schemeEnd(std::string_view text) {
  if (text.empty() || !isAsciiLetter(text[0])) {
    return std::string_view::npos;
  }
  for (size_t i = 1; i < text.size(); ++i) {
    char c = text[i];
    if (c == ':') {
      return i;
    }
    if (!isAsciiLetter(c) && !isAsciiDigit(c) && c != '+' && c != '-' && c != '.') {
      return std::string_view::npos;
    }
  }
  return std::string_view::npos;
}

// The reference's `path` after the base path without its last segment (section 5.2.3).
std::string merge(const UriReference& base, const std::string& path) {
  if (base.authority && base.path.empty()) {
    return "/" + path;
  }
  size_t slash = base.path.rfind('/');
  return slash == std::string::npos ? path : base.path.substr(0, slash + 1) + path;
}

// The first byte in [start, end) of `text` that is neither a pchar, nor part of a "%XX" escape,
// nor one of `extra`.
std::optional<size_t> firstBadIn(std::string_view text, size_t start, size_t end,
                                 std::string_view extra) {
  for (size_t i = start; i < end; ++i) {
    const char c = text[i];
    if (kPchar[static_cast<unsigned char>(c)] || extra.find(c) != std::string_view::npos) {
      continue;
    }
    if (c == '%' && i + 2 < end && isHexDigit(text[i + 1]) && isHexDigit(text[i + 2])) {
      i += 2;
      continue;
    }
    return i;
  }
  return std::nullopt;
}

std::optional<size_t> firstBad(std::string_view text, bool fragmentAllowed) {
  size_t pos = 0;
  if (size_t colon = schemeEnd(text); colon != std::string_view::npos) {
    pos = colon + 1;
  }
  if (text.substr(pos, 2) == "//") {
    size_t start = pos + 2;
    size_t end = text.find_first_of("/?#", start);
    if (end == std::string_view::npos) {
      end = text.size();
    }
    // An IP literal's brackets belong to the authority alone.
    if (std::optional<size_t> bad = firstBadIn(text, start, end, "[]")) {
      return bad;
    }
    pos = end;
  }
  const size_t hash = fragmentAllowed ? text.find('#', pos) : std::string_view::npos;
  if (std::optional<size_t> bad =
          firstBadIn(text, pos, hash == std::string_view::npos ? text.size() : hash, "/?")) {
    return bad;
  }
  if (hash != std::string_view::npos) {
    return firstBadIn(text, hash + 1, text.size(), "/?");
  }
  return std::nullopt;
}

// dec-octet (RFC 3986 section 3.2.2): 0 to 255 with no leading zero.
bool isDecOctet(std::string_view text) {
  if (text.empty() || text.size() > 3 || (text.size() > 1 && text[0] == '0')) {
    return false;
  }
  int value = 0;
  for (char c : text) {
    if (!isAsciiDigit(c)) {
      return false;
    }
    value = value * 10 + (c - '0');
  }
  return value <= 255;
}

}  // namespace

bool isIpv4Address(std::string_view text) {
  for (int part = 0; part < 4; ++part) {
    const size_t dot = part < 3 ? text.find('.') : text.size();
    if (dot == std::string_view::npos || !isDecOctet(text.substr(0, dot))) {
      return false;
    }
    text.remove_prefix(part < 3 ? dot + 1 : dot);
  }
  return text.empty();
}

bool endsInNumber(std::string_view host) {
  if (host.size() > 1 && host.back() == '.') {
    host.remove_suffix(1);
  }
  const size_t dot = host.rfind('.');
  std::string_view last = dot == std::string_view::npos ? host : host.substr(dot + 1);
  if (last.empty()) {
    return false;
  }
  if (last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X')) {
    last.remove_prefix(2);
    return std::all_of(last.begin(), last.end(), isHexDigit);
  }
  return std::all_of(last.begin(), last.end(), isAsciiDigit);
}

bool isIpv6Address(std::string_view text) {
  // Groups of one to four hex digits, eight in all, where "::" stands for one or more zero
  // groups once, and the last two may be written as an IPv4 address.
  int groups = 0;
  bool elided = false;
  if (text.substr(0, 2) == "::") {
    elided = true;
    text.remove_prefix(2);
  } else if (!text.empty() && text.front() == ':') {
    return false;
  }
  while (!text.empty()) {
    const size_t end = text.find(':');
    const std::string_view group = text.substr(0, end);
    if (end == std::string_view::npos && group.find('.') != std::string_view::npos) {
      if (!isIpv4Address(group)) {
        return false;
      }
      groups += 2;
      break;
    }
    if (group.empty() || group.size() > 4 || !std::all_of(group.begin(), group.end(), isHexDigit)) {
      return false;
    }
    ++groups;
    if (end == std::string_view::npos) {
      break;
    }
    text.remove_prefix(end + 1);
    if (!text.empty() && text.front() == ':') {
      if (elided) {
        return false;
      }
      elided = true;
      text.remove_prefix(1);
    } else if (text.empty()) {
      return false;  // a single ":" at the end
    }
  }
  return elided ? groups < 8 : groups == 8;
}

UriReference splitReference(std::string_view text) {
  UriReference ref;
  size_t pos = 0;
  if (size_t colon = schemeEnd(text); colon != std::string_view::npos) {
    ref.scheme = std::string(text.substr(0, colon));
    pos = colon + 1;
  }
  if (text.substr(pos, 2) == "//") {
    size_t end = text.find_first_of("/?#", pos + 2);
    if (end == std::string_view::npos) {
      end = text.size();
    }
    ref.authority = std::string(text.substr(pos + 2, end - pos - 2));
    pos = end;
  }
  size_t pathEnd = text.find_first_of("?#", pos);
  if (pathEnd == std::string_view::npos) {
    pathEnd = text.size();
  }
  ref.path = std::string(text.substr(pos, pathEnd - pos));
  pos = pathEnd;
  if (pos < text.size() && text[pos] == '?') {
    size_t end = text.find('#', pos);
    if (end == std::string_view::npos) {
      end = text.size();
    }
    ref.query = std::string(text.substr(pos + 1, end - pos - 1));
    pos = end;
  }
  if (pos < text.size() && text[pos] == '#') {
    ref.fragment = std::string(text.substr(pos + 1));
  }
  return ref;
}

std::string removeDotSegments(std::string_view input) {
  // The input buffer of section 5.2.4 is a view that only ever shrinks from the front; a segment
  // "/.." that must stay in the buffer as "/" is kept in `slash`.
  std::string_view in = input;
  bool slash = false;  // the buffer starts with a "/" that `in` no longer holds
  std::string out;
  auto starts = [&](std::string_view prefix) {
    return !slash && in.substr(0, prefix.size()) == prefix;
  };
  while (slash || !in.empty()) {
    if (starts("../")) {
      in.remove_prefix(3);
    } else if (starts("./")) {
      in.remove_prefix(2);
    } else if (starts("/./") || in == "/.") {
      in.remove_prefix(2);
      slash = in.empty();
    } else if (!slash && (in.substr(0, 4) == "/../" || in == "/..")) {
      in.remove_prefix(3);
      slash = in.empty();
      const size_t last = out.rfind('/');
      out.resize(last == std::string::npos ? 0 : last);
    } else if (!slash && (in == "." || in == "..")) {
      in = {};
    } else {
      if (slash) {
        out.push_back('/');
        slash = false;
        continue;
      }
      size_t next = in.find('/', in.front() == '/' ? 1 : 0);
      if (next == std::string_view::npos) {
        next = in.size();
      }
      out.append(in.data(), next);
      in.remove_prefix(next);
    }
  }
  return out;
}

UriReference resolveReference(const UriReference& base, const UriReference& ref) {
  UriReference target;
  if (ref.scheme) {
    target.scheme = ref.scheme;
    target.authority = ref.authority;
    target.path = removeDotSegments(ref.path);
    target.query = ref.query;
  } else {
    if (ref.authority) {
      target.authority = ref.authority;
      target.path = removeDotSegments(ref.path);
      target.query = ref.query;
    } else {
      if (ref.path.empty()) {
        target.path = base.path;
        target.query = ref.query ? ref.query : base.query;
      } else {
        target.path = removeDotSegments(ref.path.front() == '/' ? ref.path : merge(base, ref.path));
        target.query = ref.query;
      }
      target.authority = base.authority;
    }
    target.scheme = base.scheme;
  }
  target.fragment = ref.fragment;
  return target;
}

std::optional<HostAndPort> splitHostAndPort(std::string_view text) {
  HostAndPort result;
  std::string_view rest = text;
  if (!rest.empty() && rest.front() == '[') {
    const size_t close = rest.find(']');
    if (close == std::string_view::npos || close == 1) {
      return std::nullopt;
    }
    result.host = std::string(rest.substr(1, close - 1));
    result.bracketed = true;
    rest.remove_prefix(close + 1);
  } else {
    const size_t colon = rest.find(':');
    result.host = std::string(rest.substr(0, colon));
    rest.remove_prefix(colon == std::string_view::npos ? rest.size() : colon);
  }
  if (result.host.empty()) {
    return std::nullopt;
  }
  result.hostText = text.substr(0, text.size() - rest.size());
  if (rest.empty()) {
    return result;
  }
  if (rest.front() != ':') {
    return std::nullopt;
  }
  rest.remove_prefix(1);
  if (rest.empty()) {
    result.emptyPort = true;
    return result;
  }
  if (rest.find_first_not_of("0123456789") != std::string_view::npos) {
    result.badPort = true;
    return result;
  }
  // RFC 3986 writes a port as any number of digits: leading zeros do not count.
  rest.remove_prefix(std::min(rest.find_first_not_of('0'), rest.size()));
  if (rest.size() > 5) {
    result.badPort = true;
    return result;
  }
  // from_chars, which never throws: at most five digits are left, but no parse may end a run.
  unsigned long port = 0;
  if (!rest.empty() &&
      std::from_chars(rest.data(), rest.data() + rest.size(), port).ec != std::errc()) {
    port = 0;
  }
  if (port == 0 || port > 65535) {
    result.badPort = true;
    return result;
  }
  result.port = static_cast<uint16_t>(port);
  return result;
}

std::variant<RequestTarget, AddressFault> toRequestTarget(const UriReference& address) {
  if (!address.scheme || text::lowerAscii(*address.scheme) != "https") {
    return AddressFault::NotHttps;
  }
  if (!address.authority) {
    return AddressFault::NoHost;
  }
  const std::string& authority = *address.authority;
  if (authority.find('@') != std::string::npos) {
    return AddressFault::UserInformation;
  }
  const std::optional<HostAndPort> split = splitHostAndPort(authority);
  // Only an IPv6 address may stand in brackets; anything else there is no host at all, never a
  // name to verify the certificate against. "host:" is the default port (RFC 3986 section 3.2.3).
  if (!split || (split->bracketed ? !isIpv6Address(split->host)
                                  : split->host.find_first_of("[]%") != std::string::npos)) {
    return AddressFault::NoHost;
  }
  if (split->badPort) {
    return AddressFault::BadPort;
  }
  // A name's labels are never empty; one trailing dot (the root) aside, an empty label makes a
  // host that no resolver or certificate reads as the same name.
  if (!split->bracketed) {
    std::string_view name = split->host;
    if (name.size() > 1 && name.back() == '.') {
      name.remove_suffix(1);
    }
    if (name.front() == '.' || name.back() == '.' || name.find("..") != std::string_view::npos) {
      return AddressFault::NotAName;
    }
    // RFC 1035's limits: no resolver takes a longer name, and no certificate holds one.
    if (name.size() > kMaxNameBytes) {
      return AddressFault::NameTooLong;
    }
    for (size_t start = 0; start < name.size();) {
      const size_t dot = std::min(name.find('.', start), name.size());
      if (dot - start > kMaxLabelBytes) {
        return AddressFault::NameTooLong;
      }
      start = dot + 1;
    }
  }
  // "127.0.0.010" is 127.0.0.8 to getaddrinfo and 127.0.0.10 to a certificate check: a host of
  // that shape that is not four decimal octets has no one reading, so it is not used at all.
  const bool ipv4 = !split->bracketed && isIpv4Address(split->host);
  if (!split->bracketed && !ipv4 && endsInNumber(split->host)) {
    return AddressFault::NumericHost;
  }
  RequestTarget result;
  result.host = split->host;
  result.ipLiteral = split->bracketed || ipv4;
  result.tlsName = result.host;
  if (!result.ipLiteral && result.tlsName.size() > 1 && result.tlsName.back() == '.') {
    result.tlsName.pop_back();
  }
  result.port = split->port.value_or(443);
  result.hostHeader = std::string(split->hostText);
  if (result.port != 443) {
    result.hostHeader += ':';
    result.hostHeader += std::to_string(result.port);
  }
  result.target = address.path.empty() ? "/" : address.path;
  if (address.query) {
    result.target += '?';
    result.target += *address.query;
  }
  return result;
}

std::string escapeLocation(std::string_view reference) {
  size_t from = 0;
  if (size_t colon = schemeEnd(reference); colon != std::string_view::npos) {
    from = colon + 1;
  }
  if (reference.substr(from, 2) == "//") {
    from = reference.find_first_of("/?#", from + 2);  // the host's brackets stay as they are
    if (from == std::string_view::npos) {
      from = reference.size();
    }
  }
  std::string out(reference.substr(0, from));
  for (char c : reference.substr(from)) {
    const auto b = static_cast<unsigned char>(c);
    if (b == ' ' || b >= 0x80 ||
        std::string_view("\"<>^`{|}[]").find(c) != std::string_view::npos) {
      text::appendPercentEncoded(out, b);
    } else {
      out += c;
    }
  }
  return out;
}

std::optional<size_t> firstUnsendableByte(std::string_view address) {
  return firstBad(address, false);
}

std::optional<size_t> firstUnsendableReferenceByte(std::string_view reference) {
  return firstBad(reference, true);
}

}  // namespace qvn::http
