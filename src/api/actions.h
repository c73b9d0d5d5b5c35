// Running a command and pressing a panel button: one request each, the service's answer written
// to the output byte for byte. The program draws no conclusion from the answer.
#pragma once

#include <string>

#include "http/fetch.h"
#include "platform/output.h"

namespace qvn::api {

struct RunRequest {
  std::string trigger;
  std::string computer;  // empty: the account's default computer
  std::string params;
};

struct PressRequest {
  std::string panel;
  std::string button;
  std::string params;
};

// The complete addresses, with the token exactly as held and every option value escaped.
std::string runCommandAddress(const std::string& token, const RunRequest& request);
std::string pressButtonAddress(const std::string& token, const PressRequest& request);

// Precondition: trigger is not empty.
void runCommand(const std::string& token, const RunRequest& request, http::Fetcher& fetcher,
                platform::Output& out);
// Precondition: panel and button are not empty.
void pressButton(const std::string& token, const PressRequest& request, http::Fetcher& fetcher,
                 platform::Output& out);

}  // namespace qvn::api
