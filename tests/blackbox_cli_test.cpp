// The command line as a user meets it: the real binary, its pages, usage errors, dispatch
// messages and token-file outcomes, byte for byte, with the stream and exit status of each.
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <filesystem>
#include <functional>

#include "pages.h"
#include "process.h"
#include "program.h"

namespace qvn::testing {
namespace {

// What run() does about the token file: None writes nothing and leaves a file already there alone,
// Empty writes zero bytes, Present writes a short token.
enum class Token { None, Empty, Present };

// One row of the table. A usage error goes in usageError and leaves err empty; a failure without a
// log line, such as an unknown help topic, goes in err.
struct CliCase {
  std::vector<std::string> args;  // after the program path
  Token token;
  std::string out;
  std::string usageError;  // the log line's text on standard error; empty for none
  std::string err;         // standard error exactly, when there is no log line
  int status;
};

std::string describe(const std::vector<std::string>& args) {
  std::string text = "qvn";
  for (const std::string& arg : args) {
    text += " [" + arg + "]";
  }
  return text;
}

// GoogleTest builds a new fixture for each test, so the temporary home is shared by the runs
// within one test but not between tests.
class CliTest : public ::testing::Test {
 protected:
  TempDir home;

  ProcessResult run(std::vector<std::string> args, Token token, const std::string& argv0 = "qvn") {
    // The directory is made even for Token::None, so that only the file is missing then. One that
    // exists is left as it is, which lets a test put its own token path there first.
    std::filesystem::create_directories(home.file(".QuorvaneData"));
    if (token == Token::Empty) {
      writeFile(home.file(".QuorvaneData/token.tkn"), "");
    } else if (token == Token::Present) {
      writeFile(home.file(".QuorvaneData/token.tkn"), "tok-123");
    }
    Launch launch;
    launch.program = qvnProgram();
    launch.argv = {argv0};
    launch.argv.insert(launch.argv.end(), args.begin(), args.end());
    launch.env = {{"HOME", home.path()}, {"PATH", "/usr/bin:/bin"}};
    return runProcess(launch);
  }

  std::string missingTokenText() const {
    return "open " + home.file(".QuorvaneData/token.tkn") + ": No such file or directory";
  }
};

// This page and the next are copied into kCases during start-up. Objects of one source file are
// initialised in the order of their definitions, so both must stay above the table.
const std::string kHelp = helpPage("qvn");
const std::string kHelpCommand = helpCommandPage("qvn");

// The rows pin which rule wins. An unknown flag beats help in either order, help beats version
// even when -v comes first, and version beats the help command. Two forms of one flag are reported
// ahead of an unknown flag after them. A report names the flag with one dash and without its
// value: --foo=bar becomes -foo. After "--" a word is no longer a flag, so {"--", "-h"} ends in
// kNoTrigger, yet {"--", "help"} still runs the help command. The status is 0 for pages and
// messages, 1 for usage errors and 3 for unknown topics.
const CliCase kCases[] = {
    // Help and version, and what wins over what.
    {{"--help"}, Token::None, kHelp, "", "", 0},
    {{"-h", "extra", "words"}, Token::None, kHelp, "", "", 0},
    {{"-h", "help"}, Token::None, kHelp, "", "", 0},
    {{"--h=true"}, Token::None, kHelp, "", "", 0},
    {{"-v", "-h"}, Token::None, kHelp, "", "", 0},
    {{"--version"}, Token::None, kVersionLine, "", "", 0},
    {{"-v", "help"}, Token::None, kVersionLine, "", "", 0},
    {{"--", "help"}, Token::None, kHelp, "", "", 0},
    // Usage errors: the report on standard output, the log line on standard error.
    {{"-x"},
     Token::Present,
     "Incorrect Usage. flag provided but not defined: -x\n\n" + kHelp,
     "flag provided but not defined: -x",
     "",
     1},
    {{"-h", "-x"},
     Token::None,
     "Incorrect Usage. flag provided but not defined: -x\n\n" + kHelp,
     "flag provided but not defined: -x",
     "",
     1},
    {{"-x", "-h"},
     Token::None,
     "Incorrect Usage. flag provided but not defined: -x\n\n" + kHelp,
     "flag provided but not defined: -x",
     "",
     1},
    {{"--foo=bar"},
     Token::None,
     "Incorrect Usage. flag provided but not defined: -foo\n\n" + kHelp,
     "flag provided but not defined: -foo",
     "",
     1},
    {{"-lL"},
     Token::None,
     "Incorrect Usage. flag provided but not defined: -lL\n\n" + kHelp,
     "flag provided but not defined: -lL",
     "",
     1},
    {{"-T", "x"},
     Token::None,
     "Incorrect Usage. flag provided but not defined: -T\n\n" + kHelp,
     "flag provided but not defined: -T",
     "",
     1},
    {{"---x"},
     Token::None,
     "Incorrect Usage. bad flag syntax: ---x\n\n" + kHelp,
     "bad flag syntax: ---x",
     "",
     1},
    {{"-=x"},
     Token::None,
     "Incorrect Usage. bad flag syntax: -=x\n\n" + kHelp,
     "bad flag syntax: -=x",
     "",
     1},
    {{"-t"},
     Token::Present,
     "Incorrect Usage. flag needs an argument: -t\n\n" + kHelp,
     "flag needs an argument: -t",
     "",
     1},
    {{"-l=maybe"},
     Token::None,
     "Incorrect Usage. invalid boolean value \"maybe\" for -l: parse error\n\n" + kHelp,
     "invalid boolean value \"maybe\" for -l: parse error",
     "",
     1},
    {{"-h", "--help"},
     Token::None,
     "Cannot use two forms of the same flag: h help\n" + kHelp,
     "Cannot use two forms of the same flag: h help",
     "",
     1},
    {{"-h", "--help", "-x"},
     Token::None,
     "Cannot use two forms of the same flag: h help\n" + kHelp,
     "Cannot use two forms of the same flag: h help",
     "",
     1},
    {{"--trigger", "b", "-t", "a"},
     Token::Present,
     "Cannot use two forms of the same flag: t trigger\n" + kHelp,
     "Cannot use two forms of the same flag: t trigger",
     "",
     1},
    // The help command.
    {{"help"}, Token::None, kHelp, "", "", 0},
    {{"help", "help"}, Token::None, kHelpCommand, "", "", 0},
    {{"h", "h"}, Token::None, kHelpCommand, "", "", 0},
    {{"help", "-h"}, Token::None, kHelpCommand, "", "", 0},
    {{"help", "--help=true"}, Token::None, kHelpCommand, "", "", 0},
    {{"help", "-h", "-x", "y"}, Token::None, kHelpCommand, "", "", 0},
    {{"help", ""}, Token::None, overviewPage("qvn"), "", "", 0},
    {{"help", "foo"}, Token::Present, "", "", "No help topic for 'foo'\n", 3},
    {{"h", "foo"}, Token::None, "", "", "No help topic for 'foo'\n", 3},
    {{"help", "x", "-y"}, Token::None, "", "", "No help topic for 'x'\n", 3},
    {{"help", "--", "-h"}, Token::None, "", "", "No help topic for '-h'\n", 3},
    {{"help", "--help=x"},
     Token::None,
     "Incorrect Usage: invalid boolean value \"x\" for -help: parse error\n\n" + kHelpCommand,
     "invalid boolean value \"x\" for -help: parse error",
     "",
     1},
    {{"help", "-x"},
     Token::None,
     "Incorrect Usage: flag provided but not defined: -x\n\n" + kHelpCommand,
     "flag provided but not defined: -x",
     "",
     1},
    {{"help", "-t", "x"},
     Token::None,
     "Incorrect Usage: flag provided but not defined: -t\n\n" + kHelpCommand,
     "flag provided but not defined: -t",
     "",
     1},
    {{"help", "-y", "x"},
     Token::None,
     "Incorrect Usage: flag provided but not defined: -y\n\n" + kHelpCommand,
     "flag provided but not defined: -y",
     "",
     1},
    {{"help", "-h", "--help"},
     Token::None,
     "Incorrect Usage: Cannot use two forms of the same flag: h help\n\n" + kHelpCommand,
     "Cannot use two forms of the same flag: h help",
     "",
     1},
    // Dispatch with a token: the messages that need no request.
    {{}, Token::Present, kNoTrigger, "", "", 0},
    {{"-c", "Office PC", "-p", "x"}, Token::Present, kNoTrigger, "", "", 0},
    {{"-P", "Home", "-t", "notepad"}, Token::Present, kNoButton, "", "", 0},
    {{"-P=", "-b", "Fan"}, Token::Present, kNoTrigger, "", "", 0},
    {{"--help=false"}, Token::Present, kNoTrigger, "", "", 0},
    {{"x", "-l"}, Token::Present, kNoTrigger, "", "", 0},
    {{"-", "-l"}, Token::Present, kNoTrigger, "", "", 0},
    {{"--", "-h"}, Token::Present, kNoTrigger, "", "", 0},
    {{"Help"}, Token::Present, kNoTrigger, "", "", 0},
    {{"-l=0", "-L=false"}, Token::Present, kNoTrigger, "", "", 0},
    {{"-t="}, Token::Present, kNoTrigger, "", "", 0},
    {{"-t", ""}, Token::Present, kNoTrigger, "", "", 0},
    // Without a token.
    {{}, Token::Empty, kNoToken, "", "", 0},
    {{"-l"}, Token::Empty, kNoToken, "", "", 0},
    {{"-t", "notepad"}, Token::Empty, kNoToken, "", "", 0},
};

TEST_F(CliTest, OutcomesByteForByte) {
  for (const CliCase& c : kCases) {
    SCOPED_TRACE(describe(c.args));
    // run() removes nothing, so a token written for the previous row would otherwise still be
    // there in a Token::None row.
    std::filesystem::remove_all(home.file(".QuorvaneData"));
    ProcessResult r = run(c.args, c.token);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.status, c.status);
    expectStandardError(r.err, c.err, c.usageError);
  }
}

// The home is new and run() makes only the directory, so the open fails. The failure goes to
// standard output right before the usual message, and the status stays 0.
TEST_F(CliTest, NoTokenFileShowsTheReadFailureThenTheNoTokenMessage) {
  ProcessResult r = run({}, Token::None);
  EXPECT_EQ(r.out, missingTokenText() + kNoToken);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

// On Linux a directory can be opened for reading and fails only at the read, so the text starts
// with "read" where a missing file gives "open". Token::None is needed: the other values would
// have run() write to this path.
TEST_F(CliTest, TokenPathThatIsADirectoryShowsTheReadFailure) {
  std::filesystem::create_directories(home.file(".QuorvaneData/token.tkn"));
  ProcessResult r = run({}, Token::None);
  EXPECT_EQ(r.out, "read " + home.file(".QuorvaneData/token.tkn") + ": Is a directory" + kNoToken);
  EXPECT_EQ(r.status, 0);
}

// None of these is a token a person or the agent wrote; each read fails at once with the token
// left empty, where a FIFO used to block forever and a device to read until memory ran out.
TEST_F(CliTest, TokenFilesThatAreNotPlainSmallFilesAreReadFailures) {
  const std::string path = home.file(".QuorvaneData/token.tkn");
  // make puts one kind of file at path, and out is the whole standard output. The sizes bracket
  // the limit: 64 KiB is accepted as a token, 1 MiB is refused.
  struct {
    const char* kind;
    std::function<void()> make;
    std::string out;
  } const cases[] = {
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); },
       "read " + path + ": Not a regular file" + kNoToken},
      {"a link to /dev/zero", [&] { std::filesystem::create_symlink("/dev/zero", path); },
       "read " + path + ": Not a regular file" + kNoToken},
      {"1 MiB", [&] { writeFile(path, std::string(size_t{1} << 20, 't')); },
       "read " + path + ": File too large" + kNoToken},
      {"a token of 64 KiB", [&] { writeFile(path, std::string(size_t{64} << 10, 't')); },
       kNoTrigger},
      // Beyond what a 32-bit off_t holds (armhf): measured and refused like any large file.
      {"a sparse 5 GiB",
       [&] {
         // The one byte creates the file; resize_file then extends it to 5368709120 bytes without
         // writing them, so it takes little disk space where the file system supports holes. A
         // signed 32-bit size ends at 2147483647.
         writeFile(path, "t");
         std::filesystem::resize_file(path, std::uintmax_t{5} << 30);
       },
       "read " + path + ": File too large" + kNoToken},
  };
  for (const auto& c : cases) {
    std::filesystem::create_directories(home.file(".QuorvaneData"));
    // Removes the entry itself, so the link goes and /dev/zero stays. If the link were left, the
    // next writeFile would write to the device. Finding nothing, as in the first round, is no
    // error.
    std::filesystem::remove(path);
    c.make();
    Launch launch;
    launch.program = qvnProgram();
    launch.argv = {"qvn"};
    launch.env = {{"HOME", home.path()}};
    // Opening a FIFO that has no writer can block without end; the limit turns that into a
    // timedOut result instead of a stuck test.
    launch.limit = std::chrono::seconds(10);
    ProcessResult r = runProcess(launch);
    EXPECT_FALSE(r.timedOut) << c.kind;
    EXPECT_EQ(r.out, c.out) << c.kind;
    EXPECT_EQ(r.err, "") << c.kind;
    EXPECT_EQ(r.status, 0) << c.kind;
  }
}

// One blank gets past the no-token message, which the empty file of the Token::Empty rows does
// not. Token::None keeps run() from replacing the file written here.
TEST_F(CliTest, AnyTokenContentCountsEvenBlanks) {
  std::filesystem::create_directories(home.file(".QuorvaneData"));
  writeFile(home.file(".QuorvaneData/token.tkn"), " ");
  ProcessResult r = run({}, Token::None);
  EXPECT_EQ(r.out, kNoTrigger);
}

// The name in the pages comes from argv[0], not from the file that runs: the second row runs the
// plain binary and is still shown as qvn.exe. A backslash splits the path just as a slash does.
TEST_F(CliTest, InvocationNameIsTheLastElementOfTheProgramPath) {
  std::string link = home.file("qvn.exe");
  std::filesystem::create_symlink(qvnProgram(), link);
  struct {
    std::string program;
    std::string argv0;
    std::string shown;
  } const rows[] = {
      {link, link, "qvn.exe"},
      {qvnProgram(), "C:\\Tools\\qvn.exe", "qvn.exe"},
      {qvnProgram(), "qvn", "qvn"},
      {qvnProgram(), "/usr/local/bin/qvn", "qvn"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.argv0);
    Launch launch;
    launch.program = row.program;
    launch.env = {{"HOME", home.path()}};
    launch.argv = {row.argv0, "--help"};
    ProcessResult help = runProcess(launch);
    EXPECT_EQ(help.out, helpPage(row.shown));
    launch.argv = {row.argv0, "help", "help"};
    EXPECT_EQ(runProcess(launch).out, helpCommandPage(row.shown));
    launch.argv = {row.argv0, "help", ""};
    EXPECT_EQ(runProcess(launch).out, overviewPage(row.shown));
    launch.argv = {row.argv0, "-v"};
    EXPECT_EQ(runProcess(launch).out, kVersionLine);
  }
  // The sizes users can check against.
  EXPECT_EQ(helpPage("qvn.exe").size(), 755u);
  EXPECT_EQ(overviewPage("qvn.exe").size(), 842u);
}

TEST_F(CliTest, HomeFallsBackToThePasswordDatabase) {
  // The entry lives in static storage that a later getpwuid may overwrite, so pw_dir is copied
  // into a string below.
  const passwd* entry = ::getpwuid(::getuid());
  ASSERT_NE(entry, nullptr);
  const std::string expected = std::string(entry->pw_dir) + "/.QuorvaneData/token.tkn";
  // HOME is first set but empty, then left out of launch.env; both must lead to the password
  // database. The element type is spelled out because none can be deduced from "" and nullptr
  // together.
  for (const char* home_value : std::initializer_list<const char*>{"", nullptr}) {
    Launch launch;
    launch.program = qvnProgram();
    launch.argv = {"qvn", "-t", "x"};
    if (home_value != nullptr) {
      launch.env = {{"HOME", home_value}};
    }
    ProcessResult r = runProcess(launch);
    // The expected text holds only where the user's real home has no token file. GTEST_SKIP leaves
    // the whole test, not just this round.
    if (std::filesystem::exists(expected)) {
      GTEST_SKIP() << "this machine's user has a token file";
    }
    EXPECT_EQ(r.out, "open " + expected + ": No such file or directory" + kNoToken);
  }
}

// No HOME and no password-database entry: no home directory at all, which is said, never the
// root of the file system taken for one. Pages need no home directory.
TEST_F(CliTest, NoHomeDirectoryIsAFailureThatSaysSo) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root to run qvn as a user the password database does not know";
  }
  // The fallback fails only for an id without an entry, so the next line stops the test on a
  // machine where this id is taken.
  const uid_t unknown = 54321;
  ASSERT_EQ(::getpwuid(unknown), nullptr);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-t", "x"}, std::vector<std::string>{"--pair"},
        std::vector<std::string>{"--help"}}) {
    SCOPED_TRACE(args[0]);
    // launch.env is left unset: the expected message relies on HOME being absent from the
    // program's environment.
    Launch launch;
    launch.program = "/usr/bin/setpriv";
    // setpriv executes what follows its options, so the order is fixed: the change of user and
    // groups, then the words that start the program, then the arguments under test.
    launch.argv = {"setpriv", "--reuid=" + std::to_string(unknown),
                   "--regid=" + std::to_string(unknown), "--clear-groups"};
    for (const std::string& word : commandFor(qvnProgram())) {
      launch.argv.push_back(word);
    }
    launch.argv.insert(launch.argv.end(), args.begin(), args.end());
    launch.workDir = "/";
    ProcessResult r = runProcess(launch);
    if (args[0] == "--help") {
      EXPECT_EQ(r.status, 0) << r.err;
      continue;
    }
    // Status 2 sets this failure apart from usage errors (1) and unknown help topics (3). Standard
    // output stays empty, unlike with a token file that cannot be read.
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "qvn cannot find your home directory, where the token file lives: HOME is not set, "
              "and the password database names no home directory for this user.\n");
  }
}

// Four commands, two broken outputs and two debug settings make 16 runs. A write to a pipe without
// a reader raises SIGPIPE or fails with EPIPE, and one to /dev/full fails with ENOSPC; neither may
// kill the program or alter its status.
TEST_F(CliTest, AClosedOrFullStandardOutputChangesNoOutcome) {
  struct {
    std::vector<std::string> args;
    int status;
  } const rows[] = {{{"--help"}, 0}, {{"help", "help"}, 0}, {{"-x"}, 1}, {{}, 0}};
  for (const auto& row : rows) {
    for (const bool closed : {true, false}) {
      for (const char* debug : {"", "1"}) {
        SCOPED_TRACE(describe(row.args) + (closed ? " | closed pipe" : " > /dev/full") +
                     " debug=" + debug);
        Launch launch;
        launch.program = qvnProgram();
        launch.argv = {"qvn"};
        launch.argv.insert(launch.argv.end(), row.args.begin(), row.args.end());
        // The variable is set in both rounds, and an empty value must count as off. This home has
        // no token file, so the run without arguments ends in the no-token message.
        launch.env = {{"HOME", home.path()}, {"CLI_TEMPLATE_ERROR_DEBUG", debug}};
        launch.closeStdout = closed;
        launch.stdoutFile = closed ? "" : "/dev/full";
        ProcessResult r = runProcess(launch);
        EXPECT_EQ(r.signal, 0);
        EXPECT_EQ(r.status, row.status);
        // Each row with arguments prints a page, {"-x"} below its error report; the row without
        // any prints only a message. A report is therefore due in 6 of the 16 runs: three rows,
        // both outputs, debug "1".
        const bool page = row.args.empty() ? false : true;
        const bool reported = r.err.find("CLI TEMPLATE ERROR: ") != std::string::npos;
        EXPECT_EQ(reported, page && *debug != '\0') << r.err;
      }
    }
  }
}

}  // namespace
}  // namespace qvn::testing
