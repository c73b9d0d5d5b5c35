#include "http/gunzip.h"

#include <zlib.h>

namespace qvn::http {

struct Gunzip::State {
  z_stream z{};
  bool ready = false;
  bool inMember = false;        // bytes of a member have been fed and its end not yet seen
  bool betweenMembers = false;  // a member has ended; the next byte must start another
  size_t limit = 0;
  size_t produced = 0;
  GunzipFault fault = GunzipFault::None;
  char window[text::kBlockBytes];
};

Gunzip::Gunzip(size_t limit) : state_(std::make_unique<State>()) {
  state_->limit = limit;
  state_->ready = inflateInit2(&state_->z, 16 + MAX_WBITS) == Z_OK;  // gzip wrapper only
  if (!state_->ready) {
    state_->fault = GunzipFault::Corrupt;
  }
}

Gunzip::~Gunzip() {
  if (state_->ready) {
    inflateEnd(&state_->z);
  }
}

GunzipFault Gunzip::feed(std::string_view encoded, text::ByteBlocks& out) {
  State& s = *state_;
  while (s.fault == GunzipFault::None && !encoded.empty()) {
    if (s.betweenMembers) {
      // RFC 1952 allows several members back to back; anything else after one is not gzip.
      if (static_cast<unsigned char>(encoded.front()) != 0x1F) {
        s.fault = GunzipFault::TrailingBytes;
        break;
      }
      inflateReset(&s.z);
      s.betweenMembers = false;
    }
    s.inMember = true;
    s.z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(encoded.data()));
    s.z.avail_in = static_cast<uInt>(std::min<size_t>(encoded.size(), 1u << 30));
    const uInt offered = s.z.avail_in;
    int rc = Z_OK;
    do {
      s.z.next_out = reinterpret_cast<Bytef*>(s.window);
      s.z.avail_out = sizeof s.window;
      rc = inflate(&s.z, Z_NO_FLUSH);
      const size_t made = sizeof s.window - s.z.avail_out;
      s.produced += made;
      if (s.produced > s.limit) {
        s.fault = GunzipFault::TooLarge;
        break;
      }
      text::appendBytes(out, std::string_view(s.window, made));
    } while (rc == Z_OK && (s.z.avail_in > 0 || s.z.avail_out == 0));
    if (s.fault != GunzipFault::None) {
      break;
    }
    encoded.remove_prefix(offered - s.z.avail_in);
    if (rc == Z_STREAM_END) {
      s.inMember = false;
      s.betweenMembers = true;
    } else if (rc != Z_OK && rc != Z_BUF_ERROR) {
      s.fault = GunzipFault::Corrupt;
    }
  }
  return s.fault;
}

GunzipFault Gunzip::finish() {
  if (state_->fault == GunzipFault::None && state_->inMember) {
    state_->fault = GunzipFault::Truncated;
  }
  return state_->fault;
}

}  // namespace qvn::http
