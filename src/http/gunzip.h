// Decodes a gzip-encoded body as it arrives (RFC 1952): every member of a multi-member stream,
// each with its CRC and length checked by zlib. Bytes after the last member, or a stream that ends
// inside a member, are faults: a body is either decoded whole or not at all.
#pragma once

#include <memory>
#include <string_view>

#include "text/byte_blocks.h"

namespace qvn::http {

enum class GunzipFault {
  None,
  Corrupt,        // not gzip, or a member whose data, CRC or length is wrong
  TrailingBytes,  // bytes after the last member that start no new member
  Truncated,      // the body ended inside a member
  TooLarge,       // decodes to more than the limit
};

class Gunzip {
 public:
  // `limit`: the most decoded bytes accepted.
  explicit Gunzip(size_t limit);
  ~Gunzip();
  Gunzip(const Gunzip&) = delete;
  Gunzip& operator=(const Gunzip&) = delete;

  // Decodes the next encoded bytes onto `out`. Once a fault is returned, it is returned again.
  GunzipFault feed(std::string_view encoded, text::ByteBlocks& out);
  // The body has ended: Truncated when it ended inside a member. An empty body decodes to nothing.
  GunzipFault finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace qvn::http
