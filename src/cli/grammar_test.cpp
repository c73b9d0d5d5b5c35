/*
 * Tests two helpers of the grammar directly, without a command line: quoteText and
 * reorderHelpArguments, each against a table of inputs and exact results.
 */
#include "cli/grammar.h"

#include <gtest/gtest.h>

namespace qvn::cli {
namespace {

TEST(Grammar, QuoteEscapesLikeGo) {
  // The string with the NUL byte is built with an explicit length of 3, since a plain literal
  // would end at the NUL.
  struct {
    std::string in;
    std::string out;
  } const cases[] = {
      {"", "\"\""},
      {"maybe", "\"maybe\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"\t\r\n\a\b\f\v", "\"\\t\\r\\n\\a\\b\\f\\v\""},
      {std::string("\x00\x1f\x7f", 3), "\"\\x00\\x1f\\x7f\""},
      {"\xC3\xA9t\xC3\xA9", "\"\xC3\xA9t\xC3\xA9\""},
      {"\xC2\x85", "\"\\u0085\""},
      {"\xFF", "\"\\xff\""},
      {"\xC3", "\"\\xc3\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(quoteText(c.in), c.out);
  }
}

TEST(Grammar, HelpArgumentsAreReordered) {
  // Only the order is checked here, so "---help" passes through although the parser would refuse
  // it.
  struct {
    std::vector<std::string> in;
    std::vector<std::string> out;
  } const cases[] = {
      {{"-h", "-x", "y"}, {"-h", "y", "-x"}},
      {{"x", "-y"}, {"x", "-y"}},
      {{"-y", "x"}, {"-y", "x"}},
      {{"--", "-h"}, {"--", "-h"}},
      {{"a", "-h", "--", "b"}, {"-h", "a", "--", "b"}},
      {{"--help=1", "x"}, {"--help=1", "x"}},
      {{"---help", "x"}, {"---help", "x"}},
      {{"-h", "-", "z"}, {"-h", "z", "-"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(reorderHelpArguments(c.in), c.out);
  }
}

}  // namespace
}  // namespace qvn::cli
