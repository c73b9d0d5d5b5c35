/*
 * Packs appended bytes into blocks and hands them to a stream buffer one at a time, the block
 * itself serving as the get area, so a refill copies nothing.
 */
#include "text/byte_blocks.h"

#include <algorithm>

namespace qvn::text {

void appendBytes(ByteBlocks& to, std::string_view bytes) {
  to.size += bytes.size();
  while (!bytes.empty()) {
    // A block not made here may exceed the limit; >= keeps the subtraction below from wrapping.
    if (to.blocks.empty() || to.blocks.back().size() >= kBlockBytes) {
      to.blocks.emplace_back().reserve(kBlockBytes);
    }
    std::string& last = to.blocks.back();
    const size_t take = std::min(bytes.size(), kBlockBytes - last.size());
    last.append(bytes.substr(0, take));
    bytes.remove_prefix(take);
  }
}

BlockReader::int_type BlockReader::underflow() {
  if (gptr() != egptr()) {
    return traits_type::to_int_type(*gptr());
  }
  // next_ is already one past the block handed out last; swap, unlike clear(), drops its capacity.
  if (next_ > 0) {
    std::string().swap(bytes_.blocks[next_ - 1]);  // read to its end: give the memory back
  }
  while (next_ < bytes_.blocks.size() && bytes_.blocks[next_].empty()) {
    ++next_;
  }
  if (next_ == bytes_.blocks.size()) {
    // The old get area lies in freed memory; with null pointers a repeated call reports the end
    // again.
    setg(nullptr, nullptr, nullptr);
    return traits_type::eof();
  }
  std::string& block = bytes_.blocks[next_++];
  setg(block.data(), block.data(), block.data() + block.size());
  return traits_type::to_int_type(*gptr());
}

}  // namespace qvn::text
