// ByteBlocks: bytes kept as a list of blocks. Appending never moves the bytes already held, so a
// large answer is not copied while it grows, and a reader that is done with a block gives it back
// at once: a listing of many megabytes is held in memory once, not as body plus lines plus the
// copies that a growing buffer makes.
#pragma once

#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

namespace qvn::text {

// Small enough that the allocator serves blocks from its heap, where a block freed by a reader is
// reused for the next block appended (a listing's lines, say) instead of growing the process.
inline constexpr size_t kBlockBytes = size_t{64} << 10;

struct ByteBlocks {
  std::vector<std::string> blocks;  // in order; any may be empty
  size_t size = 0;                  // bytes appended by appendBytes (a reader leaves it)
};

// Appends `bytes`, filling the last block up to kBlockBytes before starting a new one.
void appendBytes(ByteBlocks& to, std::string_view bytes);

// Reads `bytes` once, front to back, as a stream, and frees each block as soon as it has been
// read to its end: the blocks are emptied as the reading goes on.
class BlockReader : public std::streambuf {
 public:
  explicit BlockReader(ByteBlocks& bytes) : bytes_(bytes) {}

 protected:
  int_type underflow() override;

 private:
  ByteBlocks& bytes_;
  size_t next_ = 0;  // the block that the next refill hands out
};

}  // namespace qvn::text
