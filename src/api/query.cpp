/*
 * Escapes option values byte by byte through a lookup table and appends them to a query as pairs.
 */
#include "api/query.h"

#include "text/ascii.h"

namespace qvn::api {

namespace {

constexpr std::array<bool, 256> kPass = text::alnumAnd("-._~$&+:=@");

}  // namespace

std::string escapeQueryValue(std::string_view value) {
  std::string out;
  out.reserve(value.size() * 3);
  for (char c : value) {
    // A plain char may be signed, and a byte such as 0xC3 would then index the table below zero.
    auto byte = static_cast<unsigned char>(c);
    if (kPass[byte]) {
      out += c;
    } else {
      text::appendPercentEncoded(out, byte);
    }
  }
  return out;
}

// The key goes in unescaped, so it must need no escaping.
void appendQueryPair(std::string& urlparams, std::string_view key, std::string_view value) {
  urlparams += '&';
  urlparams += key;
  urlparams += '=';
  urlparams += escapeQueryValue(value);
}

}  // namespace qvn::api
