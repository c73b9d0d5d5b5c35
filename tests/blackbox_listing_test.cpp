// The two listings through the real binary and the stand-in.
#include <csignal>

#include "service_fixture.h"

namespace qvn::testing {
namespace {

const std::string kCommands = R"({"records":[
  {"name":"notepad","computer":{"name":"Office PC"},"allowParams":false},
  {"name":"backup","computer":{"name":"Office PC"},"allowParams":true}]})";
const std::string kCommandLines =
    "0 qvn --computer \"Office PC\" --trigger \"notepad\"\n"
    "1 qvn --computer \"Office PC\" --trigger \"backup\" --params \"(your parameters)\"\n";
const std::string kButtons = R"({"records":[{"name":"Lights on","panel":{"name":"Living room"}}]})";
const std::string kButtonLines = "0 qvn --panel \"Living room\" --button \"Lights on\"\n";

class ListingTest : public ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    answer("www.quorvane.com", "/api/command/list", {200, {}, kCommands});
    answer("quorvane.com", "/api/panelbutton/list", {200, {}, kButtons});
  }
};

TEST_F(ListingTest, EachListGoesToItsOwnHost) {
  struct {
    std::vector<std::string> args;
    std::string lines;
    std::string host;
    std::string path;
  } const rows[] = {
      {{"--list"}, kCommandLines, "www.quorvane.com", "/api/command/list"},
      {{"-l", "-L", "-P", "Home", "-b", "Fan", "-t", "notepad"},
       kCommandLines,
       "www.quorvane.com",
       "/api/command/list"},
      {{"--listpanels"}, kButtonLines, "quorvane.com", "/api/panelbutton/list"},
      {{"-L", "-P", "Home", "-b", "Fan", "-t", "notepad"},
       kButtonLines,
       "quorvane.com",
       "/api/panelbutton/list"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.path);
    service.clearRecords();
    ProcessResult r = qvn(row.args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, row.lines);
    EXPECT_EQ(r.err, "");
    ASSERT_EQ(service.requests().size(), 1u);
    const sim::Request request = service.requests().front();
    EXPECT_EQ(service.connectTargets(), std::vector<std::string>{row.host + ":443"});
    EXPECT_EQ(request.host(), row.host);
    EXPECT_EQ(request.path(), row.path);
    EXPECT_EQ(request.query(), "token=" + kToken);
  }
}

TEST_F(ListingTest, AnErrorStatusWithAWellFormedBodyIsListed) {
  answer("www.quorvane.com", "/api/command/list", {500, {}, kCommands});
  ProcessResult r = qvn({"-l"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, kCommandLines);
}

TEST_F(ListingTest, AFaultyRecordKeepsTheEarlierLinesAndEndsWithStatusTwo) {
  answer("www.quorvane.com", "/api/command/list",
         {200, {}, R"({"records":[{"name":"a","computer":{"name":"PC"}},{"name":"b"}]})"});
  ProcessResult r = qvn({"-l"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "0 qvn --computer \"PC\" --trigger \"a\"\n");
  EXPECT_EQ(r.err,
            "The command list from https://www.quorvane.com/api/command/list could not be read: "
            "record 1 has no \"computer\".\n");

  answer("quorvane.com", "/api/panelbutton/list", {404, {}, "<html>" + kToken + "</html>"});
  r = qvn({"-L"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.find(kToken), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("not JSON"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("The service answered with status 404: \"<html>(token)</html>\"."),
            std::string::npos)
      << r.err;
}

// A refusal of the service (a token it no longer knows) is not a listing: the words say what it
// answered.
TEST_F(ListingTest, ARefusedTokenIsNamedWithTheServicesWords) {
  answer("www.quorvane.com", "/api/command/list",
         {401, {}, R"({"error":"Unknown token. Delete the token file, then run qvn --pair."})"});
  ProcessResult r = qvn({"-l"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err,
            "The command list from https://www.quorvane.com/api/command/list could not be read: "
            "the answer has no \"records\". The service answered with status 401: "
            "\"{\"error\":\"Unknown token. Delete the token file, then run qvn --pair.\"}\".\n");
}

TEST_F(ListingTest, AFailedListingRequestShowsNoToken) {
  sim::Response cut{200, {}, kCommands};
  cut.fault = sim::Fault::CutBody;
  cut.cutAfter = 20;
  answer("www.quorvane.com", "/api/command/list", cut);
  expectRequestFailure(qvn({"-l"}), "https://www.quorvane.com/api/command/list");
  service.stop();
  expectRequestFailure(qvn({"-L"}), "https://quorvane.com/api/panelbutton/list");
}

// Whoever set up the pipe may have left it non-blocking; a full pipe is then a wait for the
// reader, and every byte still arrives.
TEST_F(ListingTest, ANonBlockingPipeWhoseReaderStartsLateGetsEveryByte) {
  std::string body = R"({"records":[)";
  std::string lines;
  for (int i = 0; i < 20000; ++i) {
    const std::string name = "command number " + std::to_string(i) + " with a long trigger name";
    body += std::string(i > 0 ? "," : "") + R"({"name":")" + name +
            R"(","computer":{"name":"Office PC"}})";
    lines += std::to_string(i) + " qvn --computer \"Office PC\" --trigger \"" + name + "\"\n";
  }
  body += "]}";
  answer("www.quorvane.com", "/api/command/list", {200, {}, body});
  answer("www.quorvane.com", "/api/run/triggersave", {200, {}, lines});
  for (const char* option : {"-l", "-t"}) {
    Launch launch;
    launch.program = qvnProgram();
    launch.argv = {"qvn", option};
    if (std::string(option) == "-t") {
      launch.argv.push_back("notepad");
    }
    launch.env = environment();
    launch.nonBlockingStdout = true;
    launch.readerDelay = std::chrono::milliseconds(500);
    ProcessResult r = runProcess(launch);
    EXPECT_EQ(r.status, 0) << option << ": " << r.err;
    EXPECT_EQ(r.err, "") << option;
    EXPECT_EQ(r.out.size(), lines.size()) << option;
    EXPECT_TRUE(r.out == lines) << option;
  }
}

// On a terminal the service's control characters are shown, never acted on; into a pipe every
// byte stays as it came.
TEST_F(ListingTest, ATerminalIsShownControlCharactersAPipeGetsTheBytes) {
  answer("www.quorvane.com", "/api/command/list",
         {200,
          {},
          R"({"records":[{"name":"x\"\nqvn --computer \"evil\" --trigger \"rm","computer":)"
          R"({"name":"PC\r\u001b]0;owned\u0007\u009b2J"}}]})"});
  answer("quorvane.com", "/api/panelbutton/list",
         {200,
          {},
          R"({"records":[{"name":"Fan\t1\u202e","panel":{"name":"Home\u001b[31m\u2066"}}]})"});
  const std::string answerBytes = "done\r\nstep\rover\x1b]52;c;eA==\x07\n\xE2\x80\xAEtxt.exe";
  answer("www.quorvane.com", "/api/run/triggersave", {200, {}, answerBytes});
  struct {
    std::vector<std::string> args;
    std::string terminal;
    std::string pipe;
  } const rows[] = {
      {{"-l"},
       "0 qvn --computer \"PC\\x0d\\x1b]0;owned\\x07\\x9b2J\" --trigger "
       "\"x\"\\x0aqvn --computer \"evil\" --trigger \"rm\"\n",
       "0 qvn --computer \"PC\r\x1b]0;owned\x07\xC2\x9b"
       "2J\" --trigger "
       "\"x\"\nqvn --computer \"evil\" --trigger \"rm\"\n"},
      {{"-L"},
       "0 qvn --panel \"Home\\x1b[31m\\u2066\" --button \"Fan\\x091\\u202e\"\n",
       "0 qvn --panel \"Home\x1b[31m\xE2\x81\xA6\" --button \"Fan\t1\xE2\x80\xAE\"\n"},
      {{"-t", "notepad"}, "done\r\nstep\\x0dover\\x1b]52;c;eA==\\x07\n\\u202etxt.exe", answerBytes},
  };
  // Every control and format character is escaped on a UTF-8 terminal and on an 8-bit one
  // alike (no locale, C, an env -i run, a cron job): these names hold nothing else.
  for (const auto& row : rows) {
    for (const char* locale : {"C.UTF-8", "C"}) {
      for (const bool terminal : {true, false}) {
        Launch launch;
        launch.program = qvnProgram();
        launch.argv = {"qvn"};
        launch.argv.insert(launch.argv.end(), row.args.begin(), row.args.end());
        launch.env = environment();
        launch.env["LC_ALL"] = locale;
        launch.terminal = terminal;
        ProcessResult r = runProcess(launch);
        EXPECT_EQ(r.status, 0) << row.args[0] << ": " << r.err;
        EXPECT_EQ(r.out, terminal ? row.terminal : row.pipe)
            << row.args[0] << " " << locale << (terminal ? " on a terminal" : " into a pipe");
      }
    }
  }
}

// A terminal whose locale is not UTF-8 reads one byte a character, and takes C3 9D ... C3 9C
// (U+00DD ... U+00DC) for an OSC that retitles the window, C3 9B (U+00DB) for a CSI: there every
// character that holds a byte 0x80 to 0x9F is shown whole. A UTF-8 terminal and a pipe get the
// characters as they came.
TEST_F(ListingTest, AnEightBitTerminalIsShownEveryByteItCouldTakeForAControl) {
  answer("www.quorvane.com", "/api/command/list",
         {200, {}, R"({"records":[{"name":"\u00dd0;owned\u00dc","computer":{"name":"PC"}}]})"});
  answer("www.quorvane.com", "/api/run/triggersave",
         {200,
          {},
          "\xC3\x9B"
          "2J\xC3\x9BH caf\xC3\xA9"});
  struct {
    std::vector<std::string> args;
    std::string asSent;
    std::string eightBit;
  } const rows[] = {
      {{"-l"},
       "0 qvn --computer \"PC\" --trigger \"\xC3\x9D"
       "0;owned\xC3\x9C\"\n",
       "0 qvn --computer \"PC\" --trigger \"\\u00dd0;owned\\u00dc\"\n"},
      {{"-t", "notepad"},
       "\xC3\x9B"
       "2J\xC3\x9BH caf\xC3\xA9",
       "\\u00db2J\\u00dbH caf\xC3\xA9"},
  };
  struct {
    const char* locale;
    bool terminal;
    bool eightBit;
  } const views[] = {
      {"C", true, true},
      {"POSIX", true, true},
      {"C.UTF-8", true, false},
      {"C", false, false},  // a pipe keeps every byte, whatever the locale
  };
  for (const auto& row : rows) {
    for (const auto& view : views) {
      Launch launch;
      launch.program = qvnProgram();
      launch.argv = {"qvn"};
      launch.argv.insert(launch.argv.end(), row.args.begin(), row.args.end());
      launch.env = environment();
      launch.env["LC_ALL"] = view.locale;
      launch.terminal = view.terminal;
      ProcessResult r = runProcess(launch);
      EXPECT_EQ(r.status, 0) << row.args[0] << ": " << r.err;
      EXPECT_EQ(r.out, view.eightBit ? row.eightBit : row.asSent)
          << row.args[0] << " " << view.locale << (view.terminal ? " on a terminal" : " piped");
    }
  }
}

// A file-size limit is the save's to bear alone: a listing written past it ends the run as the
// kernel means it to (SIGXFSZ), not quietly with status 0 and half a file.
TEST_F(ListingTest, AListingPastAFileSizeLimitEndsAsTheKernelSays) {
  if (emulatorFor(qvnProgram())) {
    GTEST_SKIP() << "under qemu-user the signal is the emulator's to pass on";
  }
  std::string records = R"({"records":[)";
  for (int i = 0; i < 2000; ++i) {
    records += std::string(i == 0 ? "" : ",") + R"({"name":"command )" + std::to_string(i) +
               R"(","computer":{"name":"Office PC"}})";
  }
  answer("www.quorvane.com", "/api/command/list", {200, {}, records + "]}"});
  TempDir dir;
  Launch launch;
  launch.program = "/bin/sh";
  launch.argv = {"sh", "-c", "ulimit -f 8 && exec \"$@\" >\"$0\"", dir.file("list")};
  for (const std::string& word : commandFor(qvnProgram())) {
    launch.argv.push_back(word);
  }
  launch.argv.push_back("--list");
  launch.env = environment();
  ProcessResult r = runProcess(launch);
  EXPECT_EQ(r.signal, SIGXFSZ) << r.status << " " << r.err;
  EXPECT_LE(readFile(dir.file("list")).size(), 8u * 512);
}

}  // namespace
}  // namespace qvn::testing
