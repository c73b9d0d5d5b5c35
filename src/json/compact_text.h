// The compact JSON text of a value, built from parser events.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "json/sax.h"

namespace qvn::json {

// A scalar's compact text exactly as the tree decoder writes it: its own serializer.
inline std::string compact(const JsonValue& value) {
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

}  // namespace qvn::json
