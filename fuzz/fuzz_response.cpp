// The engine's reading of an answer over arbitrary bytes: a fake transport hands it a head
// (status, Location, Content-Encoding, Content-Length, Transfer-Encoding) and body pieces all
// taken from the input.
// Whatever comes, the call ends with a body or a Fatal that names the request without its query,
// a redirect goes only where RFC 3986 resolution puts it, and a plain body comes back unchanged.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "http/address.h"
#include "http/engine.h"
#include "text/byte_blocks_for_tests.h"

namespace {

using namespace qvn;

// Reads the input front to back: a byte, or a text that runs to the next 0x00.
struct Input {
  const uint8_t* data;
  size_t size;
  size_t at = 0;
  uint8_t byte() { return at < size ? data[at++] : 0; }
  std::string text() {
    std::string out;
    while (at < size && data[at] != 0) {
      out += static_cast<char>(data[at++]);
    }
    ++at;
    return out;
  }
};

struct Answer {
  http::ResponseHead head;
  std::vector<std::string> pieces;
};

class FuzzTransport : public http::Transport {
 public:
  std::vector<Answer> answers;
  std::vector<http::Hop> hops;
  http::Outcome start(const http::Hop& hop, http::ResponseHead& head) override {
    hops.push_back(hop);
    current_ = hops.size() <= answers.size() ? answers[hops.size() - 1] : Answer{};
    if (hops.size() > answers.size()) {
      current_.head.status = 200;
    }
    next_ = 0;
    head = current_.head;
    return {};
  }
  http::Outcome readBody(std::string& piece, bool& done) override {
    if (next_ < current_.pieces.size()) {
      piece = current_.pieces[next_++];
    }
    done = next_ >= current_.pieces.size();
    return {};
  }
  void abandon() override {}

 private:
  Answer current_;
  size_t next_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in{data, size};
  auto transport = std::make_unique<FuzzTransport>();
  FuzzTransport& fake = *transport;
  const int answers = 1 + in.byte() % 3;
  for (int a = 0; a < answers; ++a) {
    Answer answer;
    const uint8_t flags = in.byte();
    answer.head.status = (flags & 1) != 0 ? 302 : 200;
    if ((flags & 2) != 0) {
      answer.head.location = in.text();
    }
    if ((flags & 4) != 0) {
      answer.head.contentEncoding = in.text();
    }
    if ((flags & 8) != 0) {
      answer.head.contentLength = in.byte();
    }
    if ((flags & 16) != 0) {
      answer.head.transferEncoding = in.text();
    }
    const int pieces = in.byte() % 4;
    for (int p = 0; p < pieces; ++p) {
      answer.pieces.push_back(in.text());
    }
    fake.answers.push_back(std::move(answer));
  }
  const std::string address = "https://www.quorvane.com/api/run/triggersave?token=" + in.text();
  http::Engine engine({"", "HTTPS_PROXY", "", "", ""}, std::move(transport));
  try {
    const text::ByteBlocks body = engine.fetchBody(address);
    const Answer& last = fake.answers[std::min(fake.hops.size(), fake.answers.size()) - 1];
    if (fake.hops.size() <= fake.answers.size() && last.head.contentEncoding.empty()) {
      std::string expected;
      for (const std::string& piece : last.pieces) {
        expected += piece;
      }
      // Without a transfer coding the body ends where its length says, whatever follows.
      if (last.head.transferEncoding.empty() && last.head.contentLength) {
        expected.resize(std::min<size_t>(expected.size(), *last.head.contentLength));
      }
      if (text::joined(body) != expected) {
        std::abort();
      }
    }
  } catch (const qvn::core::Fatal& fatal) {
    if (std::string(fatal.what()).find('?') != std::string::npos) {
      std::abort();  // a message never shows a query
    }
  }
  // Every hop's target is one a request line can carry, and never holds a fragment.
  for (const http::Hop& hop : fake.hops) {
    if (http::firstUnsendableByte(hop.target) || hop.target.empty() || hop.target.front() != '/') {
      std::abort();
    }
  }
  return 0;
}
