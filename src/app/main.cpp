// The entry point: the only place that ends the process. Everything below reports an
// unrecoverable failure by throwing Fatal; here standard output is flushed, the message goes to
// standard error and its status becomes the exit status.
#include <exception>
#include <memory>
#include <new>

#include "account/token_file.h"
#include "api/token_guard.h"
#include "app/app.h"
#include "cli/grammar.h"
#include "core/fatal.h"
#include "platform/platform.h"

namespace {

void reportFailure(qvn::platform::Output& out, std::string message) {
  out.flush();
  if (message.empty() || message.back() != '\n') {
    message += '\n';
  }
  qvn::platform::writeStderr(message);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace qvn;
  platform::initProcess();
  const std::string homeDir = platform::userHomeDir();
  const std::vector<std::string> args = platform::arguments(argc, argv);

  platform::StdoutOutput out;
  std::unique_ptr<http::Fetcher> network =
      http::makeNetworkFetcher(http::fetchSettingsFromEnvironment());
  api::TokenGuard fetcher(*network, account::tokenPaths(homeDir, platform::separator()).tokenPath);
  account::SystemWaitEnv waitEnv;
  Runtime runtime{out, fetcher, waitEnv, homeDir, platform::separator()};
  Options options;
  const cli::AppDefinition app = appDefinition(options, [&] { runAction(options, runtime); });
  const std::optional<std::string> debug = platform::getEnv("CLI_TEMPLATE_ERROR_DEBUG");

  try {
    // Nothing is run with a name the user never typed.
    if (const std::optional<size_t> bad = platform::firstArgumentThatIsNotText()) {
      platform::writeStderr(
          logLine(platform::localTimeStamp(),
                  "argument " + std::to_string(*bad) +
                      " is not text: it holds half of a UTF-16 surrogate pair, which has no "
                      "UTF-8 form"));
      return core::kExitUsage;
    }
    std::optional<std::string> error =
        cli::runCommandLine(app, args, out, debug.has_value() && !debug->empty());
    out.flush();
    if (error) {
      platform::writeStderr(logLine(platform::localTimeStamp(), *error));
      return core::kExitUsage;
    }
    return core::kExitOk;
  } catch (const core::Fatal& fatal) {
    reportFailure(out, fatal.what());
    return fatal.status();
  } catch (const std::bad_alloc&) {
    reportFailure(out, "qvn ran out of memory.");
    return core::kExitFailure;
  } catch (const std::exception& e) {
    reportFailure(out, std::string("qvn failed: ") + e.what());
    return core::kExitFailure;
  }
}
