// The filter between a body and the parser, and the parse over it.
#include <istream>
#include <streambuf>

#include "json/sax.h"
#include "text/hex.h"
#include "text/utf8.h"

namespace qvn::json {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD in UTF-8
constexpr std::string_view kReplacementEscape = "uFFFD";   // the same, after a backslash

// Hands the parser the body with what it would refuse inside strings made into U+FFFD: a byte
// that cannot start a UTF-8 character, a character cut short (one U+FFFD for the longest valid
// start, then the next byte afresh), and a \u escape of a surrogate that is not one half of a
// pair. Everything else passes byte for byte, so a body the parser takes today reads the same.
// Outside strings nothing is changed: a stray byte there keeps the body from being JSON.
class RepairedJson : public std::streambuf {
 public:
  RepairedJson(std::streambuf& source, Strings strings)
      : source_(source), exact_(strings == Strings::Exact) {}

  bool sawNul() const { return sawNul_; }

 protected:
  int_type underflow() override {
    while (gptr() == egptr()) {
      if (done_) {
        return traits_type::eof();
      }
      out_.clear();
      const std::streamsize got =
          source_.sgetn(in_.data(), static_cast<std::streamsize>(in_.size()));
      if (got <= 0) {
        finish();
        done_ = true;
      } else {
        for (std::streamsize i = 0; i < got; ++i) {
          take(static_cast<unsigned char>(in_[static_cast<size_t>(i)]));
        }
      }
      setg(out_.data(), out_.data(), out_.data() + out_.size());
    }
    return traits_type::to_int_type(*gptr());
  }

 private:
  enum class State {
    Outside,     // between tokens
    InString,    // inside a string
    Escape,      // after a backslash
    Hex,         // after \u, pending_ holds "u" and the digits so far
    AfterHigh,   // pending_ holds "uXXXX", a high surrogate, waiting for its low half
    HighEscape,  // the same and a backslash
    LowHex,      // the same and \u and the digits so far
    Utf8,        // pending_ holds the start of a multi-byte character
  };

  void take(unsigned char c) {
    if (c == 0) {
      sawNul_ = true;
    }
    if (exact_) {
      out_ += static_cast<char>(c);  // the parser itself refuses what is not UTF-8
      return;
    }
    switch (state_) {
      case State::Outside:
        state_ = c == '"' ? State::InString : State::Outside;
        out_ += static_cast<char>(c);
        return;
      case State::InString:
        inString(c);
        return;
      case State::Escape:
        if (c == 'u') {
          pending_.assign(1, 'u');
          state_ = State::Hex;
        } else {
          out_ += static_cast<char>(c);
          state_ = State::InString;
        }
        return;
      case State::Hex:
      case State::LowHex:
        hexDigit(c);
        return;
      case State::AfterHigh:
        if (c == '\\') {
          pending_ += '\\';
          state_ = State::HighEscape;
        } else {
          loneSurrogate();
          inString(c);
        }
        return;
      case State::HighEscape:
        if (c == 'u') {
          pending_ += 'u';
          state_ = State::LowHex;
        } else {
          // "\uD800\n": the high half is alone; the backslash begins the next escape.
          pending_.resize(5);
          loneSurrogate();
          out_ += '\\';
          state_ = State::Escape;
          take(c);
        }
        return;
      case State::Utf8:
        continuation(c);
        return;
    }
  }

  void inString(unsigned char c) {
    state_ = State::InString;
    if (c < 0x80) {
      out_ += static_cast<char>(c);
      state_ = c == '"' ? State::Outside : c == '\\' ? State::Escape : State::InString;
      return;
    }
    lead_ = text::utf8Lead(c);
    if (lead_.more == 0) {
      out_ += kReplacement;  // no character starts with this byte
      return;
    }
    pending_.assign(1, static_cast<char>(c));
    state_ = State::Utf8;
  }

  // pending_ holds the character so far; lead_ what its next byte may be.
  void continuation(unsigned char c) {
    if (c < lead_.low || c > lead_.high) {
      out_ += kReplacement;
      pending_.clear();
      inString(c);
      return;
    }
    pending_ += static_cast<char>(c);
    lead_.low = 0x80;
    lead_.high = 0xBF;
    if (--lead_.more == 0) {
      out_ += pending_;
      pending_.clear();
      state_ = State::InString;
    }
  }

  static bool isHigh(int code) { return code >= 0xD800 && code <= 0xDBFF; }
  static bool isLow(int code) { return code >= 0xDC00 && code <= 0xDFFF; }

  // pending_ is "u" (Hex) or "uHHHH\\u" (LowHex) and the digits so far.
  void hexDigit(unsigned char c) {
    if (text::hexValue(static_cast<char>(c)) < 0) {
      // Not an escape the parser takes: pass it on as it came and let the parser refuse it.
      out_ += pending_;
      pending_.clear();
      inString(c);
      return;
    }
    pending_ += static_cast<char>(c);
    if (pending_.size() - (state_ == State::LowHex ? 7 : 1) < 4) {
      return;
    }
    int code = 0;
    for (size_t i = pending_.size() - 4; i < pending_.size(); ++i) {
      code = code * 16 + text::hexValue(pending_[i]);
    }
    if (state_ == State::LowHex) {
      if (isLow(code)) {
        out_ += pending_;  // a whole pair
        pending_.clear();
        state_ = State::InString;
        return;
      }
      // The high half is alone; the escape after it stands on its own, and may be a high half.
      out_ += kReplacementEscape;
      out_ += '\\';
      pending_.erase(0, 6);  // "uHHHH\\uLLLL" -> "uLLLL"
    }
    escapeDone(code);
  }

  // pending_ holds "uXXXX", an escape of `code`, the backslash before it out already.
  void escapeDone(int code) {
    if (isHigh(code)) {
      state_ = State::AfterHigh;
      return;
    }
    out_ += isLow(code) ? kReplacementEscape : std::string_view(pending_);
    pending_.clear();
    state_ = State::InString;
  }

  // pending_ holds "uXXXX" for a surrogate without its other half; the backslash is out already.
  void loneSurrogate() {
    out_ += kReplacementEscape;
    pending_.clear();
  }

  // The body ended: a started character is one U+FFFD; anything else held goes out as it came,
  // inside a string that never closes, so the parser refuses the body either way.
  void finish() {
    if (state_ == State::Utf8) {
      out_ += kReplacement;
    } else if (state_ == State::AfterHigh) {
      loneSurrogate();
    } else {
      out_ += pending_;
    }
    pending_.clear();
  }

  std::streambuf& source_;
  std::array<char, 1 << 16> in_{};
  std::string out_;
  std::string pending_;
  State state_ = State::Outside;
  text::Utf8Lead lead_ = text::utf8Lead(0);
  bool sawNul_ = false;
  bool exact_ = false;
  bool done_ = false;
};

}  // namespace

bool parseWith(text::ByteBlocks& body, JsonEvents& events, Strings strings) {
  text::BlockReader blocks(body);
  RepairedJson repaired(blocks, strings);
  std::istream in(&repaired);
  // The parser takes a NUL byte for the end of its input; here it is a byte like any other.
  const bool parsed = JsonValue::sax_parse(in, &events);
  return parsed && !repaired.sawNul();
}

}  // namespace qvn::json
