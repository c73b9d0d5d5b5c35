/*
 * Feeds canned answer bodies to formatListing and answerExcerpt and compares the exact lines,
 * fault texts and excerpts that come back. The later tests drive listCommands and listPanelButtons
 * through a fake fetcher, so they also cover the address asked for, the lines written before a
 * failure and the Fatal that ends the run. Bodies and lines travel as ByteBlocks; blocksOf and
 * joined turn them from and to plain strings. Nothing here reaches the network.
 */
#include "api/listing.h"
#include "text/byte_blocks_for_tests.h"

#include <gtest/gtest.h>

#include "core/fatal.h"

namespace qvn::api {
namespace {

// Builds one command record with a fixed name and computer. The extra text lands just before the
// closing brace, so it must be empty or begin with its own comma, as ,"allowParams":true does.
std::string command(const std::string& extra) {
  return R"({"name":"backup","computer":{"name":"Office PC"})" + extra + "}";
}

// The member name must match exactly and its value must be the JSON literal: the string "true",
// the number 1 and the spelling AllowParams all leave the line without --params, and none of them
// is a fault.
TEST(Listing, OnlyTheJsonValueTrueAsksForParams) {
  const std::string plain = "0 qvn --computer \"Office PC\" --trigger \"backup\"\n";
  const std::string params =
      "0 qvn --computer \"Office PC\" --trigger \"backup\" --params \"(your parameters)\"\n";
  struct {
    std::string member;
    std::string line;
  } const cases[] = {
      {R"(,"allowParams":true)", params},
      {R"(,"allowParams":false)", plain},
      {R"(,"allowParams":"true")", plain},
      {R"(,"allowParams":1)", plain},
      {R"(,"allowParams":null)", plain},
      {"", plain},
      {R"(,"AllowParams":true)", plain},
      // A member named twice: the later one wins.
      {R"(,"allowParams":true,"allowParams":false)", plain},
      {R"(,"allowParams":false,"allowParams":true)", params},
  };
  for (const auto& c : cases) {
    Listing listing = formatListing(ListKind::Commands,
                                    text::blocksOf(R"({"records":[)" + command(c.member) + "]}"));
    EXPECT_EQ(text::joined(listing.lines), c.line) << c.member;
    EXPECT_FALSE(listing.fault) << c.member;
  }
}

TEST(Listing, NamesAreDecodedAndPrintedUnescapedInTheServiceOrder) {
  const std::string body = R"({"records":[
    {"name":"say \"hi\"","computer":{"name":"Caf\u00e9 PC"},"allowParams":true,"id":7},
    {"name":"z","computer":{"name":"a b","os":"win"}},
    {"name":"a","computer":{"name":"\ud83d\ude00"}}
  ],"other":[1,2]})";
  Listing listing = formatListing(ListKind::Commands, text::blocksOf(body));
  EXPECT_EQ(text::joined(listing.lines),
            "0 qvn --computer \"Caf\xC3\xA9 PC\" --trigger \"say \"hi\"\" --params \"(your "
            "parameters)\"\n"
            "1 qvn --computer \"a b\" --trigger \"z\"\n"
            "2 qvn --computer \"\xF0\x9F\x98\x80\" --trigger \"a\"\n");
  EXPECT_FALSE(listing.fault);

  // A button takes its second name from panel, not computer. The stray "computer":1 would be a
  // fault in a command record, but is ignored in a button's.
  Listing buttons = formatListing(
      ListKind::PanelButtons,
      text::blocksOf(
          R"({"records":[{"name":"Lights on","panel":{"name":"Living room"}},{"name":"Fan","panel":{"name":"Home"},"computer":1}]})"));
  EXPECT_EQ(text::joined(buttons.lines),
            "0 qvn --panel \"Living room\" --button \"Lights on\"\n"
            "1 qvn --panel \"Home\" --button \"Fan\"\n");
  EXPECT_FALSE(buttons.fault);
}

TEST(Listing, WhereTheBlocksOfTheBodyEndChangesNothing) {
  // A member name, an escape, a multi-byte character and a fault, each cut at every place.
  const std::string body = R"({"records":[{"name":"caf\u00e9 \"x\"","computer":{"name":"PC )"
                           "\xC3\xA9"
                           R"("},"allowParams":true},{"name":7,"computer":{"name":"b"}}]})";
  // The body in one block is the reference for every cut below. The two ASSERTs pin it first,
  // since agreement with a wrong reference would prove nothing.
  const Listing whole = formatListing(ListKind::Commands, text::blocksOf(body));
  ASSERT_EQ(text::joined(whole.lines),
            "0 qvn --computer \"PC \xC3\xA9\" --trigger \"caf\xC3\xA9 \"x\"\" --params \"(your "
            "parameters)\"\n");
  ASSERT_EQ(whole.fault.value_or(""), "record 1 has a \"name\" that is a number, not a string");
  for (size_t step = 1; step <= 7; ++step) {
    text::ByteBlocks cut;
    for (size_t at = 0; at < body.size(); at += step) {
      // substr stops at the end of the body, so the last block may be shorter than the step.
      cut.blocks.push_back(body.substr(at, step));
    }
    // The blocks are handed over and used up by the call, which is why each step cuts the body
    // afresh.
    const Listing listing = formatListing(ListKind::Commands, std::move(cut));
    EXPECT_EQ(text::joined(listing.lines), text::joined(whole.lines)) << step;
    EXPECT_EQ(listing.fault, whole.fault) << step;
  }
}

// A fault of the whole answer gives no lines: a body that lacks its last brace loses even the line
// of the good record it holds. A fault of one record keeps the lines before it and drops what
// follows, so the good record after record 2 is not printed. Records are counted from 0, which
// makes the third one record 2.
TEST(Listing, AnswersOfTheWrongShape) {
  const std::string good = R"({"name":"n","computer":{"name":"c"}})";
  const std::string line0 = "0 qvn --computer \"c\" --trigger \"n\"\n";
  const std::string line1 = "1 qvn --computer \"c\" --trigger \"n\"\n";
  struct {
    std::string body;
    std::string lines;
    std::string fault;
  } const cases[] = {
      {R"({"records":[]})", "", ""},
      {"<html>Bad gateway</html>", "", "the answer is not JSON"},
      {"", "", "the answer is not JSON"},
      {R"({"records":[)" + good + "]", "", "the answer is not JSON"},
      {"[" + good + "]", "", "the answer is an array, not a JSON object"},
      {R"("records")", "", "the answer is a string, not a JSON object"},
      {"null", "", "the answer is null, not a JSON object"},
      {R"({"Records":[]})", "", "the answer has no \"records\""},
      {R"({"records":null})", "", "the answer's \"records\" is null, not an array"},
      {R"({"records":{"0":{}}})", "", "the answer's \"records\" is an object, not an array"},
      {R"({"records":[)" + good + "," + good + R"(,{"name":"n"},)" + good + "]}", line0 + line1,
       "record 2 has no \"computer\""},
      {R"({"records":[)" + good + R"(,{"name":"n","computer":"c"}]})", line0,
       "record 1 has a \"computer\" that is a string, not an object"},
      {R"({"records":[)" + good + R"(,{"name":5,"computer":{"name":"c"}}]})", line0,
       "record 1 has a \"name\" that is a number, not a string"},
      {R"({"records":[{"name":"n","computer":{}}]})", "",
       "the computer of record 0 has no \"name\""},
      {R"({"records":[7]})", "", "record 0 is a number, not an object"},
      // A later member of the same name wins, as in any decoded object.
      {R"({"records":7,"records":[)" + good + "]}", line0, ""},
      // One odd name shows a replacement mark and hides nothing; bytes after the value do.
      {R"({"records":[{"name":"a\ud800b","computer":{"name":"c)"
       "\xFF"
       R"("}},)" +
           good + "]}",
       "0 qvn --computer \"c\xEF\xBF\xBD\" --trigger \"a\xEF\xBF\xBD"
       "b\"\n" +
           line1,
       ""},
      {R"({"records":[]})" + std::string(1, '\0') + "garbage", "", "the answer is not JSON"},
  };
  for (const auto& c : cases) {
    Listing listing = formatListing(ListKind::Commands, text::blocksOf(c.body));
    EXPECT_EQ(text::joined(listing.lines), c.lines) << c.body;
    // An empty fault column stands for no fault, as value_or gives the empty text then.
    EXPECT_EQ(listing.fault.value_or(""), c.fault) << c.body;
  }
}

// Gives the same body to every fetchBody call and keeps the addresses in the order asked, so a
// test can check the request as well as the output.
class CannedFetcher : public http::Fetcher {
 public:
  std::string body;
  std::vector<std::string> asked;
  text::ByteBlocks fetchBody(const std::string& address) override {
    asked.push_back(address);
    return text::blocksOf(body);
  }
  // Listings must go through fetchBody, which has no time limit. A call here marks the test as
  // failed but lets it run on, so it still has to return something.
  std::optional<text::ByteBlocks> fetchBodyAnsweredBy(
      const std::string&, std::chrono::steady_clock::time_point) override {
    ADD_FAILURE() << "a listing has no end to its wait";
    return std::nullopt;
  }
};

// Record 0 must be out before the Fatal for record 1 leaves the call, so the output is checked
// after the catch. The message names the address without its query, while the fetcher sees it with
// ?token=tok.
TEST(Listing, FaultEndsTheRunAfterTheEarlierLinesAreOut) {
  CannedFetcher fetcher;
  fetcher.body = R"({"records":[{"name":"Fan","panel":{"name":"Home"}},{"name":"x"}]})";
  platform::StringOutput out;
  try {
    listPanelButtons("tok", fetcher, out);
    // FAIL returns from the test, so the checks after the catch run only when a Fatal was caught.
    FAIL() << "a record without a panel must end the run";
  } catch (const core::Fatal& fatal) {
    EXPECT_EQ(fatal.status(), core::kExitFailure);
    EXPECT_EQ(std::string(fatal.what()),
              "The panel button list from https://quorvane.com/api/panelbutton/list could not be "
              "read: record 1 has no \"panel\".");
  }
  EXPECT_EQ(out.text, "0 qvn --panel \"Home\" --button \"Fan\"\n");
  EXPECT_EQ(fetcher.asked,
            std::vector<std::string>{"https://quorvane.com/api/panelbutton/list?token=tok"});
}

TEST(Listing, AnAnswerThatIsNoListingIsQuotedWithItsStatusButNeverTheToken) {
  const std::string tok = "t0k3n-abcdefghijklmnopqrstuvwxyz";
  // Ten bytes short of the 160-byte bound, so the 32-byte token after it starts inside the excerpt
  // and ends at byte 182. A plain cut at 160 would show the token's first ten bytes; the expected
  // text has (token) in its place and leaves out the zz.
  const std::string filler(150, 'f');
  using text::TerminalCharset;
  struct {
    const char* what;
    int status;
    std::string start;
    TerminalCharset charset;
    std::string shown;
  } const cases[] = {
      {"no status known", 0, "{}", TerminalCharset::Utf8, ""},
      {"an empty answer", 401, "", TerminalCharset::Utf8,
       " The service answered with status 401, and nothing else."},
      {"the service's words", 401, R"({"error":"Unknown token."})", TerminalCharset::Utf8,
       R"( The service answered with status 401: "{"error":"Unknown token."}".)"},
      {"the token echoed", 403, "no " + tok + " here", TerminalCharset::Utf8,
       R"( The service answered with status 403: "no (token) here".)"},
      {"the token across the bound", 500, filler + tok + "zz", TerminalCharset::Utf8,
       " The service answered with status 500: \"" + filler + "(token)...\"."},
      {"a control and a line break", 502,
       "<h1>\x1b]0;x\x07"
       "Bad\nGateway</h1>",
       TerminalCharset::Utf8,
       R"( The service answered with status 502: "<h1>\x1b]0;x\x07Bad\x0aGateway</h1>".)"},
      {"cut after a whole character", 404, std::string(159, 'a') + "\xC3\xA9" + "bbb",
       TerminalCharset::Utf8,
       " The service answered with status 404: \"" + std::string(159, 'a') + "\xC3\xA9...\"."},
      {"an 8-bit terminal", 401, "\xD0\x9E\xD1\x84", TerminalCharset::EightBit,
       R"( The service answered with status 401: "\u041e\u0444".)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string shown = answerExcerpt(c.status, c.start, tok, c.charset);
    EXPECT_EQ(shown, c.shown);
    // Looks for just the first eight characters, t0k3n-ab, so that a token cut short is caught as
    // well as a whole one.
    EXPECT_EQ(shown.find(tok.substr(0, 8)), std::string::npos);
  }
}

// Adds a status that the test can set. Its starting value, 0, is the one answerExcerpt takes as
// unknown.
class StatusFetcher : public CannedFetcher {
 public:
  int status = 0;
  int lastStatus() const override { return status; }
};

// An answer without records gets the status and the start of its body added to the message, with
// the token in it replaced.
TEST(Listing, TheWholeAnswersFaultCarriesTheServicesWordsARecordsDoesNot) {
  StatusFetcher fetcher;
  fetcher.status = 401;
  fetcher.body = R"({"error":"Unknown token tk-77."})";
  platform::StringOutput out;
  try {
    listCommands("tk-77", fetcher, out);
    FAIL() << "an answer without records must end the run";
  } catch (const core::Fatal& fatal) {
    EXPECT_EQ(std::string(fatal.what()),
              "The command list from https://www.quorvane.com/api/command/list could not be "
              "read: the answer has no \"records\". The service answered with status 401: "
              "\"{\"error\":\"Unknown token (token).\"}\".");
  }
  // Now the answer is a listing with a bad record, so the message ends at the record's fault
  // although the status is known.
  fetcher.status = 200;
  fetcher.body = R"({"records":[{"name":"x"}]})";
  try {
    listCommands("tk-77", fetcher, out);
    FAIL() << "a record without a computer must end the run";
  } catch (const core::Fatal& fatal) {
    EXPECT_EQ(std::string(fatal.what()),
              "The command list from https://www.quorvane.com/api/command/list could not be "
              "read: record 0 has no \"computer\".");
  }
}

}  // namespace
}  // namespace qvn::api
