#include "text/byte_blocks.h"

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
  std::string head(kBlockBytes + 1, '\0');
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  ASSERT_TRUE(in);
  EXPECT_EQ(head, std::string(kBlockBytes + 1, 'q'));
  EXPECT_EQ(bytes.blocks[0].capacity(), std::string().capacity());  // freed
  EXPECT_EQ(bytes.blocks[1].size(), kBlockBytes);                   // being read
  EXPECT_EQ(bytes.blocks[2].size(), kBlockBytes);

  const std::string rest{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  EXPECT_EQ(rest, std::string(2 * kBlockBytes - 1, 'q'));
  for (const std::string& block : bytes.blocks) {
    EXPECT_TRUE(block.empty());
  }
}

// Keeps each write apart, as a console sees them.
class WriteRecorder : public platform::Output {
 public:
  std::vector<std::string> writes;
  bool write(std::string_view text) override {
    writes.emplace_back(text);
    return true;
  }
  bool flush() override { return true; }
  std::string failure() const override { return ""; }
};

TEST(ByteBlocks, EveryWriteHoldsWholeCharactersWhereverTheBlocksEnd) {
  // ASCII, then characters of two, three and four bytes.
  const std::string text =
      "a\xC3\xA9"
      "b\xE2\x82\xAC"
      "c\xF0\x9F\x98\x80"
      "d";
  const std::vector<std::string> characters = {"a", "\xC3\xA9",         "b", "\xE2\x82\xAC",
                                               "c", "\xF0\x9F\x98\x80", "d"};
  for (size_t step = 1; step <= text.size(); ++step) {
    ByteBlocks bytes;
    for (size_t at = 0; at < text.size(); at += step) {
      bytes.blocks.push_back(text.substr(at, step));
    }
    WriteRecorder out;
    writeBlocks(out, bytes);
    std::string all;
    for (const std::string& piece : out.writes) {
      all += piece;
      // Each write is a run of whole characters: it splits into them exactly.
      size_t at = 0;
      while (at < piece.size()) {
        bool matched = false;
        for (const std::string& character : characters) {
          if (piece.compare(at, character.size(), character) == 0) {
            at += character.size();
            matched = true;
            break;
          }
        }
        ASSERT_TRUE(matched) << "blocks of " << step << " bytes cut a character in a write";
      }
    }
    EXPECT_EQ(all, text) << step;
  }
}

TEST(ByteBlocks, BytesThatAreNotUtf8AreWrittenAsTheyCame) {
  const struct {
    const char* what;
    std::vector<std::string> blocks;
  } cases[] = {
      {"a lead byte followed by no continuation", {"x\xC3", "y"}},
      {"a body that ends inside a character", {"x\xE2\x82"}},
      {"stray continuation bytes", {"\x82\x82", "\x82"}},
      {"a cut character then empty blocks", {"\xE2", "", "\x82", "", "\xAC!"}},
  };
  for (const auto& c : cases) {
    WriteRecorder out;
    writeBlocks(out, ByteBlocks{c.blocks, 0});
    std::string all;
    for (const std::string& piece : out.writes) {
      all += piece;
    }
    std::string expected;
    for (const std::string& block : c.blocks) {
      expected += block;
    }
    EXPECT_EQ(all, expected) << c.what;
  }
}

}  // namespace
}  // namespace qvn::text
