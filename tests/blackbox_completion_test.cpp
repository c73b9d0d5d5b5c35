// Shell completion against the stand-in, for bash, zsh and fish, run non-interactively: the
// options, the help topics, and the account's names with blanks and quotation marks in them.
#include <unistd.h>

#include "service_fixture.h"

namespace qvn::testing {
namespace {

const std::string kCommands = R"({"records":[
  {"name":"notepad","computer":{"name":"Office \"PC\" 2"}},
  {"name":"say \"hi\" now","computer":{"name":"Office \"PC\" 2"},"allowParams":true},
  {"name":"backup","computer":{"name":"Den"}}]})";
const std::string kButtons = R"({"records":[
  {"name":"Lights on","panel":{"name":"Living room"}},
  {"name":"Fan \"max\"","panel":{"name":"Living room"}},
  {"name":"Door","panel":{"name":"Garage"}}]})";

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> result;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      end = text.size();
    }
    result.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return result;
}

using Names = std::vector<std::string>;

class CompletionTest : public ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    answer("www.quorvane.com", "/api/command/list", {200, {}, kCommands});
    answer("quorvane.com", "/api/panelbutton/list", {200, {}, kButtons});
    std::filesystem::create_directories(home.file("bin"));
    std::filesystem::create_symlink(qvnProgram(), home.file("bin/qvn"));
  }

  // Runs `command` (a shell and its arguments) with qvn on the PATH, reaching the stand-in.
  ProcessResult inShell(const std::vector<std::string>& command) {
    Launch launch;
    launch.program = command[0];
    launch.argv = command;
    launch.env = environment();
    launch.env["PATH"] = home.file("bin") + ":/usr/bin:/bin";
    launch.env["LC_ALL"] = "C.UTF-8";
    launch.env["TERM"] = "dumb";
    // The completions give a listing 3 seconds, for a person at a prompt; on a busy machine a
    // run of qvn can take that long, so the tests give it a net instead.
    launch.env["QVN_COMPLETION_TIMEOUT"] = "60";
    launch.limit = std::chrono::seconds(120);
    return runProcess(launch);
  }

  // The candidates each shell offers for the command line `typed` (ending where Tab is pressed).
  // `before` runs first (the user's shell options); the line after the candidates says whether
  // nocasematch is on once the completion has returned.
  std::vector<std::string> bash(const std::vector<std::string>& words,
                                const std::string& before = "") {
    std::string script =
        before + "source " + std::string(QVN_COMPLETIONS_DIR) + "/qvn.bash; COMP_WORDS=(";
    for (const std::string& word : words) {
      script += "'" + word + "' ";
    }
    script += "); COMP_CWORD=" + std::to_string(words.size() - 1) +
              "; _qvn; [[ ${#COMPREPLY[@]} -eq 0 ]] || printf '%s\\n' \"${COMPREPLY[@]}\"";
    if (!before.empty()) {
      script += "; shopt -q nocasematch && echo nocasematch-on";
    }
    ProcessResult r = inShell({"/bin/bash", "--norc", "--noprofile", "-c", script});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    return lines(r.out);
  }
  // The candidates that fish and zsh offer for each command line (ending where Tab is pressed),
  // each shell asked once for all of them.
  std::vector<Names> fish(const std::vector<std::string>& typed) {
    std::string script = "source " + std::string(QVN_COMPLETIONS_DIR) + "/qvn.fish";
    for (const std::string& line : typed) {
      script += "; complete -C '" + line + "'; printf '%s\\n' --";
    }
    ProcessResult r = inShell({"/usr/bin/fish", "--no-config", "-c", script});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    std::vector<Names> offers = groups(r.out);
    for (Names& names : offers) {
      for (std::string& name : names) {
        name = name.substr(0, name.find('\t'));
      }
    }
    return offers;
  }
  Names fish(const std::string& typed) { return only(fish(std::vector<std::string>{typed})); }
  std::vector<Names> zsh(const std::vector<std::string>& typed) {
    std::vector<std::string> command = {"/usr/bin/zsh", "-f",
                                        std::string(QVN_SOURCE_DIR) + "/tests/zsh_complete.zsh",
                                        std::string(QVN_COMPLETIONS_DIR)};
    command.insert(command.end(), typed.begin(), typed.end());
    ProcessResult r = inShell(command);
    EXPECT_EQ(r.status, 0) << r.err;
    return groups(r.out);
  }
  Names zsh(const std::string& typed) { return only(zsh(std::vector<std::string>{typed})); }

  // Each line as an interactive shell shows it after Tab is pressed at the end of it, in one
  // session of the shell; each line is then run with Enter before the next is typed.
  std::vector<std::string> linesAfterTab(std::vector<std::string> command,
                                         const std::vector<std::string>& typed) {
    command.insert(command.end(), typed.begin(), typed.end());
    ProcessResult r = inShell(command);
    EXPECT_EQ(r.status, 0) << r.err;
    return lines(r.out);
  }
  std::vector<std::string> bashLinesAfterTab(const std::vector<std::string>& typed,
                                             const std::string& earlier = "") {
    std::vector<std::string> command = {"/usr/bin/python3",
                                        std::string(QVN_SOURCE_DIR) + "/tests/bash_complete.py",
                                        std::string(QVN_COMPLETIONS_DIR)};
    if (!earlier.empty()) {
      command.insert(command.end(), {"--earlier", earlier});
    }
    return linesAfterTab(command, typed);
  }
  std::vector<std::string> fishLinesAfterTab(const std::vector<std::string>& typed) {
    return linesAfterTab(
        {"/usr/bin/python3", std::string(QVN_SOURCE_DIR) + "/tests/fish_complete.py",
         std::string(QVN_COMPLETIONS_DIR)},
        typed);
  }
  std::vector<std::string> zshLinesAfterTab(const std::vector<std::string>& typed) {
    return linesAfterTab(
        {"/usr/bin/zsh", "-f", std::string(QVN_SOURCE_DIR) + "/tests/zsh_complete.zsh",
         std::string(QVN_COMPLETIONS_DIR), "run"},
        typed);
  }

  // The lines of `text` in groups, each ended by a line "--".
  static std::vector<Names> groups(const std::string& text) {
    std::vector<Names> result(1);
    for (const std::string& line : lines(text)) {
      if (line == "--") {
        result.emplace_back();
      } else {
        result.back().push_back(line);
      }
    }
    result.pop_back();
    return result;
  }
  static Names only(const std::vector<Names>& offers) {
    EXPECT_EQ(offers.size(), 1u);
    return offers.empty() ? Names{} : offers.front();
  }

  // The queries of the runs and presses that reached the service.
  std::vector<std::string> sentQueries() const {
    std::vector<std::string> queries;
    for (const sim::Request& request : service.requests()) {
      if (request.path() == "/api/panel/trigger" || request.path() == "/api/run/triggersave") {
        queries.push_back(request.query());
      }
    }
    return queries;
  }

  static bool have(const char* shell) { return ::access(shell, X_OK) == 0; }
};

TEST_F(CompletionTest, BashOffersOptionsTopicsAndTheAccountsNames) {
  struct {
    std::vector<std::string> words;
    Names offered;  // as bash will insert them, quoted for the shell
  } const cases[] = {
      {{"qvn", "--li"}, {"--list", "--listpanels"}},
      {{"qvn", "-"},
       {"--trigger", "-t", "--computer", "-c", "--params", "-p", "--panel", "-P", "--button", "-b",
        "--list", "-l", "--listpanels", "-L", "--pair", "--help", "-h", "--version", "-v"}},
      {{"qvn", "help", ""}, {"help", "h"}},
      {{"qvn", "-t", ""}, {"backup", "notepad", "say\\ \\\"hi\\\"\\ now"}},
      // After an opening quote the name goes in as that quote needs it, and readline closes it.
      {{"qvn", "--trigger", "\"say"}, {"say \\\"hi\\\" now"}},

      {{"qvn", "-t", "notepad", "-c", ""}, {"Den", "Office\\ \\\"PC\\\"\\ 2"}},
      {{"qvn", "-P", ""}, {"Garage", "Living\\ room"}},
      {{"qvn", "-P", "Living\\ room", "-b", ""}, {"Fan\\ \\\"max\\\"", "Lights\\ on"}},
      {{"qvn", "--panel=Garage", "--button", ""}, {"Door"}},
      {{"qvn", "-p", ""}, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(bash(c.words), c.offered) << c.words[1] << " ... " << c.words.back();
  }
}

// Under the user's `shopt -s nocasematch`, -p is still not -P: no panel names after -p, and a -p
// before -b is not taken for the panel. The option is the user's again afterwards.
TEST_F(CompletionTest, BashComparesOptionsExactlyWhateverTheUsersShopt) {
  struct {
    std::vector<std::string> words;
    Names offered;
  } const cases[] = {
      {{"qvn", "-t", "backup", "-p", ""}, {"nocasematch-on"}},
      {{"qvn", "-P", "Living\\ room", "-p", "x", "-b", ""},
       {"Fan\\ \\\"max\\\"", "Lights\\ on", "nocasematch-on"}},
      {{"qvn", "-L"}, {"-L", "nocasematch-on"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(bash(c.words, "shopt -s nocasematch; "), c.offered)
        << c.words[1] << " ... " << c.words.back();
  }
}

// In a real bash the quote the user opened is kept: the name goes in as it is and the quote is
// closed; unquoted, it is escaped. Then the line runs as the name it shows.
TEST_F(CompletionTest, BashCompletesInsideTheQuoteTheUserOpened) {
  struct {
    std::string typed;
    std::string completed;
    std::string query;  // what the line then sends, after the token
  } const cases[] = {
      {"qvn -P \"Living room\" -b \"Lig", "qvn -P \"Living room\" -b \"Lights on\" ",
       "&button=Lights%20on&panel=Living%20room"},
      {"qvn -P 'Living room' -b 'Fan", "qvn -P 'Living room' -b 'Fan \"max\"' ",
       "&button=Fan%20%22max%22&panel=Living%20room"},
      {"qvn -P Living\\ room -b Lig", "qvn -P Living\\ room -b Lights\\ on ",
       "&button=Lights%20on&panel=Living%20room"},
      {"qvn -t \"say", "qvn -t \"say \\\"hi\\\" now\" ", "&trigger=say%20%22hi%22%20now"},
      {"qvn -c \"Office \\\"PC\\\" 2\" -t no", "qvn -c \"Office \\\"PC\\\" 2\" -t notepad ",
       "&trigger=notepad&computer=Office%20%22PC%22%202"},
  };
  std::vector<std::string> typed, completed, queries;
  for (const auto& c : cases) {
    typed.push_back(c.typed);
    completed.push_back(c.completed);
    queries.push_back("token=" + kToken + c.query);
  }
  EXPECT_EQ(bashLinesAfterTab(typed), completed);
  EXPECT_EQ(sentQueries(), queries);
}

// In an interactive bash, history expansion would put a line of the user's history in place of
// a "!" inside double quotes, and qvn would send that line as the trigger: such a name goes in
// with its "!" outside the quotes, and the line sends the name as the account holds it.
TEST_F(CompletionTest, BashKeepsTheHistoryOutOfANameWithAnExclamationMark) {
  answer("www.quorvane.com", "/api/command/list",
         {200, {}, R"({"records":[{"name":"x!?secret?","computer":{"name":"Den"}}]})"});
  EXPECT_EQ(bash({"qvn", "-t", "\"x"}), (Names{"x\"'!'\"?secret?"}));
  struct {
    std::string typed;
    std::string completed;
  } const cases[] = {
      {"qvn -t \"x", "qvn -t \"x\"'!'\"?secret?\" "},
      {"qvn -t 'x", "qvn -t 'x!?secret?' "},
      {"qvn -t x", "qvn -t x\\!\\?secret\\? "},
  };
  std::vector<std::string> typed, completed;
  for (const auto& c : cases) {
    typed.push_back(c.typed);
    completed.push_back(c.completed);
  }
  service.clearRecords();
  // A line of the history that "!?secret?" would fetch.
  EXPECT_EQ(bashLinesAfterTab(typed, ": my-secret-history-line"), completed);
  EXPECT_EQ(sentQueries(), std::vector<std::string>(
                               std::size(cases), "token=" + kToken + "&trigger=x%21%3Fsecret%3F"));
}

// Readline leaves the quote open when the inserted name already ends with the quote character,
// and Enter would give the continuation prompt: a name that ends with one closes its quote itself.
// A name that ends with a backslash goes in with it escaped where it must be, so the blank that
// readline adds after it stays a blank and the backslash reaches qvn.
TEST_F(CompletionTest, BashSendsANameThatEndsWithAQuoteOrABackslash) {
  // The account's names, as JSON writes them; each case's start picks one.
  answer("www.quorvane.com", "/api/command/list",
         {200,
          {},
          R"({"records":[{"name":"say \"hi\"","computer":{"name":"Den"}},)"
          R"({"name":"go!","computer":{"name":"Den"}},)"
          R"({"name":"quote'","computer":{"name":"Den"}},)"
          R"({"name":"cg\\","computer":{"name":"Den"}}]})"});
  struct {
    std::string typed;
    std::string completed;
    std::string trigger;  // as the line then sends it
  } const cases[] = {
      {"qvn -t \"sa", R"(qvn -t "say \"hi\"" )", "say%20%22hi%22"},
      {"qvn -t 'sa", R"(qvn -t 'say "hi"' )", "say%20%22hi%22"},
      {"qvn -t \"g", R"(qvn -t "go"'!'"" )", "go%21"},
      {"qvn -t 'qu", R"(qvn -t 'quote'\''' )", "quote%27"},
      {"qvn -t cg", R"(qvn -t cg\\ )", "cg%5C"},
      {"qvn -t \"cg", R"(qvn -t "cg\\" )", "cg%5C"},
      {"qvn -t 'cg", R"(qvn -t 'cg\' )", "cg%5C"},
  };
  std::vector<std::string> typed, completed, queries;
  for (const auto& c : cases) {
    typed.push_back(c.typed);
    completed.push_back(c.completed);
    queries.push_back("token=" + kToken + "&trigger=" + c.trigger);
  }
  EXPECT_EQ(bashLinesAfterTab(typed), completed);
  EXPECT_EQ(sentQueries(), queries);
}

// fish shows a trigger's computer beside it, and nothing beside the other names (not the
// option's own description again).
TEST_F(CompletionTest, FishDescribesATriggerByItsComputer) {
  if (!have("/usr/bin/fish")) {
    GTEST_SKIP() << "fish is not installed (scripts/setup installs it)";
  }
  auto lines = [this](const std::string& typed) {
    ProcessResult r = inShell(
        {"/usr/bin/fish", "--no-config", "-c",
         "source " + std::string(QVN_COMPLETIONS_DIR) + "/qvn.fish; complete -C '" + typed + "'"});
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
  };
  EXPECT_EQ(lines("qvn -t "),
            "backup\tDen\nnotepad\tOffice \"PC\" 2\nsay \"hi\" now\tOffice \"PC\" 2\n");
  EXPECT_EQ(lines("qvn -P "), "Garage\nLiving room\n");
  EXPECT_EQ(lines("qvn --pan"), "--panel\tName of the panel you want to use\n");
}

// zsh and fish quote each name for the quote the user opened, and the line runs as the name it
// shows.
TEST_F(CompletionTest, ZshAndFishCompleteInsideTheQuoteTheUserOpened) {
  if (!have("/usr/bin/zsh") || !have("/usr/bin/fish")) {
    GTEST_SKIP() << "zsh or fish is not installed (scripts/setup installs both)";
  }
  struct {
    std::string typed;
    std::string completed;
    std::string query;
  } const cases[] = {
      {"qvn -P Living\\ room -b Lig", "qvn -P Living\\ room -b Lights\\ on ",
       "&button=Lights%20on&panel=Living%20room"},
      {"qvn -P \"Living room\" -b \"Lig", "qvn -P \"Living room\" -b \"Lights on\" ",
       "&button=Lights%20on&panel=Living%20room"},
      {"qvn -P 'Living room' -b 'Fa", "qvn -P 'Living room' -b 'Fan \"max\"' ",
       "&button=Fan%20%22max%22&panel=Living%20room"},
      {"qvn -c Office\\ \\\"PC\\\"\\ 2 -t no", "qvn -c Office\\ \\\"PC\\\"\\ 2 -t notepad ",
       "&trigger=notepad&computer=Office%20%22PC%22%202"},
  };
  std::vector<std::string> typed, completed, queries;
  for (const auto& c : cases) {
    typed.push_back(c.typed);
    completed.push_back(c.completed);
    queries.push_back("token=" + kToken + c.query);
  }
  EXPECT_EQ(zshLinesAfterTab(typed), completed) << "zsh";
  EXPECT_EQ(sentQueries(), queries) << "zsh";
  service.clearRecords();
  EXPECT_EQ(fishLinesAfterTab(typed), completed) << "fish";
  EXPECT_EQ(sentQueries(), queries) << "fish";
}

TEST_F(CompletionTest, FishAndZshOfferTheAccountsNames) {
  struct {
    std::string typed;
    Names offered;  // the names themselves; each shell quotes them as it inserts them
  } const cases[] = {
      {"qvn -t ", {"backup", "notepad", "say \"hi\" now"}},
      {"qvn --computer ", {"Den", "Office \"PC\" 2"}},
      {"qvn -P ", {"Garage", "Living room"}},
      {"qvn -P \"Living room\" -b ", {"Fan \"max\"", "Lights on"}},
      // The words on the line are looked up as the shell passes them.
      {"qvn -P Living\\ room -b ", {"Fan \"max\"", "Lights on"}},
      {"qvn -c Office\\ \\\"PC\\\"\\ 2 -t ", {"notepad", "say \"hi\" now"}},
  };
  std::vector<std::string> typed;
  std::vector<Names> offered;
  for (const auto& c : cases) {
    typed.push_back(c.typed);
    offered.push_back(c.offered);
  }
  if (have("/usr/bin/fish")) {
    EXPECT_EQ(fish(typed), offered) << "fish";
  }
  if (have("/usr/bin/zsh")) {
    EXPECT_EQ(zsh(typed), offered) << "zsh";
  }
  if (!have("/usr/bin/fish") || !have("/usr/bin/zsh")) {
    GTEST_SKIP() << "fish or zsh is not installed (scripts/setup installs both)";
  }
}

// Names reach the shell byte for byte or not at all, silently: one that looks like an option of
// echo, one with a tab, one with a NUL byte (which no shell word can hold). Triggers follow the
// computer on the line.
TEST_F(CompletionTest, OddNamesArriveWholeOrNotAtAllAndTriggersFollowTheComputer) {
  answer("www.quorvane.com", "/api/command/list",
         {200,
          {},
          R"({"records":[{"name":"-n","computer":{"name":"Den"}},)"
          R"({"name":"tab\there","computer":{"name":"Den"}},)"
          R"({"name":"nul\u0000x","computer":{"name":"Den"}},)"
          R"({"name":"notepad","computer":{"name":"Office"}}]})"});
  EXPECT_EQ(bash({"qvn", "-c", "Den", "-t", ""}), (Names{"-n", "tab\\\there"}));
  EXPECT_EQ(bash({"qvn", "--computer=Office", "-t", ""}), (Names{"notepad"}));
  EXPECT_EQ(bash({"qvn", "-t", ""}), (Names{"-n", "notepad", "tab\\\there"}));
  EXPECT_EQ(bash({"qvn", "-t", "ta"}), (Names{"tab\\\there"}));
  if (have("/usr/bin/fish")) {
    EXPECT_EQ(fish("qvn -c Den -t "), (Names{"-n"}));
    EXPECT_EQ(fish("qvn -t "), (Names{"notepad", "-n"}));  // fish sorts by its own rule
  }
  if (have("/usr/bin/zsh")) {
    EXPECT_EQ(zsh("qvn -c Den -t "), (Names{"-n", "tab\there"}));
    EXPECT_EQ(zsh("qvn -t no"), (Names{"notepad"}));
  }
}

TEST_F(CompletionTest, NothingIsOfferedOrPrintedWithoutATokenOrANetwork) {
  std::filesystem::remove(home.file(".QuorvaneData/token.tkn"));
  EXPECT_EQ(bash({"qvn", "-t", ""}), Names{});
  setToken(kToken);
  service.stop();
  EXPECT_EQ(bash({"qvn", "-P", ""}), Names{});
  if (have("/usr/bin/fish")) {
    EXPECT_EQ(fish("qvn -t "), Names{});
  }
}

}  // namespace
}  // namespace qvn::testing
