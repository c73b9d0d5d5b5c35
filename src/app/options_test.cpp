/*
 * Checks how a command line ends up as field values in Options or as an error text. Each case goes
 * through run, which puts a program path in front of the arguments, lets cli::runCommandLine parse
 * them into a fresh Options, and notes whether the action was called. The first test expects the
 * action to run and compares the fields; the second compares messages and expects a usage error to
 * keep the action from running. Cases share no state, so their order does not matter.
 */
#include "app/app.h"

#include <gtest/gtest.h>

#include "cli/grammar.h"

namespace qvn {
namespace {

struct Parsed {
  bool actionRan = false;
  Options options;
  std::optional<std::string> error;
};

// The option targets and the action refer to the local `parsed`, so it has to exist before the
// definition is built. Page text goes into a StringOutput that is dropped on return.
Parsed run(std::vector<std::string> args) {
  Parsed parsed;
  args.insert(args.begin(), "qvn");
  cli::AppDefinition app = appDefinition(parsed.options, [&] { parsed.actionRan = true; });
  platform::StringOutput out;
  parsed.error = cli::runCommandLine(app, args, out, false);
  return parsed;
}

struct ValueCase {
  std::vector<std::string> args;
  Options expected;
};

// Compares the eight option fields by hand: a field added to Options needs a term here and in
// show, or a wrong value in it would pass unnoticed.
bool operator==(const Options& a, const Options& b) {
  return a.trigger == b.trigger && a.computer == b.computer && a.params == b.params &&
         a.panel == b.panel && a.button == b.button && a.list == b.list &&
         a.listpanels == b.listpanels && a.pair == b.pair;
}

std::string show(const Options& o) {
  return "trigger=[" + o.trigger + "] computer=[" + o.computer + "] params=[" + o.params +
         "] panel=[" + o.panel + "] button=[" + o.button + "] list=" + std::to_string(o.list) +
         " listpanels=" + std::to_string(o.listpanels) + " pair=" + std::to_string(o.pair);
}

TEST(OptionTable, ValuesReachTheirFields) {
  Options trigger_b;
  trigger_b.trigger = "b";
  Options dashL;
  dashL.trigger = "-l";
  Options dashDash;
  dashDash.trigger = "--";
  Options ab;
  ab.params = "a=b";
  Options panelParams;
  panelParams.panel = "x";
  panelParams.params = "y";
  Options list;
  list.list = true;
  Options all;
  all.trigger = "t";
  all.computer = "c";
  all.params = "p";
  all.panel = "P";
  all.button = "b";
  all.list = true;
  all.listpanels = true;
  all.pair = true;
  Options blanks;
  blanks.trigger = "  ";

  // A text option takes whatever argument comes next, so `--trigger -l` stores "-l" and leaves
  // list false. A switch takes none: in `-l false` the word ends the options and list stays true.
  const ValueCase cases[] = {
      {{}, Options{}},
      {{"-t", "a", "-t", "b"}, trigger_b},
      {{"--trigger", "-l"}, dashL},
      {{"-t", "--"}, dashDash},
      {{"-t="}, Options{}},
      {{"-t", ""}, Options{}},
      {{"-t", "x", "-t="}, Options{}},
      {{"-p=a=b"}, ab},
      {{"-P", "x", "-p", "y"}, panelParams},
      {{"-l", "-l"}, list},
      {{"-l", "false"}, list},
      {{"-l=1"}, list},
      {{"-l=True", "-l=F", "-l=T"}, list},
      {{"x", "-l"}, Options{}},
      {{"-", "-l"}, Options{}},
      {{"--", "-l"}, Options{}},
      {{"-trigger=t", "--c", "c", "-params", "p", "--P=P", "-b", "b", "-list", "--L", "-pair"},
       all},
      {{"-t", "  "}, blanks},
  };
  for (const ValueCase& c : cases) {
    Parsed parsed = run(c.args);
    std::string label;
    for (const std::string& arg : c.args) {
      label += "[" + arg + "] ";
    }
    EXPECT_TRUE(parsed.actionRan) << label;
    // The streamed operands are evaluated only when the expectation fails, which is when the error
    // holds a value to dereference.
    EXPECT_FALSE(parsed.error) << label << *parsed.error;
    EXPECT_TRUE(parsed.options == c.expected) << label << "\n  got " << show(parsed.options);
  }
}

TEST(OptionTable, ErrorsAndWhatIsCountedForTwoForms) {
  // An empty `error` marks a command line that must succeed: `--pair -pair` repeats one name,
  // which is not two forms.
  struct {
    std::vector<std::string> args;
    std::string error;
  } const cases[] = {
      {{"-t"}, "flag needs an argument: -t"},
      {{"--trigger"}, "flag needs an argument: -trigger"},
      {{"-t", "a", "--trigger", "b"}, "Cannot use two forms of the same flag: t trigger"},
      {{"--trigger", "b", "-t", "a"}, "Cannot use two forms of the same flag: t trigger"},
      {{"-L", "--listpanels=false"}, "Cannot use two forms of the same flag: L listpanels"},
      // Only the first conflict in table order is reported.
      {{"-l", "--list", "-c", "x", "--computer", "y"},
       "Cannot use two forms of the same flag: c computer"},
      // The option that fails is not counted: -t is accepted, --trigger= is not a conflict
      // because the parse stops at -x before it.
      {{"-t", "a", "-x", "--trigger", "b"}, "flag provided but not defined: -x"},
      {{"-l", "--list=maybe"}, "invalid boolean value \"maybe\" for -list: parse error"},
      {{"-l=\"q\\\x01\n"}, "invalid boolean value \"\\\"q\\\\\\x01\\n\" for -l: parse error"},
      {{"--="}, "bad flag syntax: --="},
      {{"--pair", "-pair"}, ""},
  };
  for (const auto& c : cases) {
    Parsed parsed = run(c.args);
    if (c.error.empty()) {
      EXPECT_FALSE(parsed.error) << c.args.front();
      EXPECT_TRUE(parsed.actionRan);
      continue;
    }
    // ASSERT leaves the test here, so the dereference below never meets an empty optional.
    ASSERT_TRUE(parsed.error) << c.error;
    EXPECT_EQ(*parsed.error, c.error);
    EXPECT_FALSE(parsed.actionRan) << c.error;
  }
}

}  // namespace
}  // namespace qvn
