#include "cli/columns.h"

#include <algorithm>
#include <vector>

namespace qvn::cli {

namespace {

constexpr size_t kMinWidth = 1;
constexpr size_t kGap = 2;

struct Line {
  std::vector<std::string_view> cells;  // column cells, then the trailing cell
  bool hasLineFeed = false;
  size_t columnCells() const { return cells.empty() ? 0 : cells.size() - 1; }
};

std::vector<Line> splitLines(std::string_view text) {
  std::vector<Line> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    Line line;
    line.hasLineFeed = end != std::string_view::npos;
    std::string_view body =
        text.substr(start, line.hasLineFeed ? end - start : text.size() - start);
    size_t cellStart = 0;
    for (size_t tab = body.find('\t'); tab != std::string_view::npos;
         tab = body.find('\t', cellStart)) {
      line.cells.push_back(body.substr(cellStart, tab - cellStart));
      cellStart = tab + 1;
    }
    std::string_view last = body.substr(cellStart);
    if (line.hasLineFeed || !last.empty()) {
      line.cells.push_back(last);
    }
    start = line.hasLineFeed ? end + 1 : text.size();
    lines.push_back(std::move(line));
  }
  return lines;
}

// Finds the block widths of column `column` and, inside each block, of the columns after it, for
// lines [first, last). widths[i][k] is the width of line i's column k.
void measure(const std::vector<Line>& lines, size_t first, size_t last, size_t column,
             std::vector<std::vector<size_t>>& widths) {
  size_t i = first;
  while (i < last) {
    if (lines[i].columnCells() <= column) {
      ++i;
      continue;
    }
    size_t blockStart = i;
    size_t width = kMinWidth;
    for (; i < last && lines[i].columnCells() > column; ++i) {
      width = std::max(width, codePointCount(lines[i].cells[column]) + kGap);
    }
    for (size_t k = blockStart; k < i; ++k) {
      widths[k][column] = width;
    }
    measure(lines, blockStart, i, column + 1, widths);
  }
}

}  // namespace

size_t codePointCount(std::string_view text) {
  return static_cast<size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

std::string alignColumns(std::string_view text) {
  if (text.find('\t') == std::string_view::npos) {
    return std::string(text);
  }
  std::vector<Line> lines = splitLines(text);
  std::vector<std::vector<size_t>> widths(lines.size());
  for (size_t i = 0; i < lines.size(); ++i) {
    widths[i].resize(lines[i].columnCells());
  }
  measure(lines, 0, lines.size(), 0, widths);

  std::string out;
  out.reserve(text.size() * 2);
  for (size_t i = 0; i < lines.size(); ++i) {
    const Line& line = lines[i];
    for (size_t k = 0; k < line.columnCells(); ++k) {
      out += line.cells[k];
      out.append(widths[i][k] - codePointCount(line.cells[k]), ' ');
    }
    if (!line.cells.empty()) {
      out += line.cells.back();
    }
    if (line.hasLineFeed) {
      out += '\n';
    }
  }
  return out;
}

}  // namespace qvn::cli
