#include "http/gunzip.h"
#include "text/byte_blocks_for_tests.h"

#include <gtest/gtest.h>

#include "http/gzip_for_tests.h"

namespace qvn::http {
namespace {

// Bytes that barely compress, so the encoded form spans several pieces.
std::string noise(size_t size) {
  std::string out(size, '\0');
  uint32_t state = 12345;
  for (char& c : out) {
    state = state * 1103515245 + 12345;
    c = static_cast<char>(state >> 24);
  }
  return out;
}

struct Decoded {
  std::string bytes;
  GunzipFault fault;
};

// Feeds `encoded` in pieces of `piece` bytes, as a transport hands them over.
Decoded decode(const std::string& encoded, size_t piece, size_t limit = size_t{1} << 30) {
  Gunzip gunzip(limit);
  text::ByteBlocks out;
  for (size_t at = 0; at < encoded.size(); at += piece) {
    if (GunzipFault fault = gunzip.feed(std::string_view(encoded).substr(at, piece), out);
        fault != GunzipFault::None) {
      return {text::joined(out), fault};
    }
  }
  return {text::joined(out), gunzip.finish()};
}

TEST(Gunzip, DecodesWholeStreamsHoweverTheyArePieced) {
  const std::string big = noise(200000);
  struct {
    const char* name;
    std::string encoded;
    std::string decoded;
  } const cases[] = {
      {"one member", gzipForTests("hello"), "hello"},
      {"two members", gzipForTests("hello, ") + gzipForTests("world"), "hello, world"},
      {"an empty member", gzipForTests(""), ""},
      {"an empty body", "", ""},
      {"a body that barely compresses", gzipForTests(big), big},
  };
  for (const auto& c : cases) {
    for (size_t piece : {size_t{1}, size_t{7}, size_t{65536}, c.encoded.size() + 1}) {
      Decoded d = decode(c.encoded, piece);
      EXPECT_EQ(d.fault, GunzipFault::None) << c.name << ", pieces of " << piece;
      EXPECT_EQ(d.bytes, c.decoded) << c.name << ", pieces of " << piece;
    }
  }
}

TEST(Gunzip, RefusesWhatIsNotAWholeStream) {
  const std::string member = gzipForTests("hello, world");
  std::string badCrc = member;
  badCrc[badCrc.size() - 8] ^= 1;
  std::string badLength = member;
  badLength[badLength.size() - 1] ^= 1;
  struct {
    const char* name;
    std::string encoded;
    GunzipFault fault;
  } const cases[] = {
      {"not gzip", "definitely not gzip", GunzipFault::Corrupt},
      {"cut in half", member.substr(0, member.size() / 2), GunzipFault::Truncated},
      {"without its trailer", member.substr(0, member.size() - 8), GunzipFault::Truncated},
      {"a wrong CRC", badCrc, GunzipFault::Corrupt},
      {"a wrong length", badLength, GunzipFault::Corrupt},
      {"trailing garbage", member + "garbage", GunzipFault::TrailingBytes},
      {"trailing zeros", member + std::string(4, '\0'), GunzipFault::TrailingBytes},
      {"a second member cut short", member + gzipForTests("more").substr(0, 12),
       GunzipFault::Truncated},
      {"only a gzip magic", "\x1F\x8B", GunzipFault::Truncated},
  };
  for (const auto& c : cases) {
    for (size_t piece : {size_t{1}, size_t{5}, c.encoded.size()}) {
      EXPECT_EQ(decode(c.encoded, piece).fault, c.fault) << c.name << ", pieces of " << piece;
    }
  }
}

TEST(Gunzip, StopsAtItsLimit) {
  const std::string zeros(100000, '\0');
  EXPECT_EQ(decode(gzipForTests(zeros), 4096, zeros.size()).fault, GunzipFault::None);
  EXPECT_EQ(decode(gzipForTests(zeros), 4096, zeros.size() - 1).fault, GunzipFault::TooLarge);
}

}  // namespace
}  // namespace qvn::http
