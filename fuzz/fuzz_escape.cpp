// escapeQueryValue against an independent rule: the output holds only the 72 pass bytes and %XX
// triples with upper-case digits, each pass byte stands for itself, and it decodes back to the
// input byte for byte.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "api/query.h"

namespace {
bool passes(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         (c != 0 && std::strchr("-._~$&+:=@", c) != nullptr);
}
int hexValue(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;  // lower case is not allowed either
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string in(reinterpret_cast<const char*>(data), size);
  const std::string out = qvn::api::escapeQueryValue(in);
  std::string decoded;
  for (size_t i = 0; i < out.size();) {
    const auto c = static_cast<unsigned char>(out[i]);
    if (c == '%') {
      if (i + 2 >= out.size())
        std::abort();
      int high = hexValue(out[i + 1]);
      int low = hexValue(out[i + 2]);
      if (high < 0 || low < 0)
        std::abort();
      const auto byte = static_cast<unsigned char>(high * 16 + low);
      if (passes(byte))
        std::abort();  // a pass byte is never escaped
      decoded += static_cast<char>(byte);
      i += 3;
    } else {
      if (!passes(c))
        std::abort();
      decoded += static_cast<char>(c);
      ++i;
    }
  }
  if (decoded != in)
    std::abort();
  return 0;
}
