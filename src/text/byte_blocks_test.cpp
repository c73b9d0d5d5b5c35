/*
 * Checks the block list from both ends: how appendBytes packs bytes, and what BlockReader yields
 * and frees while a std::istream pulls from it.
 */
#include "text/byte_blocks.h"
#include "text/byte_blocks_for_tests.h"

#include <gtest/gtest.h>

#include <istream>
#include <iterator>

namespace qvn::text {
namespace {

TEST(ByteBlocks, AppendingFillsEachBlockBeforeStartingTheNext) {
  ByteBlocks bytes;
  appendBytes(bytes, std::string(kBlockBytes - 3, 'a'));
  appendBytes(bytes, "bcdefg");  // crosses into a second block
  appendBytes(bytes, "");
  // 65533 of these fill the second block, which already holds "efg", 65536 fill the third, and 3
  // are left for a fourth.
  appendBytes(bytes, std::string(2 * kBlockBytes, 'h'));

  ASSERT_EQ(bytes.blocks.size(), 4u);
  EXPECT_EQ(bytes.blocks[0], std::string(kBlockBytes - 3, 'a') + "bcd");
  EXPECT_EQ(bytes.blocks[1].substr(0, 4), "efgh");
  EXPECT_EQ(bytes.blocks[1].size(), kBlockBytes);
  EXPECT_EQ(bytes.blocks[2].size(), kBlockBytes);
  EXPECT_EQ(bytes.blocks[3], "hhh");
  EXPECT_EQ(bytes.size, 3 * kBlockBytes + 3);
  EXPECT_EQ(joined(bytes),
            std::string(kBlockBytes - 3, 'a') + "bcdefg" + std::string(2 * kBlockBytes, 'h'));
}

TEST(ByteBlocks, TheReaderStreamsEveryByteInOrder) {
  const struct {
    const char* what;
    std::vector<std::string> blocks;
  } cases[] = {
      {"no block", {}},
      {"only empty blocks", {"", ""}},
      {"one block", {"abc"}},
      {"empty blocks between and around", {"", "a", "", "", "bc", std::string("\xff\0z", 3), ""}},
      {"single bytes", {"x", "y", "z"}},
  };
  for (const auto& c : cases) {
    // The size of 0 does not matter: the reader goes by the blocks alone.
    ByteBlocks bytes{c.blocks, 0};
    std::string expected;
    for (const std::string& block : c.blocks) {
      expected += block;
    }
    BlockReader reader(bytes);
    std::istream in(&reader);
    // 0xFF must come through as a byte, not as the end of the stream.
    const std::string read{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    EXPECT_EQ(read, expected) << c.what;
  }
}

TEST(ByteBlocks, ABlockIsGivenBackOnceTheReaderMovesPastIt) {
  ByteBlocks bytes;
  appendBytes(bytes, std::string(3 * kBlockBytes, 'q'));
  BlockReader reader(bytes);
  std::istream in(&reader);
  // One byte more than a block: that byte forces the refill that frees the first block.
  std::string head(kBlockBytes + 1, '\0');
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  ASSERT_TRUE(in);
  EXPECT_EQ(head, std::string(kBlockBytes + 1, 'q'));
  // An empty std::string may have room for short texts inside itself, so a new string's capacity,
  // not 0, is the mark of freed memory.
  EXPECT_EQ(bytes.blocks[0].capacity(), std::string().capacity());  // freed
  EXPECT_EQ(bytes.blocks[1].size(), kBlockBytes);                   // being read
  EXPECT_EQ(bytes.blocks[2].size(), kBlockBytes);

  const std::string rest{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  EXPECT_EQ(rest, std::string(2 * kBlockBytes - 1, 'q'));
  // The last block is freed too, by the refill that finds no further block and returns eof.
  for (const std::string& block : bytes.blocks) {
    EXPECT_TRUE(block.empty());
  }
}

}  // namespace
}  // namespace qvn::text
