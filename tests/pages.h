// The pages as a user sees them, byte for byte, for a given invocation name.
#pragma once

#include <regex>
#include <string>

#include <gtest/gtest.h>

namespace qvn::testing {

// `invocation` fills only the usage line, so "./qvn" gives "    ./qvn [options]" while the NAME
// line stays "qvn". The rows holding nothing but four blanks are part of the page: an editor that
// strips them breaks the byte-for-byte comparison.
inline std::string helpPage(const std::string& invocation) {
  return "NAME:\n"
         "    qvn - Run commands on computers in your Quorvane account\n"
         "  USAGE:\n"
         "    " +
         invocation +
         " [options]\n"
         "    \n"
         "  OPTIONS:\n"
         "    --trigger value, -t value   Trigger name of the command you want to run\n"
         "    --computer value, -c value  Name of the computer (leave blank for your default "
         "computer)\n"
         "    --params value, -p value    Any parameters you want to add to the remote command\n"
         "    --panel value, -P value     Name of the panel you want to use\n"
         "    --button value, -b value    Name of the panel button to \"press\"\n"
         "    --list, -l                  List your commands\n"
         "    --listpanels, -L            List your panels\n"
         "    --pair                      Login using a pair code\n"
         "    --help, -h                  show help\n"
         "    --version, -v               print the version\n"
         "    \n";
}

// Here `invocation` stands in both NAME and USAGE, and the indent is three blanks, not the four of
// helpPage.
inline std::string helpCommandPage(const std::string& invocation) {
  return "NAME:\n"
         "   " +
         invocation +
         " help - Shows a list of commands or help for one command\n"
         "\n"
         "USAGE:\n"
         "   " +
         invocation + " help [command]\n";
}

// The option rows repeat those of helpPage with one blank less of indent and share no text with
// it, so a changed option has to be changed in both.
inline std::string overviewPage(const std::string& invocation) {
  return "NAME:\n"
         "   " +
         invocation +
         " - Run commands on computers in your Quorvane account\n"
         "\n"
         "USAGE:\n"
         "   " +
         invocation +
         " command [command options] [arguments...]\n"
         "\n"
         "COMMANDS:\n"
         "   help, h  Shows a list of commands or help for one command\n"
         "\n"
         "OPTIONS:\n"
         "   --trigger value, -t value   Trigger name of the command you want to run\n"
         "   --computer value, -c value  Name of the computer (leave blank for your default "
         "computer)\n"
         "   --params value, -p value    Any parameters you want to add to the remote command\n"
         "   --panel value, -P value     Name of the panel you want to use\n"
         "   --button value, -b value    Name of the panel button to \"press\"\n"
         "   --list, -l                  List your commands\n"
         "   --listpanels, -L            List your panels\n"
         "   --pair                      Login using a pair code\n"
         "   --help, -h                  show help\n"
         "   --version, -v               print the version\n"
         "   \n";
}

inline const std::string kVersionLine = "qvn version 1.0.7\n";
// The leading line feed and the two blanks after the full stop are part of the expected text.
inline const std::string kNoToken =
    "\nNo token found.  Install the Quorvane agent, or use --pair to get a token.\n";
inline const std::string kNoTrigger = "No trigger specified.  Use --help or -h for help.\n";
inline const std::string kNoButton = "No button specified.  Use --help or -h for help.\n";

// Standard error of a run: exactly `err` when no usage error is expected, else one time-stamped
// log line carrying `usageError`.
inline void expectStandardError(const std::string& actual, const std::string& err,
                                const std::string& usageError) {
  // A non-empty `usageError` takes precedence: `err` is then not compared at all. With both empty,
  // standard error has to be empty too.
  if (usageError.empty()) {
    EXPECT_EQ(actual, err);
    return;
  }
  // Only the shape of the time stamp is checked, since its value changes from run to run.
  // "2024/01/02 03:04:05 bad flag\n" captures "bad flag". As `.` does not match a line feed, a
  // second line makes the match fail.
  static const std::regex logLine(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} (.*)\n$)");
  // The match keeps iterators into `actual`, not copies, so it is of use only while that string
  // lives unchanged.
  std::smatch m;
  // ASSERT, not EXPECT: a failed match returns here, before the capture is read. It leaves only
  // this function, so the calling test goes on, and it compiles only while the return type is
  // void.
  ASSERT_TRUE(std::regex_match(actual, m, logLine)) << actual;
  EXPECT_EQ(m[1].str(), usageError);
}

}  // namespace qvn::testing
