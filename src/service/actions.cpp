#include "service/actions.h"

#include "service/address.h"
#include "service/query.h"
#include "service/settings.h"
#include "service/terminal_text.h"

namespace qvn::service {

std::string runCommandAddress(const std::string& token, const RunRequest& request) {
  std::string urlparams;
  appendQueryPair(urlparams, "trigger", request.trigger);
  if (!request.computer.empty()) {
    appendQueryPair(urlparams, "computer", request.computer);
  }
  if (!request.params.empty()) {
    appendQueryPair(urlparams, "params", request.params);
  }
  return std::string(siteBase) + "/api/run/triggersave?token=" + token + urlparams;
}

std::string pressButtonAddress(const std::string& token, const PressRequest& request) {
  std::string urlparams;
  appendQueryPair(urlparams, "button", request.button);
  appendQueryPair(urlparams, "panel", request.panel);
  if (!request.params.empty()) {
    appendQueryPair(urlparams, "params", request.params);
  }
  return std::string(siteBase) + "/api/panel/trigger?token=" + token + urlparams;
}

bool tokenCanBeSent(std::string_view token) {
  return !firstUnsendableByte(runCommandAddress(std::string(token), RunRequest{}));
}

namespace {

// The answer as it came; on a terminal with its control characters shown.
void writeAnswer(platform::Output& out, const ByteBlocks& answer) {
  if (!out.isTerminal()) {
    writeBlocks(out, answer);
    return;
  }
  VisibleAnswerOutput shown(out);
  writeBlocks(shown, answer);
  shown.finish();
}

}  // namespace

void runCommand(const std::string& token, const RunRequest& request, Fetcher& fetcher,
                platform::Output& out) {
  writeAnswer(out, fetcher.fetchBody(runCommandAddress(token, request)));
}

void pressButton(const std::string& token, const PressRequest& request, Fetcher& fetcher,
                 platform::Output& out) {
  writeAnswer(out, fetcher.fetchBody(pressButtonAddress(token, request)));
}

}  // namespace qvn::service
