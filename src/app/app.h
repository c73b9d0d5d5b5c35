// The application: its definition for the front end, the option values, and runAction, which
// reads the token once and picks exactly one thing to do.
#pragma once

#include <functional>
#include <string>

#include "account/wait.h"
#include "cli/grammar.h"
#include "core/version.h"
#include "http/fetch.h"
#include "platform/output.h"

namespace qvn {

inline constexpr const char* kAppName = "qvn";
inline constexpr const char* kAppVersion = core::kVersion;
inline constexpr const char* kAppUsage = "Run commands on computers in your Quorvane account";

// The parsed option values. Filled once by the grammar, only read afterwards.
struct Options {
  std::string trigger;
  std::string computer;
  std::string params;
  std::string panel;
  std::string button;
  bool list = false;
  bool listpanels = false;
  bool pair = false;
};

// The outside world an action reaches. main() ties it to the real process; tests to fakes.
struct Runtime {
  platform::Output& out;
  http::Fetcher& fetcher;
  account::WaitEnv& waitEnv;
  std::string homeDir;
  char separator = '/';
};

// The program's definition, with every option bound to its field of `options`.
cli::AppDefinition appDefinition(Options& options, std::function<void()> action);

// Reads the token and runs the first action whose condition holds. Expected outcomes are written
// to runtime.out; an unrecoverable failure throws Fatal.
void runAction(const Options& options, Runtime& runtime);

// The log line of a rejected command line: "YYYY/MM/DD HH:MM:SS <error>" and a line feed.
std::string logLine(const std::string& timeStamp, const std::string& error);

}  // namespace qvn
