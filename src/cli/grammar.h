// The command-line front end: the grammar of options, the built-in help and version switches,
// the built-in `help` command, and the usage errors. It either fills the option targets and calls
// the action once, or answers by itself.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/output.h"

namespace qvn::cli {

enum class OptionKind { Text, Switch };

// One entry of the option table. `names` is the comma-separated list as written in the table
// ("trigger, t"); the first name is the long one. Exactly one of the targets is set for the
// program's options; the built-in switches have none.
struct OptionSpec {
  std::string names;
  OptionKind kind = OptionKind::Switch;
  std::string usage;
  std::string* text = nullptr;
  bool* flag = nullptr;
};

struct AppDefinition {
  std::string name;
  std::string version;
  std::string usage;
  std::vector<OptionSpec> options;
  std::function<void()> action;
};

// What one parse of an argument list produced, before any decision is taken on it.
struct ParseResult {
  std::optional<std::string> error;     // the parser's message, when parsing stopped on an error
  std::vector<std::string> givenNames;  // every name accepted, as typed, in order
  std::vector<std::string> positional;  // the words from the first non-option on
};

// Parses `args` (without the program path) against `table`, storing values into the targets as
// it goes. Switch entries without a target store into `switchValues[i]` for entry i.
ParseResult parseArguments(const std::vector<std::string>& args,
                           const std::vector<OptionSpec>& table, std::vector<bool>& switchValues);

// The two-forms check: the first entry, in table order, two of whose names were both given.
std::optional<std::string> findTwoForms(const std::vector<OptionSpec>& table,
                                        const std::vector<std::string>& givenNames);

// Reorders the help command's arguments so that a word following the help switch is taken as its
// topic rather than ending the options.
std::vector<std::string> reorderHelpArguments(const std::vector<std::string>& args);

// Runs the whole command line (`args[0]` is the program path). Pages and usage reports go to
// `out`. Returns nullopt after help, the version or the action, or the usage error's message. A
// help topic that names no command throws Fatal with exit status 3. When a page cannot be
// written and `templateErrorDebug` is set, one "CLI TEMPLATE ERROR: " line goes to standard error.
std::optional<std::string> runCommandLine(const AppDefinition& app,
                                          const std::vector<std::string>& args,
                                          platform::Output& out, bool templateErrorDebug);

// Go-style %q: the text in double quotes with backslash escapes for quotes, backslashes and
// characters that do not print.
std::string quoteText(std::string_view text);

// The names of an entry, trimmed of spaces.
std::vector<std::string> splitNames(const std::string& names);

}  // namespace qvn::cli
