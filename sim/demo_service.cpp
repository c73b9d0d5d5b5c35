/*
 * Plays the service's side of qvn for one account held in memory: it issues pair codes, lists
 * commands and buttons, and acknowledges runs and presses by logging them. The constructor
 * prepares both listings and registers the handlers. A pairing starts in pair(), stored under its
 * pair token; enterCode(), called for the pair page or by lookup(), gives it an access token,
 * which lookup() hands out and knownToken() then accepts. Pairings, tokens and the activity log
 * are shared under mutex_; the account does not change after construction and is read without it.
 */
#include "demo_service.h"

#include <openssl/rand.h>

#include <algorithm>
#include <ctime>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace qvn::sim {

namespace {

using Json = nlohmann::json;

// Each random byte picks a character by its remainder. The alphabets used here have 16 and 32
// characters, which divide 256 evenly, so all are equally likely; one of 10 would favour its first
// 6. A failing generator throws, so no code or token is ever made from unfilled bytes.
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

// Decodes in a single pass, so %2541 gives %41 and goes no further. A % without two hex digits
// after it is copied as it stands, which also means stoi sees only valid digits and cannot throw.
// plusIsSpace is for form bodies, where browsers send a space as +; in a query the + stays,
// because qvn's escapeQueryValue leaves it unescaped.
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

// Splits at & and at the first = before decoding, so an encoded %26 or %3D stays inside its name
// or value. A name without = gets an empty value, empty pairs are skipped and the last of repeated
// names wins: a=1&&b&a=2=3 gives a as 2=3 and b as empty.
std::map<std::string, std::string> parsePairs(const std::string& text, bool plusIsSpace) {
  std::map<std::string, std::string> pairs;
  size_t start = 0;
  // After a trailing & start equals the size; substr allows that and gives an empty pair, and the
  // loop ends at the break.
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

// Quotes are escaped too, because pairPage puts typed text inside a quoted attribute. Apply it
// once only: a second pass would escape the & of each entity.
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

// qvn prints an answer as it comes, adding no line end of its own: the stand-in's end with one,
// so the prompt after them starts on a line of its own.
Response text(int status, const std::string& body) {
  return Response{status, {{"Content-Type", "text/plain; charset=utf-8"}}, body + "\n", true};
}

// dump() throws on text that is not valid UTF-8. The strings passed here are constants, generated
// codes and tokens, or names the JSON parser has accepted; text from a request would need a check
// first.
Response json(int status, const Json& body) {
  return Response{status, {{"Content-Type", "application/json"}}, body.dump(), true};
}

// qvn --pair keeps a token it has, so the way back is to delete the file first.
constexpr const char* kUnknownToken =
    "Unknown token. Delete the token file (.QuorvaneData/token.tkn in your home directory), "
    "then run qvn --pair.";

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

// The handlers capture this, so the object must stay at its address for as long as the service can
// call them. The body reads account_ and not the parameter, which has been moved from.
DemoService::DemoService(Service& service, DemoAccount account, DemoOptions options)
    : service_(service), account_(std::move(account)), options_(std::move(options)) {
  // Starting from an array makes an account without commands send an empty list, where a default
  // Json would send null.
  Json commands = Json::array();
  for (size_t i = 0; i < account_.commands.size(); ++i) {
    const DemoCommand& command = account_.commands[i];
    // Ids count from 1 in the order of the account: the first command has id 1.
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
    // Compressed once, from the finished body, and to be made anew if a body is ever changed. The
    // handlers return copies of these responses, which share the compressed bytes through the
    // pointer.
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

namespace {

// A code as a person may type it: any case, with or without its hyphen, blanks around or inside.
std::string comparable(const std::string& code) {
  // Both the typed and the issued code pass through here: " abcd 2345" and "ABCD-2345" become
  // ABCD2345.
  std::string out;
  for (unsigned char c : code) {
    if (!std::isspace(c) && c != '-') {
      out += static_cast<char>(std::toupper(c));
    }
  }
  return out;
}

}  // namespace

// Returns the code in its issued form, or an empty one when the input is blank or matches no
// pairing. Finding the pairing and giving it a token happen under one lock, so when the same code
// is entered twice at once, one call gets Entered and the other Used. It takes mutex_ itself, so
// callers must not hold it.
DemoService::Entry DemoService::enterCode(const std::string& typed, EnteredBy by) {
  const std::string wanted = comparable(typed);
  if (wanted.empty()) {
    return {PairOutcome::Empty, ""};
  }
  PairOutcome outcome = PairOutcome::Wrong;
  std::string code;
  {
    std::lock_guard lock(mutex_);
    for (auto& [pairToken, pairing] : pairings_) {
      if (comparable(pairing.code) != wanted) {
        continue;
      }
      // Tested before the age, so a code entered in time reports Used however old it has become.
      if (!pairing.accessToken.empty()) {
        outcome = PairOutcome::Used;
      } else if (options_.now() - pairing.issued >= options_.pairCodeLifetime) {
        // A code exactly as old as the lifetime has expired. lookup makes the same comparison, so
        // both change their answer at the same age.
        outcome = PairOutcome::Expired;
      } else {
        // A filled accessToken is what marks a pairing as entered, for lookup and enteredCode as
        // well as here. accessTokens_ is what knownToken searches, so both must be set together.
        pairing.accessToken = randomText(32, "0123456789abcdef");
        accessTokens_.insert(pairing.accessToken);
        outcome = PairOutcome::Entered;
      }
      code = pairing.code;
      break;
    }
  }
  // Logged after the block above has released the lock, since record takes mutex_ too.
  if (outcome == PairOutcome::Entered) {
    // A code that nobody typed (--auto-pair) stays out of the log.
    record(by == EnteredBy::AutoPair ? "a pairing was completed by itself (--auto-pair)"
                                     : "pair code " + code + " entered");
  }
  return {outcome, code};
}

// Compares exactly, unlike enterCode, so it needs the code as issued, hyphen and capitals
// included.
bool DemoService::enteredCode(const std::string& code) const {
  std::lock_guard lock(mutex_);
  for (const auto& [pairToken, pairing] : pairings_) {
    if (pairing.code == code && !pairing.accessToken.empty()) {
      return true;
    }
  }
  return false;
}

std::vector<std::string> DemoService::issuedPairCodes() const {
  std::lock_guard lock(mutex_);
  return issuedCodes_;
}

std::vector<std::string> DemoService::activity() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> lines;
  for (const Event& event : activity_) {
    lines.push_back(event.line);
  }
  return lines;
}

namespace {

// Local time, not UTC. localtime_r fills this call's own struct, where localtime would share one
// between threads. The text and its NUL take 9 of the 16 bytes.
std::string timeOfDay() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[16];
  std::strftime(text, sizeof text, "%H:%M:%S", &local);
  return text;
}

}  // namespace

// Callers must have released mutex_. onActivity runs outside the lock, so it may call activity()
// or another locking method without blocking on itself. The text before the first colon carries
// meaning: activityPage looks there for refused, ran and pressed, and shows other lines as
// pairing.
void DemoService::record(const std::string& line) {
  const std::string time = timeOfDay();
  {
    std::lock_guard lock(mutex_);
    keepBounded(activity_, Event{time, line});
  }
  if (options_.onActivity) {
    options_.onActivity(time, line);
  }
}

// A missing token is refused, and so is an empty one, because only the 32-character tokens made in
// enterCode are put into accessTokens_. pairCodeLifetime limits codes, not these tokens, which
// stay valid as long as this object lives.
bool DemoService::knownToken(const Request& request) const {
  auto query = parseQuery(request.query());
  std::lock_guard lock(mutex_);
  auto token = query.find("token");
  return token != query.end() && accessTokens_.count(token->second) > 0;
}

Response DemoService::pair() {
  // Letters and digits that cannot be mistaken for one another.
  const std::string alphabet = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
  // One pairing has two handles: a short code for a person to type, such as ABCD-2345, and below
  // it a longer pair token, with which the client asks lookup. The last field, the access token,
  // starts empty, meaning not entered yet.
  Pairing pairing{randomText(4, alphabet) + "-" + randomText(4, alphabet), options_.now(), ""};
  const std::string pairToken = randomText(24, "0123456789abcdef");
  {
    std::lock_guard lock(mutex_);
    pairings_[pairToken] = pairing;
    issuedCodes_.push_back(pairing.code);
  }
  // Leaves the code out of the log; enterCode logs a code only once a person has entered it.
  record("a pair code was issued to qvn --pair");
  return json(200, {{"pairCode", pairing.code}, {"pairToken", pairToken}});
}

// Answers paired, expired or waiting, tested in that order, so a client that asks late still
// collects the token of a code entered in time. A missing pair token is looked up as an empty one
// and gets the 404, since stored ones have 24 characters.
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
    if (options_.now() - pairing.issued >= options_.pairCodeLifetime) {
      return json(200, {{"status", "expired"}});
    }
    // Only decided here and carried out after the block, because enterCode locks mutex_ itself. An
    // autoPair of zero completes the pairing at the first lookup; one as long as the code's
    // lifetime never does, since the test above has answered expired by then.
    enter = options_.autoPair && options_.now() - pairing.issued >= *options_.autoPair;
    code = pairing.code;
  }
  // After Entered the pairing has its token, so the repeated call stops at the paired answer and
  // goes no deeper. If a person entered the code in between, the outcome is Used: this answer says
  // waiting, and the next lookup brings the token.
  if (enter && enterCode(code, EnteredBy::AutoPair).outcome == PairOutcome::Entered) {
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

// The prefix is what activityPage recognises. Requests with an unknown token are answered by
// refusedToken or refusedListing instead and leave no line in the log.
Response DemoService::refuse(int status, const std::string& why) {
  record("refused: " + why);
  return text(status, why);
}

// Checks the token, the computer, the trigger and the parameters in that order, and the first
// failure decides the answer. Nothing is executed: a success is a log line and a sentence.
Response DemoService::run(const Request& request) {
  if (!knownToken(request)) {
    return refusedToken();
  }
  auto query = parseQuery(request.query());
  const std::string trigger = query["trigger"];
  // count comes first because [] would insert the name. Only a missing computer falls back on the
  // default; an empty one, as in computer=, is looked up as it stands and gets the 404, since
  // parseAccount admits no empty name.
  const std::string computer =
      query.count("computer") ? query["computer"] : account_.defaultComputer;
  const std::string params = query["params"];
  if (std::find(account_.computers.begin(), account_.computers.end(), computer) ==
      account_.computers.end()) {
    return refuse(404, "Unknown computer: " + computer);
  }
  // Trigger and computer must both match, so two computers may use the same trigger name with
  // different settings.
  auto command = std::find_if(
      account_.commands.begin(), account_.commands.end(),
      [&](const DemoCommand& c) { return c.trigger == trigger && c.computer == computer; });
  if (command == account_.commands.end()) {
    return refuse(404, "Unknown trigger: " + trigger + " (not defined on " + computer + ")");
  }
  // Empty parameters count as none, so params= is accepted even by a command that takes none.
  if (!params.empty() && !command->allowParams) {
    return refuse(400, "Command " + trigger + " takes no parameters");
  }
  std::string done = "Command " + trigger + " sent to " + computer;
  if (!params.empty()) {
    done += " with parameters: " + params;
  }
  record("ran: " + done);
  return text(200, done);
}

// Follows the order of run: token, panel, button. Buttons have no setting like allowParams, so
// parameters are always accepted and repeated in the answer.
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
    return refuse(404, "Unknown panel: " + name);
  }
  if (std::find(panel->buttons.begin(), panel->buttons.end(), button) == panel->buttons.end()) {
    return refuse(404, "Unknown button: " + button + " (not on panel " + name + ")");
  }
  std::string done = "Button " + button + " pressed on panel " + name;
  if (!query["params"].empty()) {
    done += " with parameters: " + query["params"];
  }
  record("pressed: " + done);
  return text(200, done);
}

namespace {

// The look of the account's pages: one small style sheet in each page, no script, no asset.
constexpr const char* kStyle =
    ":root{--ink:#1d2330;--muted:#5b6475;--line:#d9dee8;--brand:#2457c5;--bad:#b3261e;"
    "--badbg:#fdecea;--good:#1e6b3a;--goodbg:#e7f4ec}"
    "*{box-sizing:border-box}body{margin:0;font:16px/1.5 system-ui,-apple-system,'Segoe UI',"
    "Roboto,sans-serif;color:var(--ink);background:#f5f7fb}"
    "header{display:flex;flex-wrap:wrap;align-items:center;gap:.4em 1.5em;padding:.6em 1.5em;"
    "background:#fff;border-bottom:1px solid var(--line)}"
    "a{color:var(--brand);text-underline-offset:.15em}a:hover{text-decoration-thickness:2px}"
    "code{white-space:nowrap;font-family:ui-monospace,'SFMono-Regular',Menlo,Consolas,monospace;"
    "font-size:.92em;background:#eef2fb;padding:0 .3em;border-radius:.3em}"
    ".brand{font-weight:700;font-size:1.15em;color:var(--brand);text-decoration:none}"
    "nav a{color:var(--ink);text-decoration:none;margin-right:1em;padding:.2em 0}"
    "nav a[aria-current]{border-bottom:2px solid var(--brand);font-weight:600}"
    ".account{margin-left:auto;position:relative;min-width:0;max-width:100%}"
    ".account summary{cursor:pointer;list-style:none;padding:.35em .8em;border:1px solid "
    "var(--line);border-radius:999px;background:#fff;white-space:nowrap;overflow:hidden;"
    "text-overflow:ellipsis;max-width:16em}"
    ".account summary::-webkit-details-marker{display:none}"
    ".account summary::after{content:' \\25BE'}"
    ".account ul{position:absolute;right:0;margin:.3em 0 0;padding:.3em 0;list-style:none;"
    "background:#fff;border:1px solid var(--line);border-radius:.5em;min-width:11em;"
    "box-shadow:0 6px 18px rgba(0,0,0,.08);z-index:1}"
    ".account li a{display:block;padding:.45em 1em;color:var(--ink);text-decoration:none}"
    ".account li a:hover,.account li a:focus{background:#eef2fb}"
    "main{max-width:46em;margin:2em auto;padding:0 1.5em}"
    "h1{font-size:1.6em;margin:0 0 .6em}h2{font-size:1.15em;margin:1.4em 0 .4em}"
    "section>h2:first-child{margin-top:0}"
    "section{background:#fff;border:1px solid var(--line);border-radius:.6em;padding:1em 1.2em;"
    "margin-bottom:1em}"
    "table{border-collapse:collapse;width:100%}th,td{text-align:left;padding:.35em .6em;"
    "border-bottom:1px solid var(--line)}th{color:var(--muted);font-weight:600}"
    ".tag{font-size:.8em;color:var(--muted);border:1px solid var(--line);border-radius:999px;"
    "padding:0 .5em;margin-left:.4em}"
    "label{display:block;font-weight:600;margin-bottom:.3em}"
    "form{display:flex;flex-wrap:wrap;align-items:center;gap:.5em}"
    "form label,form .hint{flex-basis:100%}"
    "input{font:inherit;font-size:1.2em;letter-spacing:.08em;padding:.4em .6em;width:12em;"
    "max-width:100%;border:1px solid #9aa3b5;border-radius:.4em}"
    "input[aria-invalid=true]{border:2px solid var(--bad)}"
    "button,.button{display:inline-block;font:inherit;padding:.5em 1.2em;border:0;"
    "border-radius:.4em;background:var(--brand);color:#fff;cursor:pointer;text-decoration:none}"
    "button:hover,.button:hover{background:#1c469f}"
    ":focus-visible{outline:3px solid rgba(36,87,197,.45);outline-offset:2px;border-radius:.4em}"
    "[tabindex=\"-1\"]:focus{outline:none}"
    ".hint{color:var(--muted);margin:.4em 0 0}"
    ".notice{padding:.8em 1em;border-radius:.5em;margin-bottom:1em}"
    ".notice.error{background:var(--badbg);color:var(--bad);border:1px solid var(--bad)}"
    ".notice.done{background:var(--goodbg);color:var(--good);border:1px solid var(--good)}"
    "ol.log{padding-left:1.4em}ol.log li{margin:.3em 0}"
    "ol.log time{color:var(--muted);font-variant-numeric:tabular-nums}"
    ".outcome{font-size:.8em;border:1px solid;border-radius:999px;padding:0 .5em}"
    ".refused .outcome{color:var(--bad);background:var(--badbg)}"
    ".done .outcome{color:var(--good);background:var(--goodbg)}"
    "@media (max-width:32em){header{padding:.5em .8em}main{margin:1em auto;padding:0 .8em}"
    "section{padding:.8em}th,td{padding:.3em .4em}}";

// Escapes owner and title itself but inserts content as it is, so callers must pass names and
// typed text through html() first. The link whose path equals current is marked as the current
// page; an empty current, as on the error pages, marks none.
std::string pageHtml(const std::string& owner, const std::string& title, const std::string& current,
                     const std::string& content) {
  auto link = [&](const std::string& path, const std::string& label) {
    return "<a href=\"" + path + "\"" + (current == path ? " aria-current=\"page\"" : "") + ">" +
           label + "</a>";
  };
  return "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\">"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
         "<title>" +
         html(title) + " - Quorvane (stand-in)</title><style>" + kStyle +
         "</style></head><body><header><a class=\"brand\" href=\"/computers\">Quorvane</a>"
         "<nav aria-label=\"Account\">" +
         link("/computers", "Computers") + link("/panels", "Panels") +
         "</nav><details class=\"account\"><summary>" + html(owner) + "</summary><ul><li>" +
         link("/pair", "Pair") + "</li><li>" + link("/activity", "Activity") +
         "</li></ul></details></header><main>" + content + "</main></body></html>";
}

// `escaped` with each `command` in it set as code, so it never breaks across lines.
std::string withCode(std::string escaped, const std::string& command) {
  const std::string code = "<code>" + command + "</code>";
  // The search resumes behind the inserted text. Resuming at the match would find the same command
  // again inside its new tags and never end. Escaping must come before this step, or the tags
  // themselves would be escaped; "qvn --pair" has no character that html() changes, so it is still
  // found.
  for (size_t at = escaped.find(command); at != std::string::npos;
       at = escaped.find(command, at + code.size())) {
    escaped.replace(at, command.size(), code);
  }
  return escaped;
}

Response htmlPage(int status, std::string body) {
  return Response{status, {{"Content-Type", "text/html; charset=utf-8"}}, std::move(body)};
}

// A 303 makes the browser fetch the location with GET even after a POST, which postPairCode relies
// on. The location is used as given, so typed text must go through queryValue first.
Response seeOther(const std::string& location) {
  return Response{303, {{"Location", location}}, ""};
}

// For a query value: everything but letters, digits and "-" percent-encoded.
std::string queryValue(const std::string& text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // The unsigned type keeps isalnum defined and the index into kHex in range for bytes above 0x7F.
  // A space becomes %20 and a + becomes %2B, so parseQuery, which does not read + as a space,
  // gives back the same text.
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

}  // namespace

// The POST of the pair form is taken first, because the method check after it turns away
// everything but GET and HEAD. error and code come from the address and may hold anything:
// pairPage ignores an error it does not know, and pairDonePage checks the code.
Response DemoService::page(const Request& request) {
  const std::string path = request.path();
  if (request.method == "POST" && path == "/pair") {
    return postPairCode(request);
  }
  if (request.method != "GET" && request.method != "HEAD") {
    return htmlPage(405, pageHtml(account_.owner, "Not allowed", "", "<h1>Not allowed</h1>"));
  }
  auto query = parseQuery(request.query());
  if (path == "/") {
    return seeOther("/computers");
  }
  if (path == "/computers") {
    return computersPage();
  }
  if (path == "/panels") {
    return panelsPage();
  }
  if (path == "/activity") {
    return activityPage();
  }
  if (path == "/pair") {
    return pairPage(query["error"], query["code"]);
  }
  if (path == "/pair/done") {
    return pairDonePage(query["code"]);
  }
  return htmlPage(404, pageHtml(account_.owner, "Not found", "",
                                "<h1>Not found</h1><p>No page of the account is at this "
                                "address. <a href=\"/computers\">Your computers</a></p>"));
}

Response DemoService::postPairCode(const Request& request) {
  // Post/Redirect/Get: the answer has an address of its own, and a reload posts nothing.
  const std::string typed = parsePairs(request.body, true)["code"];
  const Entry entry = enterCode(typed, EnteredBy::Person);
  if (entry.outcome == PairOutcome::Entered) {
    // Sends the issued form on: abcd 2345 as typed becomes ABCD-2345, which is what enteredCode
    // compares with.
    return seeOther("/pair/done?code=" + queryValue(entry.code));
  }
  // These words are keys of the messages in pairPage and must change together with them; an
  // unknown word would show the form without a notice.
  const char* error = entry.outcome == PairOutcome::Expired ? "expired"
                      : entry.outcome == PairOutcome::Used  ? "used"
                      : entry.outcome == PairOutcome::Empty ? "empty"
                                                            : "wrong";
  // The typed text travels along so that the form can show it again for correction.
  return seeOther("/pair?error=" + std::string(error) + "&code=" + queryValue(typed));
}

Response DemoService::computersPage() const {
  const std::string& owner = account_.owner;
  const std::string path = "/computers";
  std::string content = "<h1>Computers</h1>";
  for (const std::string& computer : account_.computers) {
    content += "<section><h2>" + html(computer) +
               (computer == account_.defaultComputer ? "<span class=\"tag\">default</span>" : "") +
               "</h2><table><thead><tr><th scope=\"col\">Command (trigger)</th>"
               "<th scope=\"col\">Parameters</th></tr></thead><tbody>";
    // Goes through all commands for each computer, which keeps the account's order under every
    // heading. A computer without commands gets a table with no rows.
    for (const DemoCommand& command : account_.commands) {
      if (command.computer == computer) {
        content += "<tr><td>" + html(command.trigger) + "</td><td>" +
                   (command.allowParams ? "allowed" : "none") + "</td></tr>";
      }
    }
    content += "</tbody></table></section>";
  }
  return htmlPage(200, pageHtml(owner, "Computers", path, content));
}

Response DemoService::panelsPage() const {
  const std::string& owner = account_.owner;
  const std::string path = "/panels";
  std::string content = "<h1>Panels</h1>";
  for (const DemoPanel& panel : account_.panels) {
    content += "<section><h2>" + html(panel.name) + "</h2><ul>";
    for (const std::string& button : panel.buttons) {
      content += "<li>" + html(button) + "</li>";
    }
    content += "</ul></section>";
  }
  return htmlPage(200, pageHtml(owner, "Panels", path, content));
}

Response DemoService::activityPage() const {
  const std::string& owner = account_.owner;
  const std::string path = "/activity";
  std::vector<Event> events;
  {
    std::lock_guard lock(mutex_);
    // Copies the log newest first, so the page is built without holding up requests that need the
    // lock.
    events.assign(activity_.rbegin(), activity_.rend());
  }
  std::string content =
      "<h1>Activity</h1><section><p class=\"hint\">Newest first.</p><ol class=\"log\" "
      "reversed>";
  for (const Event& event : events) {
    // "ran: Command ..." gives ran. A line without a colon, such as "pair code ABCD-2345 entered",
    // makes find return npos, so the whole line becomes the kind, matches none of the words and is
    // labelled pairing.
    const std::string kind = event.line.substr(0, event.line.find(':'));
    const bool refused = kind == "refused";
    content += std::string("<li class=\"") + (refused ? "refused" : "done") + "\"><time>" +
               event.time + "</time> <span class=\"outcome\">" +
               (refused                              ? "refused"
                : kind == "ran" || kind == "pressed" ? "done"
                                                     : "pairing") +
               "</span> " + withCode(html(event.line), "qvn --pair") + "</li>";
  }
  content += "</ol></section>";
  return htmlPage(200, pageHtml(owner, "Activity", path, content));
}

Response DemoService::pairPage(const std::string& error, const std::string& typed) const {
  const std::string& owner = account_.owner;
  const std::string path = "/pair";
  const std::map<std::string, std::string> messages = {
      {"empty", "Type the pair code that qvn --pair shows."},
      {"wrong", "No pairing has the code " + typed + ". Check it against what qvn --pair shows."},
      {"expired", "The pair code " + typed +
                      " has expired: codes last 10 minutes. Run qvn --pair again for a new one."},
      {"used", "The pair code " + typed +
                   " has been entered already. Run qvn --pair again to pair another machine."},
  };
  // find and not [], so an empty or unknown error gives no notice. The messages hold typed text
  // unescaped; html() is applied where one is inserted.
  const auto message = messages.find(error);
  std::string content = "<h1>Pair a machine</h1>";
  if (message != messages.end()) {
    content +=
        "<div class=\"notice error\" role=\"alert\" id=\"pair-error\"><strong>Not "
        "paired.</strong> " +
        withCode(html(message->second), "qvn --pair") + "</div>";
  }
  // After an error the field is marked invalid, tied to the notice by its id and filled with the
  // typed text again; without one, typed is ignored.
  content +=
      "<section><form method=\"post\" action=\"/pair\"><label for=\"code\">Pair code</label>"
      "<input id=\"code\" name=\"code\" autocomplete=\"off\" autocapitalize=\"characters\" "
      "spellcheck=\"false\" autofocus aria-describedby=\"" +
      std::string(message != messages.end() ? "pair-error " : "") + "code-hint\"" +
      (message != messages.end() ? " aria-invalid=\"true\" value=\"" + html(typed) + "\"" : "") +
      "><button type=\"submit\">Pair</button><p class=\"hint\" id=\"code-hint\">The code that "
      "<code>qvn --pair</code> shows, such as ABCD-2345, in any case, with or without the "
      "hyphen.</p></form></section>";
  return htmlPage(200, pageHtml(owner, "Pair", path, content));
}

Response DemoService::pairDonePage(const std::string& code) const {
  const std::string& owner = account_.owner;
  // The page claims success only for a code that has really been entered. Pairings live in memory,
  // so a reload after a restart leads back to the form.
  if (!enteredCode(code)) {
    return seeOther("/pair");
  }
  const std::string content =
      "<h1>Pair a machine</h1><div class=\"notice done\" role=\"status\" tabindex=\"-1\" "
      "autofocus><strong>Paired.</strong> Pair code " +
      html(code) +
      " entered: the machine that showed it is now paired with this account, and qvn there "
      "saves its token.</div><p><a class=\"button\" href=\"/pair\">Pair another machine</a></p>";
  return htmlPage(200, pageHtml(owner, "Paired", "/pair", content));
}

}  // namespace qvn::sim
