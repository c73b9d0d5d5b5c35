/*
 * Builds the query part of an address, percent-encoding values but not keys, and cuts the query
 * off again.
 */
#include "service/query.h"

#include "service/text.h"

namespace qvn::service {

namespace {

constexpr std::array<bool, 256> kPass = alnumAnd("-._~$&+:=@");

}  // namespace

std::string escapeQueryValue(std::string_view value) {
  std::string out;
  out.reserve(value.size() * 3);
  for (char c : value) {
    // char may be signed, and a negative value would index outside the table.
    auto byte = static_cast<unsigned char>(c);
    if (kPass[byte]) {
      out += c;
    } else {
      appendPercentEncoded(out, byte);
    }
  }
  return out;
}

void appendQueryPair(std::string& urlparams, std::string_view key, std::string_view value) {
  urlparams += '&';
  urlparams += key;
  urlparams += '=';
  urlparams += escapeQueryValue(value);
}

std::string_view withoutQuery(std::string_view address) {
  // With neither mark present, npos makes substr return the whole address.
  return address.substr(0, address.find_first_of("?#"));
}

}  // namespace qvn::service
