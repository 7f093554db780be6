#include "shell/bridge.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "json/reader.h"

namespace velmora::shell {
namespace {

json::Value parsed(const std::string& text) {
  return json::parse(text).value();
}

// A message as the bridge's script posts it: the page's values as JSON texts of their own.
std::string message(const std::string& kind, const std::string& values, const std::string& ids) {
  return R"({"token":"0123456789abcdef0123456789abcdef","kind":")" + kind + "\"" + values + ids +
         "}";
}

const std::string kIds = R"(,"resolve":17,"reject":4294967295)";

TEST(BridgeTest, ReadsInvocationsAndOpenCalls) {
  auto invoke = parse_page_message(message(
      "invoke", R"(,"name":"\"scanner_command\"","args":"{\"command\":\"get_barcodes\"}")", kIds));
  ASSERT_TRUE(invoke);
  EXPECT_EQ(invoke->token, "0123456789abcdef0123456789abcdef");
  EXPECT_EQ(invoke->callbacks.resolve, 17u);
  EXPECT_EQ(invoke->callbacks.reject, 4294967295u);
  const auto& call = std::get<InvokeMessage>(invoke->call);
  EXPECT_EQ(call.name, "scanner_command");
  EXPECT_EQ(call.arguments, parsed(R"({"command":"get_barcodes"})"));

  // The page leaves "args" out when it passes none; names pass exactly as sent.
  auto bare = parse_page_message(message("invoke", R"(,"name":"\"Login \"")", kIds));
  ASSERT_TRUE(bare);
  const auto& bare_call = std::get<InvokeMessage>(bare->call);
  EXPECT_EQ(bare_call.name, "Login ");
  EXPECT_TRUE(bare_call.arguments.is_null());

  auto open = parse_page_message(message("open", R"(,"url":"\"https://x.example/a\"")", kIds));
  ASSERT_TRUE(open);
  EXPECT_EQ(std::get<OpenMessage>(open->call).url, "https://x.example/a");
}

// What the JSON reader refuses in a value the page gave is that call's rejection, word for word,
// and the callbacks stay readable.
TEST(BridgeTest, AMessageWithItsCallbacksButNoReadableCallIsRejected) {
  const std::string deep = std::string(200, '[') + std::string(200, ']');
  const std::pair<std::string, std::string> cases[] = {
      {message("invoke", R"(,"name":"\"scanner_command\"","args":"{\"command\":\"\\ud800\"}")",
               kIds),
       "unexpected end of hex escape at line 1 column 19"},
      {message("invoke", R"(,"name":"\"fetch_products\"","args":"{\"eanNumbers\":)" + deep + "}\"",
               kIds),
       "recursion limit exceeded at line 1 column 142"},
      {message("invoke", R"(,"name":"\"\\udc00\"")", kIds),
       "lone leading surrogate in hex escape at line 1 column 7"},
      {message("open", R"(,"url":"\"\\ud800\"")", kIds),
       "unexpected end of hex escape at line 1 column 8"},
      {message("invoke", R"(,"name":"7")", kIds), "the command name must be a string"},
      {message("invoke", "", kIds), "the command name must be a string"},
      {message("invoke", R"(,"name":"\"x\"","args":{})", kIds), "malformed page message"},
      {message("open", R"(,"url":"null")", kIds), "the address to open must be a string"},
      {message("open", "", kIds), "the address to open must be a string"},
      {message("listen", "", kIds), "unknown kind of page message"},
      {R"({"token":"t","resolve":17,"reject":4294967295})", "unknown kind of page message"},
  };
  for (const auto& [text, rejection] : cases) {
    auto read = parse_page_message(text);
    ASSERT_TRUE(read) << text;
    EXPECT_EQ(read->callbacks.resolve, 17u);
    EXPECT_EQ(read->callbacks.reject, 4294967295u);
    const auto* malformed = std::get_if<MalformedCall>(&read->call);
    ASSERT_NE(malformed, nullptr) << text;
    EXPECT_EQ(malformed->text, rejection) << text;
  }
}

TEST(BridgeTest, AMessageThatCannotBeAnsweredIsAnError) {
  const std::pair<std::string, std::string> cases[] = {
      {"not json", "unreadable page message: expected ident at line 1 column 2"},
      // What the earlier form of the message looked like: no token.
      {R"({"kind":"invoke","name":"x","args":{},"resolve":1,"reject":2})",
       "page message without its token"},
      {R"({"token":7,"kind":"invoke","name":"\"x\"","resolve":1,"reject":2})",
       "page message without its token"},
      {message("invoke", R"(,"name":"\"x\"")", ""), "page message without its two callback ids"},
      {message("invoke", "", R"(,"resolve":0,"reject":2)"),
       "page message without its two callback ids"},
      {message("invoke", "", R"(,"resolve":-1,"reject":2)"),
       "page message without its two callback ids"},
      {message("invoke", "", R"(,"resolve":1.5,"reject":2)"),
       "page message without its two callback ids"},
      {message("invoke", "", R"(,"resolve":4294967296,"reject":2)"),
       "page message without its two callback ids"},
      {message("invoke", "", R"(,"resolve":"1","reject":2)"),
       "page message without its two callback ids"},
      {message("invoke", "", R"(,"resolve":3,"reject":3)"),
       "page message without its two callback ids"},
      {R"([1,2])", "page message without its token"},
  };
  for (const auto& [text, error] : cases) {
    auto read = parse_page_message(text);
    ASSERT_FALSE(read) << text;
    EXPECT_EQ(read.error().rejection_text(), error) << text;
  }
}

TEST(BridgeTest, EachLoadGetsAFreshTokenThatTheScriptHolds) {
  const Expected<std::string> first = fresh_bridge_token();
  const Expected<std::string> second = fresh_bridge_token();
  ASSERT_TRUE(first && second);
  EXPECT_NE(*first, *second);
  EXPECT_TRUE(std::all_of(first->begin(), first->end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
  })) << *first;
  EXPECT_EQ(first->size(), 32u);
  const std::string script = bridge_script(*first);
  EXPECT_NE(script.find("const token = \"" + *first + "\";"), std::string::npos);
  EXPECT_EQ(script.find("@TOKEN@"), std::string::npos);
}

TEST(BridgeTest, ReplyScriptsCallTheCallbackWithTheValueAsWritten) {
  EXPECT_EQ(
      reply_script(42, parsed(R"({"b":[1,-2,1.5],"a":"x\"</script>\u2028"})")),
      "window.__velmora.__settle(42, {\"a\":\"x\\\"</script>\xE2\x80\xA8\",\"b\":[1,-2,1.5]});");
  EXPECT_EQ(reply_script(4294967295u, json::Value("command x not found")),
            "window.__velmora.__settle(4294967295, \"command x not found\");");
  EXPECT_EQ(reply_script(1, json::Value()), "window.__velmora.__settle(1, null);");
}

}  // namespace
}  // namespace velmora::shell
