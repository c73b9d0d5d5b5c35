// The listing of an arbitrary body: no crash, the same outcome however the body is cut into
// blocks (which also write out unchanged), and whatever lines come out are numbered from 0 in
// order, each a qvn command line, whether or not a fault follows them.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "api/listing.h"
#include "text/byte_blocks_for_tests.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) {
    return 0;
  }
  const auto kind =
      data[0] % 2 == 0 ? qvn::api::ListKind::Commands : qvn::api::ListKind::PanelButtons;
  const std::string body(reinterpret_cast<const char*>(data + 1), size - 1);
  const qvn::api::Listing listing = qvn::api::formatListing(kind, qvn::text::blocksOf(body));

  // The same body in blocks of 1 to 16 bytes, with an empty block now and then.
  const size_t step = 1 + (data[0] >> 1) % 16;
  qvn::text::ByteBlocks cut;
  for (size_t at = 0; at < body.size(); at += step) {
    cut.blocks.push_back(body.substr(at, step));
    if (at % (3 * step) == 0) {
      cut.blocks.emplace_back();
    }
  }
  cut.size = body.size();
  // Written out, the blocks give back the body byte for byte, however characters were cut.
  qvn::platform::StringOutput written;
  qvn::platform::writeBlocks(written, cut);
  if (written.text != body) {
    std::abort();
  }
  const qvn::api::Listing again = qvn::api::formatListing(kind, std::move(cut));
  if (qvn::text::joined(again.lines) != qvn::text::joined(listing.lines) ||
      again.fault != listing.fault) {
    std::abort();
  }

  const std::string lines = qvn::text::joined(listing.lines);
  const std::string prefix =
      kind == qvn::api::ListKind::Commands ? " qvn --computer \"" : " qvn --panel \"";
  size_t index = 0;
  size_t pos = 0;
  while (pos < lines.size()) {
    const std::string number = std::to_string(index++);
    if (lines.compare(pos, number.size() + prefix.size(), number + prefix) != 0) {
      std::abort();
    }
    size_t end = lines.find('\n', pos);
    if (end == std::string::npos) {
      std::abort();  // every line ends with a line feed
    }
    pos = end + 1;
    // Names may hold line feeds of their own; skip to the next numbered line.
    while (pos < lines.size() && lines.compare(pos, std::to_string(index).size() + prefix.size(),
                                               std::to_string(index) + prefix) != 0) {
      size_t next = lines.find('\n', pos);
      if (next == std::string::npos)
        std::abort();
      pos = next + 1;
    }
  }
  if (listing.fault && listing.fault->empty()) {
    std::abort();
  }
  return 0;
}
