#include "text/byte_blocks.h"

#include <algorithm>

namespace qvn::text {

void appendBytes(ByteBlocks& to, std::string_view bytes) {
  to.size += bytes.size();
  while (!bytes.empty()) {
    if (to.blocks.empty() || to.blocks.back().size() >= kBlockBytes) {
      to.blocks.emplace_back().reserve(kBlockBytes);
    }
    std::string& last = to.blocks.back();
    const size_t take = std::min(bytes.size(), kBlockBytes - last.size());
    last.append(bytes.substr(0, take));
    bytes.remove_prefix(take);
  }
}

ByteBlocks blocksOf(std::string_view bytes) {
  ByteBlocks result;
  appendBytes(result, bytes);
  return result;
}

std::string joined(const ByteBlocks& bytes) {
  std::string text;
  text.reserve(bytes.size);
  for (const std::string& block : bytes.blocks) {
    text += block;
  }
  return text;
}

namespace {

bool isContinuation(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// How many bytes the UTF-8 sequence that `lead` starts should have; 1 for anything else.
size_t sequenceLength(char lead) {
  const auto b = static_cast<unsigned char>(lead);
  return b >= 0xF0 && b < 0xF8 ? 4 : b >= 0xE0 && b < 0xF0 ? 3 : b >= 0xC0 && b < 0xE0 ? 2 : 1;
}

// The bytes at the end of `text` that start a UTF-8 character and do not finish it.
size_t cutCharacter(std::string_view text) {
  for (size_t back = 1; back <= 3 && back <= text.size(); ++back) {
    const char c = text[text.size() - back];
    if (!isContinuation(c)) {
      return sequenceLength(c) > back ? back : 0;
    }
  }
  return 0;
}

}  // namespace

// Blocks end wherever they filled up, often inside a character. A console converts each write on
// its own, so a character cut in two would show as two replacement marks: every write here holds
// whole characters, and a cut one is written once its last byte has come.
void writeBlocks(platform::Output& out, const ByteBlocks& bytes) {
  std::string cut;  // the start of a character that the previous block ended inside
  for (const std::string& block : bytes.blocks) {
    std::string_view text = block;
    if (!cut.empty()) {
      const size_t missing = sequenceLength(cut[0]) - cut.size();
      size_t take = 0;
      while (take < missing && take < text.size() && isContinuation(text[take])) {
        ++take;
      }
      cut.append(text.substr(0, take));
      text.remove_prefix(take);
      if (take < missing && text.empty()) {
        continue;  // this block ended before the character did
      }
      if (!out.write(cut)) {
        return;
      }
      cut.clear();
    }
    const size_t keep = cutCharacter(text);
    if (text.size() > keep && !out.write(text.substr(0, text.size() - keep))) {
      return;
    }
    cut.assign(text.substr(text.size() - keep));
  }
  if (!cut.empty()) {
    out.write(cut);  // the body itself ends inside a character
  }
}

BlockReader::int_type BlockReader::underflow() {
  if (gptr() != egptr()) {
    return traits_type::to_int_type(*gptr());
  }
  if (next_ > 0) {
    std::string().swap(bytes_.blocks[next_ - 1]);  // read to its end: give the memory back
  }
  while (next_ < bytes_.blocks.size() && bytes_.blocks[next_].empty()) {
    ++next_;
  }
  if (next_ == bytes_.blocks.size()) {
    setg(nullptr, nullptr, nullptr);
    return traits_type::eof();
  }
  std::string& block = bytes_.blocks[next_++];
  setg(block.data(), block.data(), block.data() + block.size());
  return traits_type::to_int_type(*gptr());
}

}  // namespace qvn::text
