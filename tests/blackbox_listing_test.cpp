// The two listings through the real binary and the stand-in.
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

}  // namespace
}  // namespace qvn::testing
