/*
 * Runs the URI splitter, resolver, request-target reader, byte checks and Location escaper over
 * tables of literal cases, each table local to its test. Resolution and request-target cases go
 * through splitReference first, so a mistake in the split shows up there as well, while the byte
 * checks, the escaper and isIpv6Address get raw text. Each loop streams the input into the failure
 * message, which is what tells one row from another. The tests share no state and can run in any
 * order.
 */
#include "http/address.h"

#include <gtest/gtest.h>

namespace qvn::http {
namespace {

// The reference again as text (RFC 3986 section 5.3), to compare resolutions with the RFC's.
std::string recompose(const UriReference& ref) {
  std::string out;
  // Presence is tested, not emptiness: an empty query still writes its "?", so "x?" comes back as
  // "x?" and not as "x". An empty authority likewise keeps its "//".
  if (ref.scheme) {
    out += *ref.scheme + ":";
  }
  if (ref.authority) {
    out += "//" + *ref.authority;
  }
  out += ref.path;
  if (ref.query) {
    out += "?" + *ref.query;
  }
  if (ref.fragment) {
    out += "#" + *ref.fragment;
  }
  return out;
}

// Splits both texts, resolves and joins again, so a single string comparison covers all five
// components, including which of them are absent.
std::string resolved(const std::string& base, const std::string& reference) {
  return recompose(resolveReference(splitReference(base), splitReference(reference)));
}

// Every example of RFC 3986 section 5.4, normal and abnormal.
TEST(ResolveReference, TheExamplesOfRfc3986) {
  // The base path is "/b/c/d;p". A relative path replaces the last segment, so "../g" merges to
  // "/b/c/../g" and dot removal gives "/b/g". Surplus ".." segments stop at the root: "../../../g"
  // gives "/g". The base's "?q" survives only when the reference has neither a path nor a query,
  // as with "" and "#s".
  const std::string base = "http://a/b/c/d;p?q";
  struct {
    const char* reference;
    // Dots after "?" or "#" stay in the expected text because only the path goes through
    // removeDotSegments. "http:g" stays whole because a reference with its own scheme takes
    // nothing from the base, even when the schemes match.
    const char* target;
  } const cases[] = {
      {"g:h", "g:h"},
      {"g", "http://a/b/c/g"},
      {"./g", "http://a/b/c/g"},
      {"g/", "http://a/b/c/g/"},
      {"/g", "http://a/g"},
      {"//g", "http://g"},
      {"?y", "http://a/b/c/d;p?y"},
      {"g?y", "http://a/b/c/g?y"},
      {"#s", "http://a/b/c/d;p?q#s"},
      {"g#s", "http://a/b/c/g#s"},
      {"g?y#s", "http://a/b/c/g?y#s"},
      {";x", "http://a/b/c/;x"},
      {"g;x", "http://a/b/c/g;x"},
      {"g;x?y#s", "http://a/b/c/g;x?y#s"},
      {"", "http://a/b/c/d;p?q"},
      {".", "http://a/b/c/"},
      {"./", "http://a/b/c/"},
      {"..", "http://a/b/"},
      {"../", "http://a/b/"},
      {"../g", "http://a/b/g"},
      {"../..", "http://a/"},
      {"../../", "http://a/"},
      {"../../g", "http://a/g"},
      // Abnormal examples (section 5.4.2).
      {"../../../g", "http://a/g"},
      {"../../../../g", "http://a/g"},
      {"/./g", "http://a/g"},
      {"/../g", "http://a/g"},
      {"g.", "http://a/b/c/g."},
      {".g", "http://a/b/c/.g"},
      {"g..", "http://a/b/c/g.."},
      {"..g", "http://a/b/c/..g"},
      {"./../g", "http://a/b/g"},
      {"./g/.", "http://a/b/c/g/"},
      {"g/./h", "http://a/b/c/g/h"},
      {"g/../h", "http://a/b/c/h"},
      {"g;x=1/./y", "http://a/b/c/g;x=1/y"},
      {"g;x=1/../y", "http://a/b/c/y"},
      {"g?y/./x", "http://a/b/c/g?y/./x"},
      {"g?y/../x", "http://a/b/c/g?y/../x"},
      {"g#s/./x", "http://a/b/c/g#s/./x"},
      {"g#s/../x", "http://a/b/c/g#s/../x"},
      {"http:g", "http:g"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(resolved(base, c.reference), c.target) << c.reference;
  }
}

TEST(ResolveReference, TheServicesOwnRedirects) {
  // The last path segment is "triggersave", so "../command/list" merges to
  // "/api/run/../command/list" and ends as "/api/command/list". A reference with its own path or
  // authority drops this query. Resolution copies the scheme as written, so "HTTPS" stays in
  // capitals here.
  const std::string base = "https://www.quorvane.com/api/run/triggersave?token=t&trigger=x";
  struct {
    const char* reference;
    const char* target;
  } const cases[] = {
      // A query alone replaces the query and keeps the whole path.
      {"?x=1", "https://www.quorvane.com/api/run/triggersave?x=1"},
      {"triggersave2", "https://www.quorvane.com/api/run/triggersave2"},
      {"../command/list?token=t", "https://www.quorvane.com/api/command/list?token=t"},
      {"//quorvane.com/api", "https://quorvane.com/api"},
      {"HTTPS://Other.example:8443/a", "HTTPS://Other.example:8443/a"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(resolved(base, c.reference), c.target) << c.reference;
  }
}

TEST(ToRequestTarget, HostPortAndTarget) {
  const std::string label63(63, 'a');
  // Three labels of 63, three dots and 61 more bytes make 189 + 3 + 61 = 253, the longest name
  // allowed. One more "b" gives 254 while the last label is only 62, so that row can fail on the
  // total length alone.
  const std::string name253 = label63 + "." + label63 + "." + label63 + "." + std::string(61, 'b');
  struct {
    // Owned strings, because some rows are joined at run time and a pointer into such a temporary
    // would dangle once the table is built.
    std::string address;
    std::optional<AddressFault> fault;  // unset: the address can be requested
    std::string host;
    // Leading zeros are dropped before the digits are counted: "0065536" becomes "65536" and fails
    // the range, "000" becomes nothing and counts as port 0, and "100000" is refused for its six
    // digits without being parsed.
    uint16_t port;
    // Brackets and a trailing dot stay here, whereas host loses the brackets. The port is added
    // only when it is not 443, so ":000443" leaves the bare host.
    std::string hostHeader;
    const char* target;
  } const cases[] = {
      {"https://www.quorvane.com/pair", std::nullopt, "www.quorvane.com", 443, "www.quorvane.com",
       "/pair"},
      {"https://quorvane.com", std::nullopt, "quorvane.com", 443, "quorvane.com", "/"},
      {"https://quorvane.com:443?x", std::nullopt, "quorvane.com", 443, "quorvane.com", "/?x"},
      {"https://h:8443/a?b#frag", std::nullopt, "h", 8443, "h:8443", "/a?b"},
      {"https://[::1]:9/x", std::nullopt, "::1", 9, "[::1]:9", "/x"},
      {"HTTPS://h/", std::nullopt, "h", 443, "h", "/"},
      {"http://h/", AddressFault::NotHttps, "", 0, "", ""},
      {"ftp://h/", AddressFault::NotHttps, "", 0, "", ""},
      {"/relative", AddressFault::NotHttps, "", 0, "", ""},
      {"https:/no-authority", AddressFault::NoHost, "", 0, "", ""},
      {"https:///path", AddressFault::NoHost, "", 0, "", ""},
      {"https://h:0/", AddressFault::BadPort, "", 0, "", ""},
      {"https://h:65536/", AddressFault::BadPort, "", 0, "", ""},
      {"https://h:80x/", AddressFault::BadPort, "", 0, "", ""},
      {"https://h:+443/", AddressFault::BadPort, "", 0, "", ""},
      {"https://h:100000/", AddressFault::BadPort, "", 0, "", ""},
      {"https://h:000/", AddressFault::BadPort, "", 0, "", ""},
      {"https://h:0065536/", AddressFault::BadPort, "", 0, "", ""},
      {"https://h:99999999999999999999999/", AddressFault::BadPort, "", 0, "", ""},  // no throw
      {"https://h:1/", std::nullopt, "h", 1, "h:1", "/"},
      {"https://h:65535/", std::nullopt, "h", 65535, "h:65535", "/"},
      // Leading zeros do not count (RFC 3986 writes a port as any number of digits).
      {"https://h:000443/", std::nullopt, "h", 443, "h", "/"},
      {"https://h:00000000000000000000443/", std::nullopt, "h", 443, "h", "/"},
      {"https://h:08080/", std::nullopt, "h", 8080, "h:8080", "/"},
      // A name of 253 bytes at most, each label of 63 at most, the trailing dot aside.
      {"https://" + name253 + "/", std::nullopt, name253, 443, name253, "/"},
      {"https://" + name253 + "./", std::nullopt, (name253 + "."), 443, (name253 + "."), "/"},
      {"https://" + name253 + "b/", AddressFault::NameTooLong, "", 0, "", ""},
      {"https://" + label63 + ".x/", std::nullopt, (label63 + ".x"), 443, (label63 + ".x"), "/"},
      {"https://" + label63 + "a.x/", AddressFault::NameTooLong, "", 0, "", ""},
      {"https://x." + label63 + "a/", AddressFault::NameTooLong, "", 0, "", ""},
      {"https://127.0.0.1../", AddressFault::NotAName, "", 0, "", ""},
      {"https://a..b/", AddressFault::NotAName, "", 0, "", ""},
      {"https://.a/", AddressFault::NotAName, "", 0, "", ""},
      {"https://./", AddressFault::NotAName, "", 0, "", ""},
      {"https://a.b./", std::nullopt, "a.b.", 443, "a.b.", "/"},
      {"https://[::1/", AddressFault::NoHost, "", 0, "", ""},
      {"https://user:pw@h/", AddressFault::UserInformation, "", 0, "", ""},
      {"https://[evil.example]/", AddressFault::NoHost, "", 0, "", ""},
      {"https://[127.0.0.1]/", AddressFault::NoHost, "", 0, "", ""},
  };
  for (const auto& c : cases) {
    const std::variant<RequestTarget, AddressFault> read =
        toRequestTarget(splitReference(c.address));
    // ASSERT, not EXPECT: reading the wrong alternative with std::get below would throw. A
    // mismatch ends the test, so later rows do not run.
    ASSERT_EQ(std::holds_alternative<RequestTarget>(read), !c.fault) << c.address;
    if (c.fault) {
      // Only the reason is compared; the empty strings and zero port in these rows are filler. The
      // reason depends on the order of checks: "127.0.0.1.." is NotAName because empty labels are
      // looked for before numeric hosts.
      EXPECT_EQ(std::get<AddressFault>(read), *c.fault) << c.address;
    } else {
      const RequestTarget& target = std::get<RequestTarget>(read);
      EXPECT_EQ(target.host, c.host) << c.address;
      EXPECT_EQ(target.port, c.port) << c.address;
      EXPECT_EQ(target.hostHeader, c.hostHeader) << c.address;
      EXPECT_EQ(target.target, c.target) << c.address;
    }
  }
}

// Only what RFC 3986 calls an IP address is checked against the certificate as one. A host that
// a resolver would read as a number in another form has no one reading and is refused; every
// other host is a name the certificate must hold.
TEST(ToRequestTarget, IpLiteralsAreOnlyWhatRfc3986CallsThem) {
  struct {
    const char* host;
    // The last label decides between a name and a refusal. "0x" is refused because no digits after
    // the prefix still count as a number, while "example.0x7g" is a name because "g" is not a hex
    // digit.
    std::optional<bool> ipLiteral;  // unset: refused as a numeric host
  } const cases[] = {
      {"127.0.0.1", true},
      {"255.255.255.255", true},
      {"[::1]", true},
      {"[2001:db8::7]", true},
      {"[::ffff:192.0.2.1]", true},
      {"[1:2:3:4:5:6:7:8]", true},
      {"www.quorvane.com", false},
      {"1.2.3.example", false},
      {"0x.example", false},
      {"example.0x7g", false},
      {"127.0.0.010", std::nullopt},  // 127.0.0.8 to getaddrinfo, 127.0.0.10 to OpenSSL
      {"127.000.000.001", std::nullopt},
      {"127.0.0.01", std::nullopt},
      {"127.1", std::nullopt},
      {"1.2.3", std::nullopt},
      {"2130706433", std::nullopt},
      {"0x7f.0.0.1", std::nullopt},
      {"0x7f000001", std::nullopt},
      {"0X7F.1", std::nullopt},
      {"0x", std::nullopt},
      {"256.0.0.1", std::nullopt},
      {"1.2.3.4.5", std::nullopt},
      {"1.2.3.4.", std::nullopt},
      {"example.123", std::nullopt},
      {"example.123.", std::nullopt},
  };
  for (const auto& c : cases) {
    const std::variant<RequestTarget, AddressFault> read =
        toRequestTarget(splitReference(std::string("https://") + c.host + "/"));
    ASSERT_EQ(std::holds_alternative<RequestTarget>(read), c.ipLiteral.has_value()) << c.host;
    if (c.ipLiteral) {
      EXPECT_EQ(std::get<RequestTarget>(read).ipLiteral, *c.ipLiteral) << c.host;
    } else {
      EXPECT_EQ(std::get<AddressFault>(read), AddressFault::NumericHost) << c.host;
    }
  }
  // Called directly, since these have no brackets. Nine groups, or seven without "::", miss the
  // count of eight. "1:2:3:4:5:6:7:8::" fails because "::" must stand for at least one group, and
  // "::1.2.3" because its IPv4 tail has three octets.
  for (const char* bad : {"1:2:3:4:5:6:7:8:9", "1::2::3", ":1::", "1:2:3:4:5:6:7",
                          "12345::", "::1.2.3", "1:2:3:4:5:6:7:8::", "g::1", "::1:"}) {
    EXPECT_FALSE(isIpv6Address(bad)) << bad;
  }
}

// The name the certificate must hold and SNI carries is the host without one trailing dot
// (RFC 6066); the Host header and the connection keep the host as written.
TEST(ToRequestTarget, OneTrailingDotIsDroppedForTheCertificateName) {
  struct {
    const char* address;
    const char* host;
    // Differs from host only where a name ends in a dot. Two trailing dots never get this far, as
    // the empty label is refused first.
    const char* tlsName;
    const char* hostHeader;
  } const cases[] = {
      {"https://evil.example./", "evil.example.", "evil.example", "evil.example."},
      {"https://www.quorvane.com:8443/", "www.quorvane.com", "www.quorvane.com",
       "www.quorvane.com:8443"},
      {"https://[::1]/", "::1", "::1", "[::1]"},
  };
  for (const auto& c : cases) {
    const std::variant<RequestTarget, AddressFault> read =
        toRequestTarget(splitReference(c.address));
    ASSERT_TRUE(std::holds_alternative<RequestTarget>(read)) << c.address;
    EXPECT_EQ(std::get<RequestTarget>(read).host, c.host) << c.address;
    EXPECT_EQ(std::get<RequestTarget>(read).tlsName, c.tlsName) << c.address;
    EXPECT_EQ(std::get<RequestTarget>(read).hostHeader, c.hostHeader) << c.address;
  }
}

TEST(FirstUnsendableByte, WhatARequestLineCannotCarry) {
  // Every byte here can be sent, so the first bad byte must lie in the token, at the base's size
  // plus the offset in the row.
  const std::string base = "https://www.quorvane.com/api/command/list?token=";
  struct {
    // A std::string, because one row holds a NUL byte and a plain C string would end there.
    std::string token;
    std::optional<size_t> bad;  // within the token
  } const cases[] = {
      {"tok-7f3a9c1e", std::nullopt},
      {"a.b_c~d!$&'()*+,;=:@/?", std::nullopt},
      {"%41%7e", std::nullopt},
      {"tok\n", 3},
      {"tok\r\n", 3},
      {"to k", 2},
      {"tok#frag", 3},
      {"t\"", 1},
      {"a<b>", 1},
      {"[x]", 0},
      {"back\\slash", 4},
      {"a^b", 1},
      {"a`b", 1},
      {"a{b}", 1},
      {"a|b", 1},
      {"50%", 2},
      {"%4", 0},
      {"%zz", 0},
      {"\x7F", 0},
      {std::string("a\0b", 3), 1},
      {"\xC3\xA9", 0},
  };
  for (const auto& c : cases) {
    std::optional<size_t> bad = firstUnsendableByte(base + c.token);
    if (c.bad) {
      EXPECT_EQ(bad, base.size() + *c.bad) << c.token;
    } else {
      EXPECT_EQ(bad, std::nullopt) << c.token;
    }
  }
  // An IP literal's brackets belong to the host; a Location may end in one fragment.
  EXPECT_EQ(firstUnsendableByte("https://[::1]:8443/x"), std::nullopt);
  EXPECT_EQ(firstUnsendableReferenceByte("/a?b#c/d?e"), std::nullopt);
  // The first "#" opens the fragment and a second is not allowed inside it, so the position is 4,
  // not 2.
  EXPECT_EQ(firstUnsendableReferenceByte("/a#b#c"), 4u);
  EXPECT_EQ(firstUnsendableReferenceByte("/a b"), 2u);
}

TEST(EscapeLocation, WhatBrowsersEscapeIsEscapedAndTheRestStays) {
  // Escaping starts after the authority, so the brackets of "[::1]" stay while those in the path
  // are encoded. "%" is left alone, since encoding it would change escapes already present, and
  // "#" is kept so that it still opens the fragment.
  struct {
    const char* location;
    const char* escaped;
  } const cases[] = {
      {"/a b", "/a%20b"},
      {"/caf\xC3\xA9?q=\xE2\x82\xAC", "/caf%C3%A9?q=%E2%82%AC"},
      {"/x|y{z}^`", "/x%7Cy%7Bz%7D%5E%60"},
      {"https://[::1]:8443/p[0]", "https://[::1]:8443/p%5B0%5D"},
      {"//h/a\"b<c>", "//h/a%22b%3Cc%3E"},
      {"/a#frag ment", "/a#frag%20ment"},
      {"/ctl\x01%zz\\", "/ctl\x01%zz\\"},
      {"https://www.quorvane.com/done", "https://www.quorvane.com/done"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(escapeLocation(c.location), c.escaped) << c.location;
  }
}

}  // namespace
}  // namespace qvn::http
