/*
 * Checks that where an answer happens to be cut into blocks makes no difference to what is
 * written. Each test passes ByteBlocks through writeBlocks into an output that keeps its text in
 * memory, then compares that with a fixed expectation. Two tests try every block size from one
 * byte to the whole text; the other uses hand-made blocks of broken UTF-8.
 */
#include "platform/output.h"

#include <gtest/gtest.h>

#include <vector>

namespace qvn::platform {
namespace {

// Keeps each write apart, as a console sees them.
class WriteRecorder : public Output {
 public:
  std::vector<std::string> writes;
  bool write(std::string_view text) override {
    writes.emplace_back(text);
    return true;
  }
  bool flush() override { return true; }
  std::string failure() const override { return ""; }
};

TEST(WriteBlocks, EveryWriteHoldsWholeCharactersWhereverTheBlocksEnd) {
  // ASCII, then characters of two, three and four bytes.
  const std::string text =
      "a\xC3\xA9"
      "b\xE2\x82\xAC"
      "c\xF0\x9F\x98\x80"
      "d";
  const std::vector<std::string> characters = {"a", "\xC3\xA9",         "b", "\xE2\x82\xAC",
                                               "c", "\xF0\x9F\x98\x80", "d"};
  // The text is 13 bytes long, so steps run from 1 to 13; step 2, for example, starts with "a\xC3"
  // and so splits the two-byte character.
  for (size_t step = 1; step <= text.size(); ++step) {
    text::ByteBlocks bytes;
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
        // The assertion must end the test here: with no match `at` does not advance, and the loop
        // would never finish.
        ASSERT_TRUE(matched) << "blocks of " << step << " bytes cut a character in a write";
      }
    }
    // Catches bytes lost, repeated or reordered, which the whole-character check alone would let
    // through.
    EXPECT_EQ(all, text) << step;
  }
}

TEST(WriteBlocks, BytesThatAreNotUtf8AreWrittenAsTheyCame) {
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
    writeBlocks(out, text::ByteBlocks{c.blocks, 0});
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

TEST(VisibleAnswerOutput, AnAnswerCutAnywhereShowsTheSame) {
  const std::string answer = "ok\r\nstep 1\rstep 2\x1b[2K\xC2\x9b\r\nlast\r";
  const std::string shown = "ok\r\nstep 1\\x0dstep 2\\x1b[2K\\x9b\r\nlast\\x0d";
  for (size_t step = 1; step <= answer.size(); ++step) {
    text::ByteBlocks blocks;
    for (size_t at = 0; at < answer.size(); at += step) {
      blocks.blocks.push_back(answer.substr(at, step));
    }
    StringOutput out;
    VisibleAnswerOutput visibleOut(out);
    writeBlocks(visibleOut, blocks);
    // The answer ends in a lone "\r", which can be told from the start of "\r\n" only once nothing
    // more follows, so finish() comes before the comparison.
    visibleOut.finish();
    EXPECT_EQ(out.text, shown) << "blocks of " << step;
  }
}

}  // namespace
}  // namespace qvn::platform
