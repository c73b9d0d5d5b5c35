// Request addresses as RFC 3986 sees them: split into components, resolved against one another
// when a redirect names a relative reference, and checked byte by byte before anything is sent,
// so that what goes on the wire is exactly the address that was built, or nothing at all.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace qvn::http {

// The five components of a URI reference (RFC 3986 section 3). A component that is absent is not
// the same as one that is present and empty ("x?" has an empty query), hence the flags.
struct UriReference {
  std::optional<std::string> scheme;
  std::optional<std::string> authority;
  std::string path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;
};

// Splits `text` by the regular expression of RFC 3986 appendix B. Never fails: every string is
// some reference, and whether it is a usable one is for the caller to judge.
UriReference splitReference(std::string_view text);

// Resolves `reference` against the absolute `base` (RFC 3986 section 5.2.2, strict: a scheme
// in the reference is never taken as relative).
UriReference resolveReference(const UriReference& base, const UriReference& reference);

// RFC 3986 section 5.2.4.
std::string removeDotSegments(std::string_view path);

// An https address that can be requested: where to connect, and the request target to send.
struct RequestTarget {
  std::string host;        // a name, or an IP literal without its brackets
  bool ipLiteral = false;  // an IPv4 address, or an IPv6 address that stood in brackets
  uint16_t port = 443;
  // The name sent as SNI and that the certificate must hold: the host, one trailing dot dropped
  // (RFC 6066: "evil.example." is "evil.example").
  std::string tlsName;
  std::string hostHeader;  // the host as the address writes it, and the port when not 443
  std::string target;      // origin form: the path (at least "/") and the query; no fragment
};

// An IPv4address of RFC 3986 section 3.2.2: four decimal octets, no leading zeros.
bool isIpv4Address(std::string_view text);
// A host whose last label (one trailing dot aside) is a number, decimal or "0x" hexadecimal: the
// system's resolver reads such a host as an address ("127.1", "0x7f.1", "127.0.0.010", one large
// number), each in its own way, so only an IPv4address may have that shape.
bool endsInNumber(std::string_view host);
// An IPv6address of RFC 3986 section 3.2.2, without brackets or a zone.
bool isIpv6Address(std::string_view text);

// Why an address cannot be requested.
enum class AddressFault {
  NotHttps,         // another scheme, or none
  NoHost,           // no authority, or an empty or malformed host or port
  UserInformation,  // "user@" in the authority: qvn sends no credentials
  NumericHost,      // a host a resolver reads as a number, but not four decimal octets
  NotAName,         // a host with an empty label ("a..b", ".a", "127.0.0.1.."): no name at all
  BadPort,          // a port that is not 1 to 65535, leading zeros aside ("65536", "+443")
  NameTooLong,      // a name over kMaxNameBytes, or with a label over kMaxLabelBytes
};

// A host name's limits (RFC 1035, section 2.3.4), its one trailing dot aside.
inline constexpr size_t kMaxNameBytes = 253;
inline constexpr size_t kMaxLabelBytes = 63;

// Reads an absolute https address into what a request needs. The fragment, if any, is dropped.
// The bytes are not checked here; see firstUnsendableByte.
std::variant<RequestTarget, AddressFault> toRequestTarget(const UriReference& address);

// "host", "host:port", "[v6]" or "[v6]:port" taken apart, the one reading of a host and port
// that addresses and the proxy setting share; what a host may hold is for each caller to judge.
struct HostAndPort {
  std::string host;              // without brackets
  bool bracketed = false;        // the host stood in brackets
  std::string_view hostText;     // the host as written, brackets included
  std::optional<uint16_t> port;  // unset when none is written, or ":" is followed by nothing
  bool emptyPort = false;        // a ":" followed by nothing
  bool badPort = false;  // a port written that is not 1 to 65535, leading zeros aside (unset)
};
// nullopt when there is no host, a bracket is not closed, or something but ":" follows a closing
// bracket. A port that is not a number from 1 to 65535 is `badPort`, for its caller to word.
std::optional<HostAndPort> splitHostAndPort(std::string_view text);

// `reference` with the bytes that a request line cannot carry as they stand but that have an
// unambiguous escape percent-encoded, as browsers do with a Location: the blank, bytes above
// 0x7F, and " < > ^ ` { | } [ ] after the authority. Control bytes, "%" and "#" stay as they are.
std::string escapeLocation(std::string_view reference);

// The position of the first byte of `address` that a request line cannot carry as it stands:
// anything outside RFC 3986's unreserved, sub-delims, ":", "@", "/", "?", a "%" not followed by
// two hex digits, every control byte, the blank, every byte above 0x7F, and the delimiters
// that would change the address's meaning ("#", and brackets outside the host). nullopt when
// every byte can go.
std::optional<size_t> firstUnsendableByte(std::string_view address);

// The same check for a Location header, where a fragment ("#...") may follow.
std::optional<size_t> firstUnsendableReferenceByte(std::string_view reference);

}  // namespace qvn::http
