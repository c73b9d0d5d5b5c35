/*
 * Binds the command line options to the fields of an Options object, then turns the filled fields
 * into one action. The definition holds pointers into that object, so the object must outlive it,
 * and the action must run after parsing has filled the fields. The action reads the token first
 * and passes it on to pairing, a listing, a button press or a command.
 */
#include "app/app.h"

#include "account/pairing.h"
#include "account/token_file.h"
#include "api/actions.h"
#include "api/listing.h"
#include "core/fatal.h"
#include "platform/platform.h"

namespace qvn {

cli::AppDefinition appDefinition(Options& options, std::function<void()> action) {
  using cli::OptionKind;
  using cli::OptionSpec;
  // Each option has one target: a Text option sets the string pointer and leaves the last one
  // null, a Switch does the reverse.
  return cli::AppDefinition{
      kAppName,
      kAppVersion,
      kAppUsage,
      {
          OptionSpec{"trigger, t", OptionKind::Text, "Trigger name of the command you want to run",
                     &options.trigger, nullptr},
          OptionSpec{"computer, c", OptionKind::Text,
                     "Name of the computer (leave blank for your default computer)",
                     &options.computer, nullptr},
          OptionSpec{"params, p", OptionKind::Text,
                     "Any parameters you want to add to the remote command", &options.params,
                     nullptr},
          OptionSpec{"panel, P", OptionKind::Text, "Name of the panel you want to use",
                     &options.panel, nullptr},
          OptionSpec{"button, b", OptionKind::Text, "Name of the panel button to \"press\"",
                     &options.button, nullptr},
          OptionSpec{"list, l", OptionKind::Switch, "List your commands", nullptr, &options.list},
          OptionSpec{"listpanels, L", OptionKind::Switch, "List your panels", nullptr,
                     &options.listpanels},
          OptionSpec{"pair", OptionKind::Switch, "Login using a pair code", nullptr, &options.pair},
      },
      std::move(action)};
}

// The order of the branches is the precedence. Pairing comes before the check for an empty token
// because it is the way to get one. With --list and --trigger x together, only the listing runs.
void runAction(const Options& options, Runtime& runtime) {
  // Without a home directory the token file's path would start at the root of the file system
  // (or of the drive), a folder other users may write and read.
  if (runtime.homeDir.empty()) {
    throw core::Fatal("qvn cannot find your home directory, where the token file lives: " +
                          platform::noHomeDirCause() + ".",
                      core::kExitFailure);
  }
  const account::TokenPaths paths = account::tokenPaths(runtime.homeDir, runtime.separator);
  const std::string token = account::readToken(paths, runtime.out);
  platform::Output& out = runtime.out;

  if (options.pair) {
    account::PairingContext pairing{runtime.fetcher, out, runtime.waitEnv, paths};
    account::runPairing(token, pairing);
  } else if (token.empty()) {
    out.write("\nNo token found.  Install the Quorvane agent, or use --pair to get a token.\n");
  } else if (options.list) {
    api::listCommands(token, runtime.fetcher, out);
  } else if (options.listpanels) {
    api::listPanelButtons(token, runtime.fetcher, out);
  } else if (!options.panel.empty()) {
    // A panel without a button stops here with a message; it does not fall through to a trigger
    // given beside it.
    if (options.button.empty()) {
      out.write("No button specified.  Use --help or -h for help.\n");
    } else {
      api::pressButton(token, {options.panel, options.button, options.params}, runtime.fetcher,
                       out);
    }
  } else if (options.trigger.empty()) {
    out.write("No trigger specified.  Use --help or -h for help.\n");
  } else {
    // Only the trigger is required; an empty computer or params is passed on as it is.
    api::runCommand(token, {options.trigger, options.computer, options.params}, runtime.fetcher,
                    out);
  }
}

std::string logLine(const std::string& timeStamp, const std::string& error) {
  std::string line = timeStamp + " " + error;
  // An error that already ends with a line feed gets no second one, so no empty line follows it.
  if (line.empty() || line.back() != '\n') {
    line += '\n';
  }
  return line;
}

}  // namespace qvn
