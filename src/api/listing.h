// The two listings: every record of the account's commands or panel buttons as a numbered,
// ready-to-type qvn command line, in the service's order.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "http/fetch.h"
#include "platform/output.h"
#include "text/byte_blocks.h"
#include "text/terminal_text.h"

namespace qvn::api {

enum class ListKind { Commands, PanelButtons };

// The request address: commands on siteBase, panel buttons on apexBase.
std::string listingAddress(ListKind kind, const std::string& token);

struct Listing {
  text::ByteBlocks lines;            // one line per record up to the first faulty one
  std::optional<std::string> fault;  // what was wrong with the answer, in plain words
  bool notAListing = false;          // the fault is the whole answer's, not a record's
};

// The longest start of an answer that a failure shows.
inline constexpr size_t kAnswerExcerptBytes = 160;

// What a failure says of an answer that is not a listing at all: its status and the start of
// its body, " The service answered with status 401: "Unknown token…"", shown as a terminal is
// shown names (every control and format character escaped; `charset` as the terminal reads),
// cut at a whole character after kAnswerExcerptBytes, and with every occurrence of `token`
// replaced, so the token is never shown. Empty when the status is unknown (0).
std::string answerExcerpt(int status, std::string_view start, std::string_view token,
                          text::TerminalCharset charset);

// Turns an answer body into lines. A body that is not one JSON object with a `records` array
// gives no lines and a fault; a record of the wrong shape stops the lines before it. The body is
// read in one pass of parser events and never built as a tree, and each of its blocks is freed
// once read, so the lines reuse its memory: a listing holds about the size of its body at most.
// With `terminal`, the names are for a terminal that reads bytes so, and the control characters
// of every name are shown visibly (terminal_text.h); without, they go as sent.
Listing formatListing(ListKind kind, text::ByteBlocks body,
                      std::optional<text::TerminalCharset> terminal = std::nullopt);

// Sends the request and prints the lines. An answer of the wrong shape throws Fatal after the
// lines of the records before the fault have been written.
void listCommands(const std::string& token, http::Fetcher& fetcher, platform::Output& out);
void listPanelButtons(const std::string& token, http::Fetcher& fetcher, platform::Output& out);

}  // namespace qvn::api
