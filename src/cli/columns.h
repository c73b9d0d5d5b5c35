// The column aligner every page is written through: cells are separated by tabs, and each column
// is padded per block of consecutive lines that have a cell in it, so a line with fewer cells
// cuts the columns it lacks into separately aligned blocks.
#pragma once

#include <string>
#include <string_view>

namespace qvn::cli {

// Aligns `text`: each column cell is padded with spaces to its block's width (the widest cell of
// the block in code points, plus two; at least one); the last cell of a line is written as it is.
// Tabs are never written. Text without tabs comes back unchanged.
std::string alignColumns(std::string_view text);

// Number of code points in UTF-8 `text`; a stray byte counts as one.
size_t codePointCount(std::string_view text);

}  // namespace qvn::cli
