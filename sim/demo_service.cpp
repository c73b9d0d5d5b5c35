#include "demo_service.h"

#include <openssl/rand.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace qvn::sim {

namespace {

using Json = nlohmann::json;

constexpr std::chrono::minutes kPairCodeLifetime{10};

std::string randomText(size_t length, const std::string& alphabet) {
  std::vector<unsigned char> bytes(length);
  if (RAND_bytes(bytes.data(), static_cast<int>(length)) != 1) {
    throw std::runtime_error("no random bytes");
  }
  std::string text;
  for (unsigned char b : bytes) {
    text += alphabet[b % alphabet.size()];
  }
  return text;
}

std::string decode(const std::string& text, bool plusIsSpace) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() &&
        std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else if (plusIsSpace && text[i] == '+') {
      out += ' ';
    } else {
      out += text[i];
    }
  }
  return out;
}

std::map<std::string, std::string> parsePairs(const std::string& text, bool plusIsSpace) {
  std::map<std::string, std::string> pairs;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('&', start);
    std::string pair =
        text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!pair.empty()) {
      size_t equals = pair.find('=');
      pairs[decode(pair.substr(0, equals), plusIsSpace)] =
          equals == std::string::npos ? "" : decode(pair.substr(equals + 1), plusIsSpace);
    }
    if (end == std::string::npos) {
      break;
    }
    start = end + 1;
  }
  return pairs;
}

std::string html(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

Response text(int status, const std::string& body) {
  return Response{status, {{"Content-Type", "text/plain; charset=utf-8"}}, body, true};
}

Response json(int status, const Json& body) {
  return Response{status, {{"Content-Type", "application/json"}}, body.dump(), true};
}

constexpr const char* kUnknownToken = "Unknown token. Pair again with qvn --pair.";

// Running and pressing answer in text; the listings in JSON, as everything else they send.
Response refusedToken() {
  return text(401, kUnknownToken);
}
Response refusedListing() {
  return json(401, {{"error", kUnknownToken}});
}

}  // namespace

std::map<std::string, std::string> parseQuery(const std::string& query) {
  return parsePairs(query, false);
}

DemoService::DemoService(Service& service, DemoAccount account, DemoOptions options)
    : service_(service), account_(std::move(account)), options_(std::move(options)) {
  Json commands = Json::array();
  for (size_t i = 0; i < account_.commands.size(); ++i) {
    const DemoCommand& command = account_.commands[i];
    commands.push_back({{"id", i + 1},
                        {"name", command.trigger},
                        {"allowParams", command.allowParams},
                        {"computer", {{"name", command.computer}}}});
  }
  commandList_ = json(200, {{"records", commands}});
  Json buttons = Json::array();
  for (const DemoPanel& panel : account_.panels) {
    for (const std::string& button : panel.buttons) {
      buttons.push_back({{"name", button}, {"panel", {{"name", panel.name}}}});
    }
  }
  buttonList_ = json(200, {{"records", buttons}});
  for (Response* list : {&commandList_, &buttonList_}) {
    list->gzipped = std::make_shared<const std::string>(gzip(list->body));
  }
  const std::string web = "www.quorvane.com";
  service_.route(web, "/pair", [this](const Request&) { return pair(); });
  service_.route(web, "/pair/lookup", [this](const Request& r) { return lookup(r); });
  service_.route(web, "/api/command/list", [this](const Request& r) { return listCommands(r); });
  service_.route("quorvane.com", "/api/panelbutton/list",
                 [this](const Request& r) { return listButtons(r); });
  service_.route(web, "/api/run/triggersave", [this](const Request& r) { return run(r); });
  service_.route(web, "/api/panel/trigger", [this](const Request& r) { return press(r); });
  service_.pages([this](const Request& r) { return page(r); });
}

DemoService::~DemoService() {
  service_.fallback(nullptr);
  service_.pages(nullptr);
}

bool DemoService::enterPairCode(const std::string& code) {
  std::string wanted = code;
  std::transform(wanted.begin(), wanted.end(), wanted.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  wanted.erase(std::remove(wanted.begin(), wanted.end(), ' '), wanted.end());
  bool entered = false;
  {
    std::lock_guard lock(mutex_);
    for (auto& [pairToken, pairing] : pairings_) {
      if (pairing.code == wanted && pairing.accessToken.empty() &&
          Clock::now() - pairing.issued < kPairCodeLifetime) {
        pairing.accessToken = randomText(32, "0123456789abcdef");
        accessTokens_.insert(pairing.accessToken);
        entered = true;
        break;
      }
    }
  }
  if (entered) {
    record("pair code " + wanted + " entered");
  }
  return entered;
}

std::vector<std::string> DemoService::issuedPairCodes() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> codes;
  for (const auto& [token, pairing] : pairings_) {
    codes.push_back(pairing.code);
  }
  return codes;
}

std::vector<std::string> DemoService::activity() const {
  std::lock_guard lock(mutex_);
  return activity_;
}

void DemoService::record(const std::string& line) {
  {
    std::lock_guard lock(mutex_);
    activity_.push_back(line);
  }
  if (options_.onActivity) {
    options_.onActivity(line);
  }
}

bool DemoService::knownToken(const Request& request) const {
  auto query = parseQuery(request.query());
  std::lock_guard lock(mutex_);
  auto token = query.find("token");
  return token != query.end() && accessTokens_.count(token->second) > 0;
}

Response DemoService::pair() {
  // Letters and digits that cannot be mistaken for one another.
  const std::string alphabet = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
  Pairing pairing{randomText(4, alphabet) + "-" + randomText(4, alphabet), Clock::now(), ""};
  const std::string pairToken = randomText(24, "0123456789abcdef");
  {
    std::lock_guard lock(mutex_);
    pairings_[pairToken] = pairing;
  }
  record("pair code " + pairing.code + " issued");
  return json(200, {{"pairCode", pairing.code}, {"pairToken", pairToken}});
}

Response DemoService::lookup(const Request& request) {
  const std::string pairToken = parseQuery(request.query())["token"];
  std::string code;
  bool enter = false;
  {
    std::lock_guard lock(mutex_);
    auto found = pairings_.find(pairToken);
    if (found == pairings_.end()) {
      return json(404, {{"status", "unknown pairing"}});
    }
    Pairing& pairing = found->second;
    if (!pairing.accessToken.empty()) {
      return json(200, {{"status", "paired"}, {"token", pairing.accessToken}});
    }
    if (Clock::now() - pairing.issued >= kPairCodeLifetime) {
      return json(200, {{"status", "expired"}});
    }
    enter = options_.autoPair && Clock::now() - pairing.issued >= *options_.autoPair;
    code = pairing.code;
  }
  if (enter && enterPairCode(code)) {
    return lookup(request);
  }
  return json(200, {{"status", "waiting"}});
}

Response DemoService::listCommands(const Request& request) {
  return knownToken(request) ? commandList_ : refusedListing();
}

Response DemoService::listButtons(const Request& request) {
  return knownToken(request) ? buttonList_ : refusedListing();
}

Response DemoService::run(const Request& request) {
  if (!knownToken(request)) {
    return refusedToken();
  }
  auto query = parseQuery(request.query());
  const std::string trigger = query["trigger"];
  const std::string computer =
      query.count("computer") ? query["computer"] : account_.defaultComputer;
  const std::string params = query["params"];
  if (std::find(account_.computers.begin(), account_.computers.end(), computer) ==
      account_.computers.end()) {
    return text(404, "Unknown computer: " + computer);
  }
  auto command = std::find_if(
      account_.commands.begin(), account_.commands.end(),
      [&](const DemoCommand& c) { return c.trigger == trigger && c.computer == computer; });
  if (command == account_.commands.end()) {
    return text(404, "Unknown trigger: " + trigger + " (not defined on " + computer + ")");
  }
  if (!params.empty() && !command->allowParams) {
    return text(400, "Command " + trigger + " takes no parameters");
  }
  std::string done = "Command " + trigger + " sent to " + computer;
  if (!params.empty()) {
    done += " with parameters: " + params;
  }
  record("ran: " + done);
  return text(200, done);
}

Response DemoService::press(const Request& request) {
  if (!knownToken(request)) {
    return refusedToken();
  }
  auto query = parseQuery(request.query());
  const std::string name = query["panel"];
  const std::string button = query["button"];
  auto panel = std::find_if(account_.panels.begin(), account_.panels.end(),
                            [&](const DemoPanel& p) { return p.name == name; });
  if (panel == account_.panels.end()) {
    return text(404, "Unknown panel: " + name);
  }
  if (std::find(panel->buttons.begin(), panel->buttons.end(), button) == panel->buttons.end()) {
    return text(404, "Unknown button: " + button + " (not on panel " + name + ")");
  }
  std::string done = "Button " + button + " pressed on panel " + name;
  if (!query["params"].empty()) {
    done += " with parameters: " + query["params"];
  }
  record("pressed: " + done);
  return text(200, done);
}

Response DemoService::page(const Request& request) {
  std::string notice;
  if (request.method == "POST" && request.path() == "/pair") {
    const std::string code = parsePairs(request.body, true)["code"];
    notice = enterPairCode(code) ? "Pair code " + code + " entered: the machine is paired."
                                 : "No waiting pairing has the code " + code + ".";
  } else if (request.method != "GET" || request.path() != "/") {
    return Response{404, {{"Content-Type", "text/plain"}}, "not found\n"};
  }
  std::string body =
      "<!doctype html><html><head><meta charset=\"utf-8\"><title>Quorvane stand-in</title>"
      "<style>body{font-family:sans-serif;max-width:48em;margin:2em auto}"
      "td,th{padding:.2em .8em;text-align:left}</style></head><body>"
      "<h1>Your Quorvane account (stand-in)</h1>";
  if (!notice.empty()) {
    body += "<p><strong>" + html(notice) + "</strong></p>";
  }
  body +=
      "<h2>Pair</h2><form method=\"post\" action=\"/pair\"><label>Pair code "
      "<input name=\"code\" autofocus></label> <button>Pair</button></form>";
  body += "<h2>Computers</h2><ul>";
  for (const std::string& computer : account_.computers) {
    body += "<li>" + html(computer) + (computer == account_.defaultComputer ? " (default)" : "") +
            "</li>";
  }
  body +=
      "</ul><h2>Commands</h2><table><tr><th>Trigger</th><th>Computer</th><th>Parameters</th></tr>";
  for (const DemoCommand& command : account_.commands) {
    body += "<tr><td>" + html(command.trigger) + "</td><td>" + html(command.computer) +
            "</td><td>" + (command.allowParams ? "yes" : "no") + "</td></tr>";
  }
  body += "</table><h2>Panels</h2><ul>";
  for (const DemoPanel& panel : account_.panels) {
    body += "<li>" + html(panel.name) + ":";
    for (const std::string& button : panel.buttons) {
      body += " [" + html(button) + "]";
    }
    body += "</li>";
  }
  body += "</ul><h2>Log</h2><ol>";
  for (const std::string& line : activity()) {
    body += "<li>" + html(line) + "</li>";
  }
  body += "</ol></body></html>";
  return Response{200, {{"Content-Type", "text/html; charset=utf-8"}}, body};
}

}  // namespace qvn::sim
