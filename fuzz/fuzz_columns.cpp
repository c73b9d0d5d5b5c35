// The column aligner on arbitrary text: no tab survives, every line feed does, and text without
// tabs passes through unchanged.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "cli/columns.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string in(reinterpret_cast<const char*>(data), size);
  const std::string out = qvn::cli::alignColumns(in);
  if (out.find('\t') != std::string::npos) {
    std::abort();
  }
  if (std::count(in.begin(), in.end(), '\n') != std::count(out.begin(), out.end(), '\n')) {
    std::abort();
  }
  if (in.find('\t') == std::string::npos && out != in) {
    std::abort();
  }
  // Padding only adds spaces: removing the tabs from the input and the added spaces from the
  // output leaves the same non-space characters in the same order.
  std::string a;
  std::string b;
  std::copy_if(in.begin(), in.end(), std::back_inserter(a),
               [](char c) { return c != '\t' && c != ' '; });
  std::copy_if(out.begin(), out.end(), std::back_inserter(b), [](char c) { return c != ' '; });
  if (a != b) {
    std::abort();
  }
  return 0;
}
