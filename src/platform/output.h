// Where actions write what the user sees. The real program ties it to standard output; tests tie
// it to a string. Write failures (a closed pipe, a full disk) never end the run: the sink just
// remembers that it failed, and callers that must report a failure ask for it.
#pragma once

#include <string>
#include <string_view>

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
};

// Collects everything written, for tests.
class StringOutput : public Output {
 public:
  std::string text;
  bool terminal = false;  // what isTerminal() answers

  bool write(std::string_view chunk) override {
    text.append(chunk);
    return true;
  }
  bool flush() override { return true; }
  std::string failure() const override { return ""; }
  bool isTerminal() const override { return terminal; }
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

 private:
  std::string failure_;
  bool terminal_;
};

}  // namespace qvn::platform
