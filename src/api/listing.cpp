#include "api/listing.h"

#include <algorithm>
#include <vector>

#include "api/service.h"
#include "core/fatal.h"
#include "json/events.h"
#include "platform/platform.h"
#include "text/terminal_text.h"

namespace qvn::api {

namespace {

// A value's kind as a fault names it.
std::string kindWords(json::Kind kind) {
  switch (kind) {
    case json::Kind::Null:
      return "null";
    case json::Kind::Boolean:
      return "true or false";
    case json::Kind::Number:
      return "a number";
    case json::Kind::String:
      return "a string";
    case json::Kind::Object:
      return "an object";
    case json::Kind::Array:
      return "an array";
  }
  return "something else";
}

// Decodes a listing answer as a stream of parser events, keeping only what the lines need: the
// record being read, and the lines so far. Nothing of the body is built as a tree, so the cost is
// one pass over the body and the memory that of the lines. Members are matched exactly; a later
// member of the same name replaces an earlier one, as in a decoded object.
class ListingReader : public json::Events {
 public:
  ListingReader(ListKind kind, std::optional<text::TerminalCharset> terminal)
      : kind_(kind),
        terminal_(terminal),
        ownerKey_(kind == ListKind::Commands ? "computer" : "panel") {}

  Listing finish(bool parsed) {
    if (!parsed) {
      return {{}, "the answer is not JSON", true};
    }
    if (topKind_ != json::Kind::Object) {
      return {{}, "the answer is " + kindWords(topKind_) + ", not a JSON object", true};
    }
    if (!sawRecords_) {
      return {{}, "the answer has no \"records\"", true};
    }
    if (recordsKind_ != json::Kind::Array) {
      return {
          {}, "the answer's \"records\" is " + kindWords(recordsKind_) + ", not an array", true};
    }
    if (!fault_.empty()) {
      return {std::move(lines_), std::move(fault_)};
    }
    return {std::move(lines_), std::nullopt};
  }

  bool scalar(json::Kind kind, std::string& text, bool isTrue) override {
    return value(kind, kind == json::Kind::String ? &text : nullptr, isTrue);
  }
  bool open(json::Kind kind) override { return value(kind); }
  bool key(std::string& name) override {
    const Frame frame = frames_.empty() ? Frame::Skip : frames_.back();
    if (frame == Frame::TopObject) {
      slot_ = name == "records" ? Slot::Records : Slot::None;
    } else if (frame == Frame::Record) {
      slot_ = name == "name"          ? Slot::Name
              : name == "allowParams" ? Slot::AllowParams
              : name == ownerKey_     ? Slot::Owner
                                      : Slot::None;
    } else if (frame == Frame::Owner) {
      slot_ = name == "name" ? Slot::OwnerName : Slot::None;
    }
    return true;
  }

 private:
  enum class Frame { TopObject, Records, Record, Owner, Skip };
  enum class Slot { None, Records, Name, AllowParams, Owner, OwnerName };

  struct Text {
    bool present = false;
    json::Kind kind = json::Kind::Null;  // when present
    std::string value;                   // when it is a string
  };
  struct Record {
    Text name;
    Text owner;  // its kind only
    Text ownerName;
    bool allowParams = false;
  };

  // A value has begun (containers) or arrived (scalars) where the frames and the pending member
  // name say; containers push the frame their contents are read in.
  bool value(json::Kind kind, const std::string* text = nullptr, bool isTrue = false) {
    const bool container = kind == json::Kind::Object || kind == json::Kind::Array;
    Frame next = Frame::Skip;
    const Slot slot = slot_;
    slot_ = Slot::None;
    if (frames_.empty()) {
      topKind_ = kind;
      next = kind == json::Kind::Object ? Frame::TopObject : Frame::Skip;
    } else {
      switch (frames_.back()) {
        case Frame::TopObject:
          if (slot == Slot::Records) {
            sawRecords_ = true;
            recordsKind_ = kind;
            lines_ = text::ByteBlocks{};
            fault_.clear();
            index_ = 0;
            next = kind == json::Kind::Array ? Frame::Records : Frame::Skip;
          }
          break;
        case Frame::Records:
          if (kind == json::Kind::Object) {
            record_ = Record{};
            next = Frame::Record;
          } else {
            if (fault_.empty()) {
              fault_ =
                  "record " + std::to_string(index_) + " is " + kindWords(kind) + ", not an object";
            }
            ++index_;
          }
          break;
        case Frame::Record:
          if (slot == Slot::Name) {
            record_.name = {true, kind, text != nullptr ? *text : std::string()};
          } else if (slot == Slot::AllowParams) {
            record_.allowParams = kind == json::Kind::Boolean && isTrue;
          } else if (slot == Slot::Owner) {
            record_.owner = {true, kind, ""};
            record_.ownerName = Text{};
            next = kind == json::Kind::Object ? Frame::Owner : Frame::Skip;
          }
          break;
        case Frame::Owner:
          if (slot == Slot::OwnerName) {
            record_.ownerName = {true, kind, text != nullptr ? *text : std::string()};
          }
          break;
        case Frame::Skip:
          break;
      }
    }
    if (container) {
      frames_.push_back(next);
    }
    return true;
  }

  bool close() override {
    const Frame frame = frames_.back();
    frames_.pop_back();
    if (frame == Frame::Record) {
      if (fault_.empty()) {
        appendLine();
      }
      ++index_;
    }
    return true;
  }

  // The line of the record just read, or the fault that stops the listing there.
  void appendLine() {
    const std::string where = "record " + std::to_string(index_);
    const std::string owner = ownerKey_;
    if (!record_.owner.present) {
      fault_ = where + " has no \"" + owner + "\"";
    } else if (record_.owner.kind != json::Kind::Object) {
      fault_ = where + " has a \"" + owner + "\" that is " + kindWords(record_.owner.kind) +
               ", not an object";
    } else if (!record_.ownerName.present) {
      fault_ = "the " + owner + " of " + where + " has no \"name\"";
    } else if (record_.ownerName.kind != json::Kind::String) {
      fault_ = "the " + owner + " of " + where + " has a \"name\" that is " +
               kindWords(record_.ownerName.kind) + ", not a string";
    } else if (!record_.name.present) {
      fault_ = where + " has no \"name\"";
    } else if (record_.name.kind != json::Kind::String) {
      fault_ = where + " has a \"name\" that is " + kindWords(record_.name.kind) + ", not a string";
    }
    if (!fault_.empty()) {
      return;
    }
    line_.clear();
    line_ += std::to_string(index_);
    if (kind_ == ListKind::Commands) {
      line_ += " qvn --computer \"";
      appendName(record_.ownerName.value);
      line_ += "\" --trigger \"";
      appendName(record_.name.value);
      line_ += record_.allowParams ? "\" --params \"(your parameters)\"\n" : "\"\n";
    } else {
      line_ += " qvn --panel \"";
      appendName(record_.ownerName.value);
      line_ += "\" --button \"";
      appendName(record_.name.value);
      line_ += "\"\n";
    }
    text::appendBytes(lines_, line_);
  }

  void appendName(const std::string& name) {
    if (terminal_) {
      text::appendVisible(line_, name, text::TextKind::Name, *terminal_);
    } else {
      line_ += name;
    }
  }

  ListKind kind_;
  std::optional<text::TerminalCharset> terminal_;
  const char* ownerKey_;
  std::vector<Frame> frames_;
  Slot slot_ = Slot::None;
  Record record_;
  json::Kind topKind_ = json::Kind::Null;
  bool sawRecords_ = false;
  json::Kind recordsKind_ = json::Kind::Null;
  size_t index_ = 0;
  std::string line_;  // the line being built, kept for its capacity
  text::ByteBlocks lines_;
  std::string fault_;
};

// The first bytes of `body`, enough for an excerpt with the token taken out of it.
std::string startOf(const text::ByteBlocks& body, size_t bytes) {
  std::string start;
  for (const std::string& block : body.blocks) {
    if (start.size() >= bytes) {
      break;
    }
    start.append(block, 0, std::min(block.size(), bytes - start.size()));
  }
  return start;
}

void printListing(ListKind kind, const std::string& token, http::Fetcher& fetcher,
                  platform::Output& out) {
  const std::string address = listingAddress(kind, token);
  text::ByteBlocks body = fetcher.fetchBody(address);
  const int status = fetcher.lastStatus();
  // Kept before the body is read away, in case the answer is not a listing at all.
  const std::string start = startOf(body, kAnswerExcerptBytes + 4 + token.size());
  Listing listing =
      formatListing(kind, std::move(body),
                    out.isTerminal() ? std::optional(out.terminalCharset()) : std::nullopt);
  platform::writeBlocks(out, listing.lines);
  if (listing.fault) {
    const char* what = kind == ListKind::Commands ? "command list" : "panel button list";
    // Standard error is read as the terminal reads standard output, or as UTF-8.
    const text::TerminalCharset charset =
        platform::localeIsUtf8() ? text::TerminalCharset::Utf8 : text::TerminalCharset::EightBit;
    throw core::Fatal("The " + std::string(what) + " from " +
                          std::string(http::withoutQuery(address)) +
                          " could not be read: " + *listing.fault + "." +
                          (listing.notAListing ? answerExcerpt(status, start, token, charset) : ""),
                      core::kExitFailure);
  }
}

}  // namespace

std::string answerExcerpt(int status, std::string_view start, std::string_view token,
                          text::TerminalCharset charset) {
  if (status == 0) {
    return "";
  }
  std::string shown = " The service answered with status " + std::to_string(status);
  if (start.empty()) {
    return shown + ", and nothing else.";
  }
  // The first bytes up to the bound, each occurrence of the token taken out whole (one that
  // runs past the bound included) and the last character whole.
  std::string text;
  size_t at = 0;
  while (at < start.size() && at < kAnswerExcerptBytes) {
    if (!token.empty() && start.compare(at, token.size(), token) == 0) {
      text += "(token)";
      at += token.size();
      continue;
    }
    text += start[at++];
  }
  while (at < start.size() && (static_cast<unsigned char>(start[at]) & 0xC0) == 0x80) {
    text += start[at++];
  }
  const bool cut = at < start.size();
  return shown + ": \"" + text::visible(text, text::TextKind::Name, charset) + (cut ? "..." : "") +
         "\".";
}

std::string listingAddress(ListKind kind, const std::string& token) {
  return kind == ListKind::Commands
             ? std::string(siteBase) + std::string(commandListPath) + "?token=" + token
             : std::string(apexBase) + std::string(panelButtonListPath) + "?token=" + token;
}

Listing formatListing(ListKind kind, text::ByteBlocks body,
                      std::optional<text::TerminalCharset> terminal) {
  ListingReader reader(kind, terminal);
  const bool parsed = json::parseJson(body, reader);
  return reader.finish(parsed);
}

void listCommands(const std::string& token, http::Fetcher& fetcher, platform::Output& out) {
  printListing(ListKind::Commands, token, fetcher, out);
}

void listPanelButtons(const std::string& token, http::Fetcher& fetcher, platform::Output& out) {
  printListing(ListKind::PanelButtons, token, fetcher, out);
}

}  // namespace qvn::api
