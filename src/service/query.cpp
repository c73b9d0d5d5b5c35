#include "service/query.h"

#include <array>

namespace qvn::service {

namespace {

constexpr std::array<bool, 256> makePassTable() {
  std::array<bool, 256> pass{};
  for (int c = 'A'; c <= 'Z'; ++c) {
    pass[static_cast<size_t>(c)] = true;
    pass[static_cast<size_t>(c - 'A' + 'a')] = true;
  }
  for (int c = '0'; c <= '9'; ++c) {
    pass[static_cast<size_t>(c)] = true;
  }
  for (char c : std::string_view("-._~$&+:=@")) {
    pass[static_cast<unsigned char>(c)] = true;
  }
  return pass;
}

constexpr std::array<bool, 256> kPass = makePassTable();

}  // namespace

std::string escapeQueryValue(std::string_view value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(value.size() * 3);
  for (char c : value) {
    auto byte = static_cast<unsigned char>(c);
    if (kPass[byte]) {
      out += c;
    } else {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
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

std::string scrubFailureDetail(std::string detail, std::string_view address) {
  auto isEnd = [](char c) { return c == ' ' || c == '\'' || c == '"' || c == ')' || c == '>'; };
  for (size_t q = detail.find('?'); q != std::string::npos; q = detail.find('?', q + 1)) {
    size_t end = q + 1;
    while (end < detail.size() && !isEnd(detail[end])) {
      ++end;
    }
    detail.erase(q, end - q);
  }
  for (size_t scheme = detail.find("://"); scheme != std::string::npos;
       scheme = detail.find("://", scheme + 3)) {
    size_t start = scheme + 3;
    size_t end = start;
    while (end < detail.size() && !isEnd(detail[end]) && detail[end] != '/') {
      ++end;
    }
    size_t at = detail.rfind('@', end);
    if (at != std::string::npos && at >= start && at < end) {
      detail.erase(start, at + 1 - start);
    }
  }
  size_t query = address.find('?');
  if (query != std::string_view::npos) {
    std::string_view rest = address.substr(query + 1);
    if (detail.find(rest) != std::string::npos) {
      return "";
    }
    // The token is the first value; anything of it that survived means the detail goes.
    size_t equals = rest.find('=');
    std::string_view token = rest.substr(equals == std::string_view::npos ? 0 : equals + 1);
    token = token.substr(0, token.find('&'));
    if (token.size() >= 4 && detail.find(token) != std::string::npos) {
      return "";
    }
  }
  return detail;
}

std::string_view withoutQuery(std::string_view address) {
  return address.substr(0, address.find_first_of("?#"));
}

}  // namespace qvn::service
