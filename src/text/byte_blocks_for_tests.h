// ByteBlocks from one text and back, for the tests, the fuzz targets and the benchmarks: the
// program itself never joins an answer, it reads or writes the blocks as they are.
#pragma once

#include <string>
#include <string_view>

#include "text/byte_blocks.h"

namespace qvn::text {

inline ByteBlocks blocksOf(std::string_view bytes) {
  ByteBlocks result;
  appendBytes(result, bytes);
  return result;
}

inline std::string joined(const ByteBlocks& bytes) {
  std::string text;
  text.reserve(bytes.size);
  for (const std::string& block : bytes.blocks) {
    text += block;
  }
  return text;
}

}  // namespace qvn::text
