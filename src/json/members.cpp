#include "json/members.h"

#include "json/compact_text.h"
#include "json/sax.h"

namespace qvn::json {

namespace {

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

}  // namespace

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
