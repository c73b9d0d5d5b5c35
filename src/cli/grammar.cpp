/*
 * Turns a command line into stored option values and one outcome: the action, a page, the version
 * line or a usage error. runCommandLine drives it: it extends the program's table with the
 * built-in switches, lets parseArguments store values while it reads, and then decides on the
 * ParseResult. The parser stops at the first error, but names accepted before it still count for
 * findTwoForms, whose verdict comes first. A leading help word hands the remaining words to a
 * second, smaller parse with its own table. Targets may therefore already be written when an error
 * is returned.
 */
#include "cli/grammar.h"

#include <algorithm>
#include <array>

#include "cli/pages.h"
#include "core/fatal.h"
#include "text/ascii.h"
#include "text/hex.h"
#include "text/utf8.h"

namespace qvn::cli {

namespace {

bool startsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// The match is exact, so "tRUE" or "yes" gives nullopt, which the caller reports as an error
// rather than reading it as false.
std::optional<bool> parseBool(std::string_view value) {
  static constexpr std::array<std::string_view, 6> kTrue = {"1", "t", "T", "TRUE", "true", "True"};
  static constexpr std::array<std::string_view, 6> kFalse = {"0",     "f",     "F",
                                                             "FALSE", "false", "False"};
  if (std::find(kTrue.begin(), kTrue.end(), value) != kTrue.end()) {
    return true;
  }
  if (std::find(kFalse.begin(), kFalse.end(), value) != kFalse.end()) {
    return false;
  }
  return std::nullopt;
}

bool printable(char32_t c) {
  if (c < 0x80) {
    return !text::isControl(static_cast<unsigned char>(c));
  }
  // The C1 controls, the soft hyphen, the line and paragraph separators, the byte-order mark and
  // the non-characters do not print; everything else is shown as it is.
  return !(c < 0xA0 || c == 0xAD || c == 0x2028 || c == 0x2029 || c == 0xFEFF ||
           (c & 0xFFFE) == 0xFFFE);
}

void appendEscape(std::string& out, std::string_view prefix, unsigned value, int digits) {
  out += prefix;
  text::appendHex(out, value, digits);
}

// The help command's own table: just the help switch.
std::vector<OptionSpec> helpCommandTable() {
  return {OptionSpec{"help, h", OptionKind::Switch, "show help", nullptr, nullptr}};
}

// Strips up to three dashes, so "---help" counts as the help switch here although parseArguments
// later rejects it as bad syntax. An attached value is cut off first: "-h=0" still names the
// switch.
bool namesHelpSwitch(std::string_view arg) {
  if (!startsWith(arg, "-") || arg == "-") {
    return false;
  }
  std::string_view name = arg;
  if (startsWith(name, "--")) {
    name.remove_prefix(2);
  }
  if (startsWith(name, "-")) {
    name.remove_prefix(1);
  }
  name = name.substr(0, name.find('='));
  return name == "help" || name == "h";
}

// The built-in `help` command, given the words after the command word.
std::optional<std::string> runHelpCommand(const AppDefinition& app,
                                          const std::vector<OptionSpec>& table,
                                          const std::vector<std::string>& words,
                                          std::string_view invocation, const PageWriter& writer) {
  std::vector<OptionSpec> helpTable = helpCommandTable();
  std::vector<bool> helpSwitch(1, false);
  // Without the reordering, `help x -h` would stop parsing at "x" and end as an unknown topic;
  // reordered to "-h x", it shows the help command's page.
  ParseResult parsed = parseArguments(reorderHelpArguments(words), helpTable, helpSwitch);
  // As in runCommandLine, a conflict such as `-h --help` wins over a parse error that came after
  // it.
  std::optional<std::string> error = findTwoForms(helpTable, parsed.givenNames);
  if (!error) {
    error = parsed.error;
  }
  if (error) {
    writer.out.write("Incorrect Usage: " + *error + "\n\n");
    printHelpCommandPage(writer, invocation);
    return error;
  }
  // The switch is tested before the topic, so `help -h x` never looks at "x".
  if (helpSwitch[0]) {
    printHelpCommandPage(writer, invocation);
    return std::nullopt;
  }
  if (!parsed.positional.empty()) {
    const std::string& topic = parsed.positional.front();
    if (topic == kHelpCommandName || topic == kHelpCommandAlias) {
      printHelpCommandPage(writer, invocation);
    } else if (topic.empty()) {
      printOverviewPage(writer, app, table, invocation);
    } else {
      throw core::Fatal("No help topic for '" + topic + "'", core::kExitUnknownTopic);
    }
    return std::nullopt;
  }
  printHelpPage(writer, app, table, invocation);
  return std::nullopt;
}

}  // namespace

// Yields at least one name, even for an empty list. For "trigger, t" the comma at index 7 ends
// "trigger", and the remaining " t" is trimmed to "t". A piece made of spaces becomes an empty
// name, since both erase calls cope with a failed search.
std::vector<std::string> splitNames(const std::string& names) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t comma = names.find(',', start);
    std::string name = names.substr(start, comma == std::string::npos ? comma : comma - start);
    name.erase(0, name.find_first_not_of(' '));
    name.erase(name.find_last_not_of(' ') + 1);
    out.push_back(name);
    if (comma == std::string::npos) {
      return out;
    }
    start = comma + 1;
  }
}

std::string quoteText(std::string_view text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size();) {
    char32_t c = 0;
    size_t length = text::decodeUtf8(text, i, c);
    // A length of 0 means no character could be decoded at this byte. The byte is escaped by
    // itself, as "\xff" for 0xFF, and the scan moves on by one so that it always advances.
    if (length == 0) {
      appendEscape(out, "\\x", static_cast<unsigned char>(text[i]), 2);
      ++i;
      continue;
    }
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (printable(c)) {
      // Copies the original bytes instead of encoding the character again.
      out.append(text.substr(i, length));
    } else {
      switch (c) {
        case '\a':
          out += "\\a";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\v':
          out += "\\v";
          break;
        default:
          if (c < 0x80) {
            appendEscape(out, "\\x", static_cast<unsigned>(c), 2);
          } else if (c < 0x10000) {
            appendEscape(out, "\\u", static_cast<unsigned>(c), 4);
          } else {
            appendEscape(out, "\\U", static_cast<unsigned>(c), 8);
          }
      }
    }
    i += length;
  }
  return out + "\"";
}

namespace {

// Sets the value of entry `entry` of `table`, named `name` on the command line, from the text
// attached with "=" or else from the next argument (which `i` then steps over). Returns the error
// of a value that cannot be had.
std::optional<std::string> setOption(const std::vector<OptionSpec>& table, size_t entry,
                                     const std::string& name,
                                     const std::optional<std::string>& attached,
                                     const std::vector<std::string>& args, size_t& i,
                                     std::vector<bool>& switchValues) {
  const OptionSpec& option = table[entry];
  // A switch never consumes the next argument; a value other than true has to be attached with
  // "=".
  if (option.kind == OptionKind::Switch) {
    bool value = true;
    if (attached) {
      std::optional<bool> parsed = parseBool(*attached);
      if (!parsed) {
        return "invalid boolean value " + quoteText(*attached) + " for -" + name + ": parse error";
      }
      value = *parsed;
    }
    if (option.flag != nullptr) {
      *option.flag = value;
    } else {
      // `at` throws if the caller's vector has no slot for this entry, so a switch without a
      // target needs `switchValues` to reach its index.
      switchValues.at(entry) = value;
    }
    return std::nullopt;
  }
  std::string value;
  // An attached empty text is still a value: `-t=` stores "" and does not fall through to the next
  // argument.
  if (attached) {
    value = *attached;
  } else if (i + 1 < args.size()) {
    // Takes the next argument unseen, even "--" or one that looks like an option. Stepping `i`
    // keeps the parser from reading it again.
    value = args[++i];
  } else {
    return "flag needs an argument: -" + name;
  }
  if (option.text != nullptr) {
    *option.text = value;
  }
  return std::nullopt;
}

}  // namespace

// On an error the result has no positional words, while values stored by earlier options stay in
// their targets.
ParseResult parseArguments(const std::vector<std::string>& args,
                           const std::vector<OptionSpec>& table, std::vector<bool>& switchValues) {
  ParseResult result;
  std::vector<std::vector<std::string>> names;
  names.reserve(table.size());
  for (const OptionSpec& option : table) {
    names.push_back(splitNames(option.names));
  }

  // Declared outside the loop because setOption also moves it, and because the positional words
  // start wherever it stops.
  size_t i = 0;
  for (; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--") {
      // Steps over the "--" so that it does not become a positional word.
      ++i;
      break;
    }
    if (!startsWith(arg, "-") || arg == "-") {
      break;
    }
    std::string_view rest = arg;
    rest.remove_prefix(startsWith(arg, "--") ? 2 : 1);
    // Refuses a third dash and a missing name, as in "---x", "--=" or "-=v".
    if (startsWith(rest, "-") || startsWith(rest, "=")) {
      result.error = "bad flag syntax: " + arg;
      return result;
    }
    // Splits at the first "=", so `-p=a=b` gives name "p" and value "a=b".
    size_t equals = rest.find('=');
    std::string name(rest.substr(0, equals));
    std::optional<std::string> attached;
    if (equals != std::string_view::npos) {
      attached = std::string(rest.substr(equals + 1));
    }

    // The first entry that has the name wins, so the program's options come before the built-in
    // switches that runCommandLine appends.
    size_t entry = 0;
    while (entry < table.size() &&
           std::find(names[entry].begin(), names[entry].end(), name) == names[entry].end()) {
      ++entry;
    }
    if (entry == table.size()) {
      result.error = "flag provided but not defined: -" + name;
      return result;
    }

    if (std::optional<std::string> error =
            setOption(table, entry, name, attached, args, i, switchValues)) {
      result.error = std::move(error);
      return result;
    }
    // Reached only after the value was accepted; a failing option therefore cannot take part in a
    // two-forms conflict.
    result.givenNames.push_back(name);
  }
  result.positional.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  return result;
}

// Walks each entry's names in table order and remembers the first one given. With "trigger, t" the
// message ends in "t trigger", whichever was typed first. Giving the same name twice is no
// conflict, because each listed name is looked up once.
std::optional<std::string> findTwoForms(const std::vector<OptionSpec>& table,
                                        const std::vector<std::string>& givenNames) {
  auto given = [&](const std::string& name) {
    return std::find(givenNames.begin(), givenNames.end(), name) != givenNames.end();
  };
  for (const OptionSpec& option : table) {
    std::vector<std::string> names = splitNames(option.names);
    const std::string* noted = nullptr;
    for (const std::string& name : names) {
      if (!given(name)) {
        continue;
      }
      if (noted == nullptr) {
        noted = &name;
      } else {
        return "Cannot use two forms of the same flag: " + name + " " + *noted;
      }
    }
  }
  return std::nullopt;
}

std::vector<std::string> reorderHelpArguments(const std::vector<std::string>& args) {
  std::vector<std::string> front;
  std::vector<std::string> back;
  // Set while a help switch still waits for its word. Other options do not clear it, so `-h -x y`
  // becomes `-h y -x`.
  bool mark = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--") {
      back.insert(back.end(), args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
      break;
    }
    if (mark && !startsWith(arg, "-")) {
      front.push_back(arg);
      mark = false;
    } else if (namesHelpSwitch(arg)) {
      front.push_back(arg);
      // A switch with an attached value claims no word: `--help=1 x` keeps its order.
      mark = arg.find('=') == std::string::npos;
    } else {
      back.push_back(arg);
    }
  }
  front.insert(front.end(), back.begin(), back.end());
  return front;
}

std::optional<std::string> runCommandLine(const AppDefinition& app,
                                          const std::vector<std::string>& args,
                                          platform::Output& out, bool templateErrorDebug) {
  std::vector<OptionSpec> table = app.options;
  // Each index is taken just before its entry is appended, and `switches` is sized after both,
  // because the built-in entries have no target and report through that vector.
  const size_t helpEntry = table.size();
  table.push_back(OptionSpec{"help, h", OptionKind::Switch, "show help", nullptr, nullptr});
  const size_t versionEntry = table.size();
  table.push_back(
      OptionSpec{"version, v", OptionKind::Switch, "print the version", nullptr, nullptr});

  const std::string invocation = args.empty() ? app.name : invocationName(args.front());
  const PageWriter writer{out, templateErrorDebug};
  std::vector<bool> switches(table.size(), false);
  // With no arguments at all there is no program path to skip, and stepping past begin() would be
  // invalid.
  std::vector<std::string> rest(args.empty() ? args.begin() : args.begin() + 1, args.end());
  ParseResult parsed = parseArguments(rest, table, switches);

  // Comes before the parse error: `-t a --trigger b -x` reports the two forms, not the undefined
  // -x.
  if (std::optional<std::string> conflict = findTwoForms(table, parsed.givenNames)) {
    out.write(*conflict + "\n");
    printHelpPage(writer, app, table, invocation);
    return conflict;
  }
  if (parsed.error) {
    out.write("Incorrect Usage. " + *parsed.error + "\n\n");
    printHelpPage(writer, app, table, invocation);
    return parsed.error;
  }
  // Help is tested before the version, so `-h -v` prints the help page.
  if (switches[helpEntry]) {
    printHelpPage(writer, app, table, invocation);
    return std::nullopt;
  }
  if (switches[versionEntry]) {
    printVersionLine(writer, app);
    return std::nullopt;
  }
  if (!parsed.positional.empty() && (parsed.positional.front() == kHelpCommandName ||
                                     parsed.positional.front() == kHelpCommandAlias)) {
    std::vector<std::string> words(parsed.positional.begin() + 1, parsed.positional.end());
    return runHelpCommand(app, table, words, invocation, writer);
  }
  // Positional words other than a leading help command do not stop the action. `action` must be
  // set, since calling an empty std::function throws.
  app.action();
  return std::nullopt;
}

}  // namespace qvn::cli
