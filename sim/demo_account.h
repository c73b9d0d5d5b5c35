// The demo account the stand-in serves: computers (one the default), commands with trigger names
// and panels with buttons, read from a JSON file.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

namespace qvn::sim {

struct DemoCommand {
  std::string trigger;
  std::string computer;
  bool allowParams = false;
};

struct DemoPanel {
  std::string name;
  std::vector<std::string> buttons;
};

struct DemoAccount {
  std::string owner = "Dana Demo";  // the name the account's pages show in the upper right
  std::vector<std::string> computers;
  std::string defaultComputer;
  std::vector<DemoCommand> commands;
  std::vector<DemoPanel> panels;
};

// Thrown for an account file that cannot be used; the message names the file and the fault.
class AccountError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// `source` names the text in messages (the file's path).
DemoAccount parseAccount(const std::string& text, const std::string& source);
DemoAccount loadAccount(const std::string& path);
// The account that ships with the stand-in.
DemoAccount defaultAccount();

}  // namespace qvn::sim
