// Where actions write what the user sees. The real program ties it to standard output; tests tie
// it to a string. Write failures (a closed pipe, a full disk) never end the run: the sink just
// remembers that it failed, and callers that must report a failure ask for it.
#pragma once

#include <string>
#include <string_view>

#include "text/byte_blocks.h"
#include "text/terminal_text.h"

namespace qvn::platform {

class Output {
 public:
  virtual ~Output() = default;
  // Appends `text`. Returns false once any write has failed; later text is dropped.
  virtual bool write(std::string_view text) = 0;
  // Pushes out whatever is held back. Returns false once any write has failed.
  virtual bool flush() = 0;
  // The system's description of the first failed write, empty while none has failed.
  virtual std::string failure() const = 0;
  // Whether a person's terminal (a console on Windows) shows what is written, rather than a
  // pipe or a file: the service's texts are then shown with their control characters visible.
  virtual bool isTerminal() const { return false; }
  // How that terminal reads bytes; meaningful only when isTerminal().
  virtual text::TerminalCharset terminalCharset() const { return text::TerminalCharset::Utf8; }
};

// Collects everything written, for tests.
class StringOutput : public Output {
 public:
  std::string text;
  bool terminal = false;                                        // what isTerminal() answers
  text::TerminalCharset charset = text::TerminalCharset::Utf8;  // what terminalCharset() answers

  bool write(std::string_view chunk) override {
    text.append(chunk);
    return true;
  }
  bool flush() override { return true; }
  std::string failure() const override { return ""; }
  bool isTerminal() const override { return terminal; }
  text::TerminalCharset terminalCharset() const override { return charset; }
};

// Standard output, written at once on every call, so a person waiting at the console sees text
// without a line end too. Callers that print many lines gather them into large chunks themselves.
class StdoutOutput : public Output {
 public:
  StdoutOutput();
  bool write(std::string_view text) override;
  bool flush() override { return failure_.empty(); }
  std::string failure() const override { return failure_; }
  bool isTerminal() const override { return terminal_; }
  text::TerminalCharset terminalCharset() const override { return charset_; }

 private:
  std::string failure_;
  bool terminal_;
  text::TerminalCharset charset_;
};

// Writes the blocks in order, each write made of whole UTF-8 characters where the bytes are
// UTF-8; stops at the first failed write, as Output drops the rest anyway.
void writeBlocks(Output& out, const text::ByteBlocks& bytes);

// Writes through to `out` with the control characters of an answer shown. Each write must hold
// whole UTF-8 characters (writeBlocks cuts them so); a carriage return that ends a write waits
// for the next one, to see whether a line feed follows. finish() writes what is held.
class VisibleAnswerOutput : public Output {
 public:
  explicit VisibleAnswerOutput(Output& out) : out_(out) {}
  bool write(std::string_view text) override;
  bool flush() override { return out_.flush(); }
  std::string failure() const override { return out_.failure(); }
  bool finish();

 private:
  Output& out_;
  bool heldReturn_ = false;
  std::string shown_;
};

}  // namespace qvn::platform
