#include "json/events.h"
#include "json/members.h"
#include "text/byte_blocks_for_tests.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace qvn::json {
namespace {

// The tree decoder, as the oracle of what the event readers must agree with.
using JsonValue = nlohmann::json;

const std::string kFFFD = "\xEF\xBF\xBD";

// The body cut into blocks of `step` bytes: every escape, character and name cut at every place.
text::ByteBlocks cutEvery(const std::string& body, size_t step) {
  text::ByteBlocks cut;
  for (size_t at = 0; at < body.size(); at += step) {
    cut.blocks.push_back(body.substr(at, step));
  }
  return cut;
}

std::optional<MemberText> tokenOf(const std::string& body, size_t step = 0) {
  return readMembers(step == 0 ? text::blocksOf(body) : cutEvery(body, step), {"token"})[0];
}

TEST(JsonMembers, TextFormsAreTheTreeDecodersCompactText) {
  struct {
    const char* value;
    const char* text;
  } cases[] = {
      {R"("plain")", "plain"},
      {R"("a\"b\\c\u00e9\n")", "a\"b\\c\xC3\xA9\n"},
      {"null", "null"},
      {"true", "true"},
      {"-12", "-12"},
      {"18446744073709551615", "18446744073709551615"},
      {"1.0", "1.0"},
      {"1e2", "100.0"},
      {"-0.0", "-0.0"},
      {"0.1", "0.1"},
      {R"([ 1 , "x\ty" , [ ] , { } ])", R"([1,"x\ty",[],{}])"},
      {R"({"b":1,"a":{"d":[{"z":0,"y":1}],"c":2}})", R"({"a":{"c":2,"d":[{"y":1,"z":0}]},"b":1})"},
      {R"({"k":1,"k":2,"j":{"k":3}})", R"({"j":{"k":3},"k":2})"},
      {R"({"\u00e9":1,"z":2,"é":3})", "{\"z\":2,\"\xC3\xA9\":3}"},
      {R"({"a":{"y":1,"x":2},"a":[3]})", R"({"a":[3]})"},
  };
  for (const auto& c : cases) {
    const std::string body = std::string(R"({"other":[{"b":1,"a":2}],"token":)") + c.value + "}";
    const JsonValue tree = JsonValue::parse(body);
    const std::string treeText =
        tree["token"].is_string() ? tree["token"].get<std::string>() : tree["token"].dump();
    ASSERT_EQ(treeText, c.text) << c.value;  // the fixture itself: what the tree gives today
    for (const size_t step : std::initializer_list<size_t>{0, 1, 3}) {
      const std::optional<MemberText> token = tokenOf(body, step);
      ASSERT_TRUE(token.has_value()) << c.value;
      EXPECT_EQ(token->text, c.text) << c.value << " in blocks of " << step;
      EXPECT_EQ(token->isText, tree["token"].is_string()) << c.value;
    }
  }
}

TEST(JsonMembers, OddTextInStringsIsReadAsReplacementCharacters) {
  struct {
    std::string value;  // inside the quotes of the token
    std::string text;
  } cases[] = {
      {R"(a\ud800b)", "a" + kFFFD + "b"},                                 // high half alone
      {R"(a\udc00b)", "a" + kFFFD + "b"},                                 // low half alone
      {R"(\ud83d\ude00)", "\xF0\x9F\x98\x80"},                            // a whole pair
      {R"(\ud800\ud83d\ude00)", kFFFD + "\xF0\x9F\x98\x80"},              // then a pair
      {R"(\ud83d\ude00\ud800\u0041)", "\xF0\x9F\x98\x80" + kFFFD + "A"},  // after a pair
      {R"(\ud800\u0041)", kFFFD + "A"},                                   // then a plain escape
      {R"(\ud800\n)", kFFFD + "\n"},                                      // then another escape
      {R"(\ud800)", kFFFD},                                               // at the end
      {R"(\\ud800)", "\\ud800"},                                          // not an escape at all
      {"a\xFF"
       "b",
       "a" + kFFFD + "b"},  // no character starts so
      {"\xC3", kFFFD},      // cut at the end
      {"\xE2\x82"
       "x",
       kFFFD + "x"},                                                     // cut short: one mark
      {"\xED\xA0\x80", kFFFD + kFFFD + kFFFD},                           // a surrogate as UTF-8
      {"\xF4\x90\x80\x80", kFFFD + kFFFD + kFFFD + kFFFD},               // above U+10FFFF
      {"\xC0\xAF", kFFFD + kFFFD},                                       // an overlong form
      {"\xE2\x82\xAC\xF0\x9F\x98\x80", "\xE2\x82\xAC\xF0\x9F\x98\x80"},  // valid, unchanged
  };
  for (const auto& c : cases) {
    const std::string body = R"({"token":")" + c.value + R"(","after":1})";
    for (const size_t step : std::initializer_list<size_t>{0, 1, 2, 5}) {
      const std::optional<MemberText> token = tokenOf(body, step);
      ASSERT_TRUE(token.has_value()) << c.value << " in blocks of " << step;
      EXPECT_EQ(token->text, c.text) << c.value << " in blocks of " << step;
    }
  }
}

TEST(JsonMembers, BodiesThatAreNotOneJsonObjectHaveNoMembers) {
  const std::string cases[] = {
      std::string(R"({"token":"t"})") + '\0',
      std::string(R"({"token":"t"})") + '\0' + "garbage",
      R"({"token":"t"} x)",
      R"({"token":"t"}{})",
      R"(["token","t"])",
      R"("token")",
      "{\"token\":\"t\"}\xFF",
      R"({"token":"a\u12"})",
      "{\"token\":\"a\x01\"}",
      R"({"token":1e400})",
      "",
  };
  for (const std::string& body : cases) {
    EXPECT_FALSE(tokenOf(body).has_value()) << body;
  }
  // JSON whitespace after the value is fine.
  EXPECT_TRUE(tokenOf("{\"token\":\"t\"} \r\n\t").has_value());
}

TEST(JsonMembers, AnyDepthWorks) {
  const size_t depth = 100000;  // a body of about a megabyte, deeper than any stack
  const std::string arrays = std::string(depth, '[') + std::string(depth, ']');
  EXPECT_EQ(tokenOf(R"({"token":)" + arrays + "}")->text, arrays);

  std::string objects;
  for (size_t i = 0; i < depth; ++i) {
    objects += R"({"b":0,"a":)";
  }
  objects += "null" + std::string(depth, '}');
  std::string sorted;
  for (size_t i = 0; i < depth; ++i) {
    sorted += R"({"a":)";
  }
  sorted += "null";
  for (size_t i = 0; i < depth; ++i) {
    sorted += R"(,"b":0})";
  }
  EXPECT_EQ(tokenOf(R"({"token":)" + objects + "}")->text, sorted);
  // The same depth in a member nobody reads is passed over.
  EXPECT_EQ(tokenOf(R"({"skip":)" + objects + R"(,"token":"t"})")->text, "t");
}

TEST(JsonMembers, AbsentMembersAndTheirTextForm) {
  const auto found =
      readMembers(text::blocksOf(R"({"pairCode":7,"Token":"x"})"), {"token", "pairCode"});
  EXPECT_FALSE(found[0].has_value());
  EXPECT_EQ(textForm(found[0]), "null");
  ASSERT_TRUE(found[1].has_value());
  EXPECT_FALSE(found[1]->isText);
  EXPECT_EQ(textForm(found[1]), "7");
}

}  // namespace
}  // namespace qvn::json
