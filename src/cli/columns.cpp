#include "cli/columns.h"

#include <algorithm>
#include <vector>

#include "text/utf8.h"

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

// A block of column k is a maximal run of consecutive lines that have a column cell k. A line
// with a cell k has cells 0 to k-1 too, so such a run always lies inside one block of each column
// before k, and one pass over the lines finds every block: a line with c column cells ends the
// open blocks of columns c and up and opens the missing ones below c. Every cell is visited
// twice, so the cost is linear in the text, whatever the number of columns.
std::vector<std::vector<size_t>> measure(const std::vector<Line>& lines) {
  std::vector<std::vector<size_t>> widths(lines.size());
  struct Block {
    size_t start;
    size_t width;
  };
  std::vector<Block> open;  // open[k] is the open block of column k
  auto close = [&](size_t end) {
    const Block& block = open.back();
    const size_t column = open.size() - 1;
    for (size_t i = block.start; i < end; ++i) {
      widths[i][column] = block.width;
    }
    open.pop_back();
  };
  for (size_t i = 0; i < lines.size(); ++i) {
    const size_t columns = lines[i].columnCells();
    widths[i].resize(columns);
    while (open.size() > columns) {
      close(i);
    }
    while (open.size() < columns) {
      open.push_back({i, kMinWidth});
    }
    for (size_t k = 0; k < columns; ++k) {
      open[k].width = std::max(open[k].width, codePointCount(lines[i].cells[k]) + kGap);
    }
  }
  while (!open.empty()) {
    close(lines.size());
  }
  return widths;
}

}  // namespace

size_t codePointCount(std::string_view text) {
  // Every byte but a continuation byte starts a character or stands for one: the count that the
  // help pages have always been aligned by, whether or not the text is well-formed.
  return static_cast<size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return !text::isUtf8Continuation(static_cast<unsigned char>(c));
  }));
}

std::string alignColumns(std::string_view text) {
  if (text.find('\t') == std::string_view::npos) {
    return std::string(text);
  }
  const std::vector<Line> lines = splitLines(text);
  const std::vector<std::vector<size_t>> widths = measure(lines);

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
