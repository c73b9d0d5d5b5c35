/*
 * Builds the address for a run or a press, fetches it and passes the answer's body to the output.
 * The two public calls follow the same path and differ only in the address; the one choice on the
 * way out is whether the output is a terminal.
 */
#include "api/actions.h"

#include "api/query.h"
#include "api/service.h"
#include "text/terminal_text.h"

namespace qvn::api {

std::string runCommandAddress(const std::string& token, const RunRequest& request) {
  std::string urlparams;
  appendQueryPair(urlparams, "trigger", request.trigger);
  if (!request.computer.empty()) {
    appendQueryPair(urlparams, "computer", request.computer);
  }
  if (!request.params.empty()) {
    appendQueryPair(urlparams, "params", request.params);
  }
  // No separator is added between the token and `urlparams`, so the pairs must bring their own
  // from appendQueryPair.
  return std::string(siteBase) + std::string(runCommandPath) + "?token=" + token + urlparams;
}

std::string pressButtonAddress(const std::string& token, const PressRequest& request) {
  std::string urlparams;
  appendQueryPair(urlparams, "button", request.button);
  appendQueryPair(urlparams, "panel", request.panel);
  if (!request.params.empty()) {
    appendQueryPair(urlparams, "params", request.params);
  }
  return std::string(siteBase) + std::string(pressButtonPath) + "?token=" + token + urlparams;
}

namespace {

// The answer as it came; on a terminal with its control characters shown.
void writeAnswer(platform::Output& out, const text::ByteBlocks& answer) {
  if (!out.isTerminal()) {
    platform::writeBlocks(out, answer);
    return;
  }
  platform::VisibleAnswerOutput shown(out);
  platform::writeBlocks(shown, answer);
  shown.finish();
}

}  // namespace

void runCommand(const std::string& token, const RunRequest& request, http::Fetcher& fetcher,
                platform::Output& out) {
  // The fetch finishes before writeAnswer starts, so an exception from it leaves no half-written
  // answer.
  writeAnswer(out, fetcher.fetchBody(runCommandAddress(token, request)));
}

void pressButton(const std::string& token, const PressRequest& request, http::Fetcher& fetcher,
                 platform::Output& out) {
  writeAnswer(out, fetcher.fetchBody(pressButtonAddress(token, request)));
}

}  // namespace qvn::api
