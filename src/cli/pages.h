// The pages the front end writes by itself. Each page is built as tab-separated source text and
// written through alignColumns, so the layout follows from the cells rather than padded literals.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "cli/grammar.h"
#include "platform/output.h"

namespace qvn::cli {

// The built-in help command.
inline constexpr std::string_view kHelpCommandName = "help";
inline constexpr std::string_view kHelpCommandAlias = "h";
inline constexpr std::string_view kHelpCommandUsage =
    "Shows a list of commands or help for one command";
inline constexpr std::string_view kHelpCommandArguments = "[command]";

// Where a page goes and whether a failed write is reported.
struct PageWriter {
  platform::Output& out;
  bool templateErrorDebug = false;
};

// The last element of the program path: the text after the last slash or backslash.
std::string invocationName(std::string_view programPath);

// "--trigger value, -t value", a tab, the usage text.
std::string optionLine(const OptionSpec& option);

// Page sources, before alignment.
std::string helpPageSource(const AppDefinition& app, const std::vector<OptionSpec>& table,
                           std::string_view invocation);
std::string helpCommandPageSource(std::string_view invocation);
std::string overviewPageSource(const AppDefinition& app, const std::vector<OptionSpec>& table,
                               std::string_view invocation);

void printHelpPage(const PageWriter& writer, const AppDefinition& app,
                   const std::vector<OptionSpec>& table, std::string_view invocation);
void printHelpCommandPage(const PageWriter& writer, std::string_view invocation);
void printOverviewPage(const PageWriter& writer, const AppDefinition& app,
                       const std::vector<OptionSpec>& table, std::string_view invocation);
void printVersionLine(const PageWriter& writer, const AppDefinition& app);

}  // namespace qvn::cli
