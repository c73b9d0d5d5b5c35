// Reading the service's JSON answers as events. No answer is ever built as a tree: the parser
// hands out events, and each reader keeps only what it needs, so any depth works and memory stays
// near the size of the body. Decoding never reports an error by itself; each caller decides what
// a body of another shape means.
#pragma once

#include <string>
#include <string_view>

#include "text/byte_blocks.h"

namespace qvn::json {

// What a value is.
enum class Kind { Null, Boolean, Number, String, Object, Array };

// The values of a JSON text in the order the parser reads them, for a reader that keeps only what
// it needs. Each returns false to stop the parse, which then fails.
class Events {
 public:
  virtual ~Events() = default;
  // A value that holds no other: `text` holds a string's characters (the reader may take them),
  // `isTrue` a boolean's value; both are empty or false for the other kinds.
  virtual bool scalar(Kind kind, std::string& text, bool isTrue) = 0;
  // The name of the object member whose value comes next.
  virtual bool key(std::string& name) = 0;
  // A container begins (`kind` is Object or Array), or the innermost open one ends.
  virtual bool open(Kind kind) = 0;
  virtual bool close() = 0;
};

// How strings that are not well-formed UTF-8 are read.
enum class Strings {
  // A byte sequence that is not UTF-8 and an escaped surrogate without its other half are each
  // read as U+FFFD, as widely used decoders read them, so one odd name does not hide the rest
  // of an answer. For text that is shown.
  Repaired,
  // Such a string makes the body not JSON. For a secret, which must be kept exactly or not at all.
  Exact,
};

// Runs `events` over `body` as one JSON text and returns whether it was one, consuming the body
// block by block. Anything after the value but JSON whitespace, a NUL byte included, makes the
// body not JSON.
bool parseJson(text::ByteBlocks& body, Events& events, Strings strings = Strings::Repaired);

}  // namespace qvn::json
