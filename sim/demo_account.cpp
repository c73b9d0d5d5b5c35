/*
 * Turns the JSON text of an account into a checked DemoAccount. loadAccount and defaultAccount
 * only supply the text; parseAccount checks the root and passes it to one reader per list, each
 * filling its part of the same account. The computers are read first because commands are checked
 * against them. A fault reported on the way throws AccountError at once, so no half-filled account
 * is returned.
 */
#include "demo_account.h"

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

namespace qvn::sim {

// A const at namespace scope is local to its source file unless declared extern, so the definition
// needs extern too, or a declaration like this one in view.
extern const char* const kDefaultAccountJson;

namespace {

using Json = nlohmann::json;

// Being noreturn, it lets callers go on after a check as if it had passed: require, for one, uses
// found only when the key exists.
[[noreturn]] void fault(const std::string& source, const std::string& what) {
  throw AccountError("the account file " + source + " cannot be used: " + what);
}

// Returns a reference into `object`, valid only while the parsed root lives. The type must match
// exactly, so a null is refused like any other wrong kind. `where` begins the message, as in:
// computer 2 has no "name". Callers check that the value is an object first, so that a wrong kind
// is not reported as a missing key.
const Json& require(const Json& object, const char* key, Json::value_t type,
                    const std::string& where, const std::string& source) {
  auto found = object.find(key);
  if (found == object.end()) {
    fault(source, where + " has no \"" + key + "\"");
  }
  if (found->type() != type) {
    fault(source, where + "'s \"" + key + "\" is not " +
                      (type == Json::value_t::string   ? "a string"
                       : type == Json::value_t::array  ? "an array"
                       : type == Json::value_t::object ? "an object"
                                                       : "of the right kind"));
  }
  return *found;
}

bool contains(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

void readComputers(const Json& root, const std::string& source, DemoAccount& account) {
  const Json& computers = require(root, "computers", Json::value_t::array, "the account", source);
  for (size_t i = 0; i < computers.size(); ++i) {
    const std::string where = "computer " + std::to_string(i);
    if (!computers[i].is_object()) {
      fault(source, where + " is not an object");
    }
    std::string name =
        require(computers[i], "name", Json::value_t::string, where, source).get<std::string>();
    // Names identify computers in commands and requests, so each must be unique. The comparison is
    // exact: Office and office are two names.
    if (name.empty() || contains(account.computers, name)) {
      fault(source, where + " has an empty or repeated name");
    }
    account.computers.push_back(name);
    if (computers[i].value("default", false)) {
      if (!account.defaultComputer.empty()) {
        fault(source, "more than one computer is the default");
      }
      account.defaultComputer = name;
    }
  }
  // DemoService::run falls back on the default when a request names no computer, so there must be
  // exactly one.
  if (account.defaultComputer.empty()) {
    fault(source, "no computer is the default (set \"default\": true on one)");
  }
}

void readCommands(const Json& root, const std::string& source, DemoAccount& account) {
  const Json& commands = require(root, "commands", Json::value_t::array, "the account", source);
  for (size_t i = 0; i < commands.size(); ++i) {
    const std::string where = "command " + std::to_string(i);
    if (!commands[i].is_object()) {
      fault(source, where + " is not an object");
    }
    DemoCommand command;
    command.trigger =
        require(commands[i], "trigger", Json::value_t::string, where, source).get<std::string>();
    command.computer =
        require(commands[i], "computer", Json::value_t::string, where, source).get<std::string>();
    // Needs account.computers complete, which is why readComputers runs before this.
    if (!contains(account.computers, command.computer)) {
      fault(source, where + " belongs to \"" + command.computer + "\", which is not a computer");
    }
    auto allow = commands[i].find("allowParams");
    if (allow != commands[i].end() && !allow->is_boolean()) {
      fault(source, where + "'s \"allowParams\" is not true or false");
    }
    // A missing allowParams means false; a null or a number has been refused above.
    command.allowParams = allow != commands[i].end() && allow->get<bool>();
    account.commands.push_back(command);
  }
}

// An empty list of buttons is accepted, and names are not compared with one another;
// DemoService::press takes the first panel that has the name.
void readPanels(const Json& root, const std::string& source, DemoAccount& account) {
  const Json& panels = require(root, "panels", Json::value_t::array, "the account", source);
  for (size_t i = 0; i < panels.size(); ++i) {
    const std::string where = "panel " + std::to_string(i);
    if (!panels[i].is_object()) {
      fault(source, where + " is not an object");
    }
    DemoPanel panel;
    panel.name =
        require(panels[i], "name", Json::value_t::string, where, source).get<std::string>();
    const Json& buttons = require(panels[i], "buttons", Json::value_t::array, where, source);
    for (const Json& button : buttons) {
      if (!button.is_string()) {
        fault(source, where + " has a button that is not a string");
      }
      panel.buttons.push_back(button.get<std::string>());
    }
    account.panels.push_back(panel);
  }
}

}  // namespace

DemoAccount parseAccount(const std::string& text, const std::string& source) {
  Json root;
  try {
    root = Json::parse(text);
  } catch (const Json::parse_error& e) {
    fault(source, std::string("it is not valid JSON (") + e.what() + ")");
  }
  if (!root.is_object()) {
    fault(source, "it is not a JSON object");
  }
  DemoAccount account;
  // The owner is optional and keeps the struct's default when missing, but one that is present
  // must be a string.
  if (root.contains("owner")) {
    account.owner =
        require(root, "owner", Json::value_t::string, "the account", source).get<std::string>();
  }
  readComputers(root, source, account);
  readCommands(root, source, account);
  readPanels(root, source, account);
  return account;
}

DemoAccount loadAccount(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    throw AccountError("the account file " + path + " cannot be read");
  }
  std::ostringstream text;
  // An empty file leaves the text empty, and parseAccount then reports it as invalid JSON.
  text << file.rdbuf();
  return parseAccount(text.str(), path);
}

DemoAccount defaultAccount() {
  return parseAccount(kDefaultAccountJson, "demo-account.json");
}

}  // namespace qvn::sim
