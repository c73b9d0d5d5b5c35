/*
 * Builds the help texts and writes them to the output. The source functions return text in which
 * tabs separate cells; the print functions pass it through alignColumns, which turns the tabs into
 * padding, and then to writePage. Option lines share one format across the pages that list the
 * table.
 */
#include "cli/pages.h"

#include "cli/columns.h"
#include "platform/platform.h"

namespace qvn::cli {

namespace {

// Blank text gives an empty string; the early return keeps npos out of the length computed below.
std::string trimmed(std::string_view text) {
  const char* blanks = " \t\n\r\v\f";
  size_t first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) {
    return "";
  }
  size_t last = text.find_last_not_of(blanks);
  return std::string(text.substr(first, last - first + 1));
}

// Writes the page; a failed write drops the rest of it and is reported only on request.
void writePage(const PageWriter& writer, std::string_view page) {
  // The write comes first in the condition, so it happens whether or not reporting is on.
  if (!writer.out.write(page) && writer.templateErrorDebug) {
    platform::writeStderr("CLI TEMPLATE ERROR: writing the page to standard output failed: " +
                          writer.out.failure() + "\n");
  }
}

}  // namespace

// Cuts after the last slash or backslash, so "/usr/bin/qvn" gives "qvn"; a path without either is
// returned whole.
std::string invocationName(std::string_view programPath) {
  size_t cut = programPath.find_last_of("/\\");
  return std::string(cut == std::string_view::npos ? programPath : programPath.substr(cut + 1));
}

// A text option named "trigger, t" becomes "--trigger value, -t value", a tab and the usage. The
// tab ends the column cell, which lets the usages line up.
std::string optionLine(const OptionSpec& option) {
  std::string line;
  for (const std::string& name : splitNames(option.names)) {
    if (!line.empty()) {
      line += ", ";
    }
    line += name.size() == 1 ? "-" : "--";
    line += name;
    if (option.kind == OptionKind::Text) {
      line += " value";
    }
  }
  return line + "\t" + trimmed(option.usage);
}

// Leading tabs make empty cells, each two spaces wide: one tab indents a heading by two, two tabs
// indent content by four. Option lines have a third cell, the names, padded to the widest of them.
// The lone tab at the end has no line feed after it and writes nothing.
std::string helpPageSource(const AppDefinition& app, const std::vector<OptionSpec>& table,
                           std::string_view invocation) {
  std::string source = "NAME:\n";
  source += "\t\t" + app.name + " - " + app.usage + "\n";
  source += "\tUSAGE:\n";
  source += "\t\t" + std::string(invocation) + " [options]\n";
  source += "\t\t\n";
  source += "\tOPTIONS:\n";
  for (const OptionSpec& option : table) {
    source += "\t\t" + optionLine(option) + "\n";
  }
  source += "\t\t\n";
  source += "\t";
  return source;
}

// Indents with literal spaces instead of tabs, as there is no column to line up.
std::string helpCommandPageSource(std::string_view invocation) {
  std::string page = std::string(invocation) + " " + std::string(kHelpCommandName);
  return "NAME:\n   " + page + " - " + std::string(kHelpCommandUsage) + "\n\nUSAGE:\n   " + page +
         " " + std::string(kHelpCommandArguments) + "\n";
}

// The command line and the option lines each hold one tab, and the lines without tabs between them
// keep them in separate blocks, so a long option name does not widen the command's column.
std::string overviewPageSource(const AppDefinition& app, const std::vector<OptionSpec>& table,
                               std::string_view invocation) {
  std::string name(invocation);
  std::string source = "NAME:\n";
  source += "   " + name + " - " + app.usage + "\n\n";
  source += "USAGE:\n";
  source += "   " + name + " command [command options] [arguments...]\n\n";
  source += "COMMANDS:\n";
  source += "   " + std::string(kHelpCommandName) + ", " + std::string(kHelpCommandAlias) + "\t" +
            std::string(kHelpCommandUsage) + "\n\n";
  source += "OPTIONS:\n";
  for (const OptionSpec& option : table) {
    source += "   " + optionLine(option) + "\n";
  }
  source += "   \n";
  return source;
}

void printHelpPage(const PageWriter& writer, const AppDefinition& app,
                   const std::vector<OptionSpec>& table, std::string_view invocation) {
  writePage(writer, alignColumns(helpPageSource(app, table, invocation)));
}

void printHelpCommandPage(const PageWriter& writer, std::string_view invocation) {
  writePage(writer, alignColumns(helpCommandPageSource(invocation)));
}

void printOverviewPage(const PageWriter& writer, const AppDefinition& app,
                       const std::vector<OptionSpec>& table, std::string_view invocation) {
  writePage(writer, alignColumns(overviewPageSource(app, table, invocation)));
}

// Goes straight to the output, without the aligner.
void printVersionLine(const PageWriter& writer, const AppDefinition& app) {
  writer.out.write(app.name + " version " + app.version + "\n");
}

}  // namespace qvn::cli
