#include "json/json_value.h"

#include <algorithm>
#include <array>
#include <istream>
#include <nlohmann/json.hpp>

#include "text/hex.h"
#include "text/utf8.h"

namespace qvn::json {

using JsonValue = nlohmann::json;
using JsonEvents = nlohmann::json_sax<JsonValue>;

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

// A scalar's compact text exactly as the tree decoder writes it: its own serializer.
std::string compact(const JsonValue& value) {
  return value.dump(-1, ' ', false, JsonValue::error_handler_t::replace);
}

// The compact JSON text of a value, built from parser events without recursion and without a
// tree. Values are written out as they come; an object whose names are not already in order and
// unique is only noted (where it lies and the order its members go in) and put in order once, in
// one pass over the text at the end. So each byte is copied a bounded number of times whatever
// the depth, and the depth costs a byte a level for arrays.
class CompactText {
 public:
  void scalar(const JsonValue& value) {
    separate();
    out_ += compact(value);
  }
  void openArray() {
    separate();
    levels_.push_back(Level::ArrayFirst);
    out_ += '[';
  }
  void closeArray() {
    levels_.pop_back();
    out_ += ']';
  }
  void openObject() {
    separate();
    levels_.push_back(Level::Object);
    objects_.push_back({out_.size(), {}});
    out_ += '{';
  }
  void key(std::string& name) {
    Object& object = objects_.back();
    if (!object.members.empty()) {
      object.members.back().end = out_.size();
      out_ += ',';
    }
    object.members.push_back({std::move(name), out_.size(), 0});
    out_ += compact(JsonValue(object.members.back().name));
    out_ += ':';
  }
  void closeObject() {
    Object object = std::move(objects_.back());
    objects_.pop_back();
    levels_.pop_back();
    if (!object.members.empty()) {
      object.members.back().end = out_.size();
    }
    out_ += '}';
    if (std::adjacent_find(object.members.begin(), object.members.end(),
                           [](const Member& a, const Member& b) { return !(a.name < b.name); }) ==
        object.members.end()) {
      return;  // in order already: the text stands as written
    }
    std::stable_sort(object.members.begin(), object.members.end(),
                     [](const Member& a, const Member& b) { return a.name < b.name; });
    Reordered note{object.begin, out_.size(), {}};
    for (size_t i = 0; i < object.members.size(); ++i) {
      if (i + 1 < object.members.size() && object.members[i + 1].name == object.members[i].name) {
        continue;  // a later member of the same name holds the value
      }
      note.members.emplace_back(object.members[i].begin, object.members[i].end);
    }
    reordered_.push_back(std::move(note));
  }

  std::string finish() {
    if (reordered_.empty()) {
      return std::move(out_);
    }
    std::sort(reordered_.begin(), reordered_.end(),
              [](const Reordered& a, const Reordered& b) { return a.begin < b.begin; });
    // Stack of pieces still to write: a stretch of out_, or one character.
    struct Piece {
      size_t pos;
      size_t end;
      char literal;  // written instead of a stretch when not 0
    };
    std::string result;
    result.reserve(out_.size());
    std::vector<Piece> pieces{{0, out_.size(), 0}};
    while (!pieces.empty()) {
      Piece& top = pieces.back();
      if (top.literal != 0) {
        result += top.literal;
        pieces.pop_back();
        continue;
      }
      const auto next =
          std::lower_bound(reordered_.begin(), reordered_.end(), top.pos,
                           [](const Reordered& r, size_t pos) { return r.begin < pos; });
      if (next == reordered_.end() || next->begin >= top.end) {
        result.append(out_, top.pos, top.end - top.pos);
        pieces.pop_back();
        continue;
      }
      result.append(out_, top.pos, next->begin - top.pos);
      top.pos = next->end;  // the object itself is written from its pieces below
      pieces.push_back({0, 0, '}'});
      for (size_t i = next->members.size(); i-- > 0;) {
        pieces.push_back({next->members[i].first, next->members[i].second, 0});
        if (i > 0) {
          pieces.push_back({0, 0, ','});
        }
      }
      pieces.push_back({0, 0, '{'});
    }
    return result;
  }

 private:
  enum class Level : unsigned char { ArrayFirst, ArrayLater, Object };
  struct Member {
    std::string name;
    size_t begin;  // at the name's opening quote
    size_t end;    // just after the value
  };
  struct Object {
    size_t begin;  // at '{'
    std::vector<Member> members;
  };
  struct Reordered {
    size_t begin;                                    // at '{'
    size_t end;                                      // just after '}'
    std::vector<std::pair<size_t, size_t>> members;  // in the order they are written
  };

  // A value in an array after its first one needs a comma; in an object, key() wrote it.
  void separate() {
    if (levels_.empty()) {
      return;
    }
    if (levels_.back() == Level::ArrayLater) {
      out_ += ',';
    } else if (levels_.back() == Level::ArrayFirst) {
      levels_.back() = Level::ArrayLater;
    }
  }

  std::string out_;
  std::vector<Level> levels_;
  std::vector<Object> objects_;
  std::vector<Reordered> reordered_;
};

// Keeps the text form of the named members of a top-level object and passes over the rest.
class MemberReader : public JsonEvents {
 public:
  explicit MemberReader(std::initializer_list<std::string_view> names)
      : names_(names), found_(names.size()) {}

  std::vector<std::optional<MemberText>> finish(bool parsed) {
    if (!parsed || !topIsObject_) {
      return std::vector<std::optional<MemberText>>(names_.size());
    }
    return std::move(found_);
  }

  // A value of a member nobody reads costs nothing beyond the parser's own work.
  bool null() override { return !wanted() || scalar(JsonValue(nullptr)); }
  bool boolean(bool v) override { return !wanted() || scalar(JsonValue(v)); }
  bool number_integer(number_integer_t v) override { return !wanted() || scalar(JsonValue(v)); }
  bool number_unsigned(number_unsigned_t v) override { return !wanted() || scalar(JsonValue(v)); }
  bool number_float(number_float_t v, const string_t&) override {
    return !wanted() || scalar(JsonValue(v));
  }
  bool binary(binary_t&) override { return false; }  // JSON text has no binary values
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

  bool string(string_t& v) override {
    if (depth_ == 1 && slot_ != kNone) {
      found_[slot_] = MemberText{true, std::move(v)};
      slot_ = kNone;
      return true;
    }
    return !wanted() || scalar(JsonValue(std::move(v)));
  }

  bool start_object(std::size_t) override {
    if (depth_ == 0) {
      topIsObject_ = true;
    } else if (open()) {
      text_.openObject();
    }
    ++depth_;
    return true;
  }
  bool start_array(std::size_t) override {
    if (depth_ > 0 && open()) {
      text_.openArray();
    }
    ++depth_;
    return true;
  }
  bool end_object() override {
    --depth_;
    if (capturing_) {
      text_.closeObject();
      captured();
    }
    return true;
  }
  bool end_array() override {
    --depth_;
    if (capturing_) {
      text_.closeArray();
      captured();
    }
    return true;
  }

  bool key(string_t& name) override {
    if (depth_ == 1) {
      const auto at = std::find(names_.begin(), names_.end(), name);
      slot_ = at == names_.end() ? kNone : static_cast<size_t>(at - names_.begin());
    } else if (capturing_) {
      text_.key(name);
    }
    return true;
  }

 private:
  static constexpr size_t kNone = static_cast<size_t>(-1);

  // Whether the value now arriving is a named member's or part of one.
  bool wanted() const { return (depth_ == 1 && slot_ != kNone) || capturing_; }

  // A container begins: true when its text is wanted, starting the capture at a member's value.
  bool open() {
    if (depth_ == 1 && slot_ != kNone) {
      capturing_ = true;
      text_ = CompactText{};
    }
    return capturing_;
  }

  bool scalar(const JsonValue& value) {
    if (depth_ == 1 && slot_ != kNone) {
      found_[slot_] = MemberText{false, compact(value)};
      slot_ = kNone;
    } else if (capturing_) {
      text_.scalar(value);
    }
    return true;
  }

  // After a container closed: when that was the member's value itself, its text is complete.
  void captured() {
    if (depth_ == 1) {
      found_[slot_] = MemberText{false, text_.finish()};
      capturing_ = false;
      slot_ = kNone;
    }
  }

  std::vector<std::string_view> names_;
  std::vector<std::optional<MemberText>> found_;
  size_t depth_ = 0;
  bool topIsObject_ = false;
  size_t slot_ = kNone;
  bool capturing_ = false;
  CompactText text_;
};

// The parser's own events as a reader of this room's sees them.
class EventsAdapter : public JsonEvents {
 public:
  explicit EventsAdapter(Events& events) : events_(events) {}

  bool null() override { return events_.scalar(Kind::Null, none_, false); }
  bool boolean(bool v) override { return events_.scalar(Kind::Boolean, none_, v); }
  bool number_integer(number_integer_t) override { return number(); }
  bool number_unsigned(number_unsigned_t) override { return number(); }
  bool number_float(number_float_t, const string_t&) override { return number(); }
  bool string(string_t& v) override { return events_.scalar(Kind::String, v, false); }
  bool binary(binary_t&) override { return false; }  // JSON text has no binary values
  bool key(string_t& name) override { return events_.key(name); }
  bool start_object(std::size_t) override { return events_.open(Kind::Object); }
  bool start_array(std::size_t) override { return events_.open(Kind::Array); }
  bool end_object() override { return events_.close(); }
  bool end_array() override { return events_.close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  bool number() { return events_.scalar(Kind::Number, none_, false); }

  Events& events_;
  std::string none_;
};

bool parseWith(text::ByteBlocks& body, JsonEvents& events, Strings strings) {
  text::BlockReader blocks(body);
  RepairedJson repaired(blocks, strings);
  std::istream in(&repaired);
  // The parser takes a NUL byte for the end of its input; here it is a byte like any other.
  const bool parsed = JsonValue::sax_parse(in, &events);
  return parsed && !repaired.sawNul();
}

}  // namespace

bool parseJson(text::ByteBlocks& body, Events& events, Strings strings) {
  EventsAdapter adapter(events);
  return parseWith(body, adapter, strings);
}

std::vector<std::optional<MemberText>> readMembers(text::ByteBlocks body,
                                                   std::initializer_list<std::string_view> names,
                                                   Strings strings) {
  MemberReader reader(names);
  const bool parsed = parseWith(body, reader, strings);
  return reader.finish(parsed);
}

std::string textForm(const std::optional<MemberText>& member) {
  return member ? member->text : "null";
}

}  // namespace qvn::json
