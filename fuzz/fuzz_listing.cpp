// The listing of an arbitrary body: no crash, and whatever lines come out are numbered from 0 in
// order, each a qvn command line, whether or not a fault follows them.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "service/listing.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) {
    return 0;
  }
  const auto kind =
      data[0] % 2 == 0 ? qvn::service::ListKind::Commands : qvn::service::ListKind::PanelButtons;
  const std::string body(reinterpret_cast<const char*>(data + 1), size - 1);
  const qvn::service::Listing listing = qvn::service::formatListing(kind, body);
  const std::string prefix =
      kind == qvn::service::ListKind::Commands ? " qvn --computer \"" : " qvn --panel \"";
  size_t index = 0;
  size_t pos = 0;
  while (pos < listing.lines.size()) {
    const std::string number = std::to_string(index++);
    if (listing.lines.compare(pos, number.size() + prefix.size(), number + prefix) != 0) {
      std::abort();
    }
    size_t end = listing.lines.find('\n', pos);
    if (end == std::string::npos) {
      std::abort();  // every line ends with a line feed
    }
    pos = end + 1;
    // Names may hold line feeds of their own; skip to the next numbered line.
    while (pos < listing.lines.size() &&
           listing.lines.compare(pos, std::to_string(index).size() + prefix.size(),
                                 std::to_string(index) + prefix) != 0) {
      size_t next = listing.lines.find('\n', pos);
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
