/*
 * Pins down the exact output of alignColumns, spaces included, for small texts, for nested blocks
 * and for one very wide line.
 */
#include "cli/columns.h"

#include <gtest/gtest.h>

namespace qvn::cli {
namespace {

struct AlignCase {
  const char* name;
  std::string in;
  std::string out;
};

TEST(AlignColumns, Table) {
  const AlignCase cases[] = {
      {"no tabs passes through", "plain\ntext", "plain\ntext"},
      {"one block", "a\tx\nbbb\ty\n", "a    x\nbbb  y\n"},
      {"a line without tabs cuts the block", "a\tx\nplain\nbbbb\ty\n", "a  x\nplain\nbbbb  y\n"},
      {"a shorter line cuts only the columns it lacks", "\ta\tx\n\tb\n\tccc\ty\n",
       "  a  x\n  b\n  ccc  y\n"},
      {"code points, not bytes", "\xC3\xA9t\xC3\xA9\tx\nab\ty\n", "\xC3\xA9t\xC3\xA9  x\nab   y\n"},
      {"empty cells still take the gap", "\t\tz\n", "    z\n"},
      {"last line without a line feed keeps its cells", "a\tb\ncc\td", "a   b\ncc  d"},
      {"a lone tab at the very end writes nothing", "a\tb\n\t", "a  b\n"},
      {"trailing tab ends a column cell", "ab\t\nc\tdd\n", "ab  \nc   dd\n"},
  };
  for (const AlignCase& c : cases) {
    EXPECT_EQ(alignColumns(c.in), c.out) << c.name;
  }
}

TEST(AlignColumns, NestedBlocksAreMeasuredInsideTheirParent) {
  // Column 1 has two blocks (lines 1-2 and line 4) because line 3 has only one column cell.
  const std::string in = "a\tb\tx\na\tbbbbbb\tx\na\tq\nz\tc\tx\n";
  // Column 0 is 1+2=3 wide throughout. In column 1 the first block is 6+2=8 wide, so "b" gets
  // seven spaces, while the last line's own block is 1+2=3 wide.
  const std::string out = "a  b       x\na  bbbbbb  x\na  q\nz  c  x\n";
  EXPECT_EQ(alignColumns(in), out);
}

TEST(AlignColumns, ManyColumnsOnOneLine) {
  // Deep nesting must not cost a stack frame per column.
  const std::string in = std::string(200000, '\t') + "x\n";
  // Each of the 200000 tabs ends an empty cell, whose width is the larger of 1 and 0+2, hence two
  // spaces per tab.
  const std::string out = alignColumns(in);
  EXPECT_EQ(out, std::string(400000, ' ') + "x\n");
}

}  // namespace
}  // namespace qvn::cli
