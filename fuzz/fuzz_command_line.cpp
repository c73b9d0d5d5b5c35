// The command line: an argument vector cut from the input at NUL bytes. Every run must end in
// one of the front end's outcomes: the action, help or version output, a usage error followed by
// a page, or an unknown help topic (status 3). Never a crash, a hang or another exception.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/app.h"
#include "cli/grammar.h"
#include "core/fatal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> args = {"qvn"};
  std::string current;
  for (size_t i = 0; i < size && args.size() < 32; ++i) {
    if (data[i] == 0) {
      args.push_back(current);
      current.clear();
    } else {
      current += static_cast<char>(data[i]);
    }
  }
  args.push_back(current);

  qvn::Options options;
  bool ran = false;
  qvn::cli::AppDefinition app = qvn::appDefinition(options, [&] { ran = true; });
  qvn::platform::StringOutput out;
  try {
    std::optional<std::string> error = qvn::cli::runCommandLine(app, args, out, false);
    if (error) {
      // A usage error is always reported with a page after it, and never runs the action.
      if (ran || error->empty() || out.text.size() <= error->size() ||
          !(out.text.ends_with("    \n") || out.text.ends_with(" help [command]\n"))) {
        std::abort();
      }
    } else if (ran && !out.text.empty()) {
      std::abort();  // the action's own output goes elsewhere; the front end wrote nothing
    } else if (!ran && out.text.empty()) {
      std::abort();  // help or version always writes something
    }
  } catch (const qvn::core::Fatal& fatal) {
    if (fatal.status() != qvn::core::kExitUnknownTopic || ran || !out.text.empty()) {
      std::abort();
    }
  }
  return 0;
}
