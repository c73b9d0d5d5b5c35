#include "platform/output.h"

#include "platform/platform.h"
#include "text/terminal_text.h"
#include "text/utf8.h"

namespace qvn::platform {

StdoutOutput::StdoutOutput()
    : terminal_(stdoutIsTerminal()),
      charset_(terminal_ && !localeIsUtf8() ? text::TerminalCharset::EightBit
                                            : text::TerminalCharset::Utf8) {}

bool StdoutOutput::write(std::string_view text) {
  if (!failure_.empty()) {
    return false;
  }
  failure_ = writeStdout(text);
  return failure_.empty();
}

namespace {

bool isContinuation(char c) {
  return text::isUtf8Continuation(static_cast<unsigned char>(c));
}

// How many bytes the UTF-8 character that `lead` starts has; 1 for a byte that starts none.
size_t sequenceLength(char lead) {
  const text::Utf8Lead rule = text::utf8Lead(static_cast<unsigned char>(lead));
  return rule.starts ? static_cast<size_t>(rule.more) + 1 : 1;
}

// The bytes at the end of `text` that start a UTF-8 character and do not finish it.
size_t cutCharacter(std::string_view text) {
  for (size_t back = 1; back <= 3 && back <= text.size(); ++back) {
    const char c = text[text.size() - back];
    if (!isContinuation(c)) {
      return sequenceLength(c) > back ? back : 0;
    }
  }
  return 0;
}

}  // namespace

// Blocks end wherever they filled up, often inside a character. A console converts each write on
// its own, so a character cut in two would show as two replacement marks: every write here holds
// whole characters, and a cut one is written once its last byte has come.
void writeBlocks(Output& out, const text::ByteBlocks& bytes) {
  std::string cut;  // the start of a character that the previous block ended inside
  for (const std::string& block : bytes.blocks) {
    std::string_view text = block;
    if (!cut.empty()) {
      const size_t missing = sequenceLength(cut[0]) - cut.size();
      size_t take = 0;
      while (take < missing && take < text.size() && isContinuation(text[take])) {
        ++take;
      }
      cut.append(text.substr(0, take));
      text.remove_prefix(take);
      if (take < missing && text.empty()) {
        continue;  // this block ended before the character did
      }
      if (!out.write(cut)) {
        return;
      }
      cut.clear();
    }
    const size_t keep = cutCharacter(text);
    if (text.size() > keep && !out.write(text.substr(0, text.size() - keep))) {
      return;
    }
    cut.assign(text.substr(text.size() - keep));
  }
  if (!cut.empty()) {
    out.write(cut);  // the body itself ends inside a character
  }
}

bool VisibleAnswerOutput::write(std::string_view text) {
  if (text.empty()) {
    return true;
  }
  shown_.clear();
  if (heldReturn_) {
    heldReturn_ = false;
    // A carriage return held back from the last piece: the line end CR LF, or shown as one alone.
    text::appendVisible(shown_, text.front() == '\n' ? "\r\n" : "\r", text::TextKind::Answer,
                        out_.terminalCharset());
    if (text.front() == '\n') {
      shown_.pop_back();  // the line feed is this piece's own
    }
  }
  if (text.back() == '\r') {
    heldReturn_ = true;
    text.remove_suffix(1);
  }
  text::appendVisible(shown_, text, text::TextKind::Answer, out_.terminalCharset());
  return shown_.empty() ? out_.failure().empty() : out_.write(shown_);
}

bool VisibleAnswerOutput::finish() {
  if (heldReturn_) {
    heldReturn_ = false;
    return out_.write(text::visible("\r", text::TextKind::Answer, out_.terminalCharset()));
  }
  return true;
}

}  // namespace qvn::platform
