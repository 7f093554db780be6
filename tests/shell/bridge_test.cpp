/*
 * Tests the page side of the bridge. parse_page_head reads a small JSON head carrying a token, a
 * kind and two callback ids. read_page_call combines that head with a values object into an
 * InvokeMessage, an OpenMessage or a MalformedCall. Each value in that object is itself a JSON
 * text held in a string, so it is parsed a second time. The file also covers fresh tokens, the
 * script they are put into, and the reply scripts that settle a page's callback.
 */
#include "shell/bridge.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "json/reader.h"

namespace velmora::shell {
namespace {

json::Value parsed(const std::string& text) {
  // Used only on texts the test knows are valid JSON.
  return json::parse(text).value();
}

// 4294967295 is the largest 32-bit unsigned value and is accepted. The head tests refuse
// 4294967296, so callback ids are 32-bit.
const std::string kIds = R"(,"resolve":17,"reject":4294967295)";

// A head as the bridge's script posts it.
std::string head(const std::string& kind, const std::string& ids = kIds) {
  // Passing "" as ids leaves both callback ids out of the head.
  return R"({"token":"0123456789abcdef0123456789abcdef","kind":")" + kind + "\"" + ids + "}";
}

// A call as the page makes it: the head, then its values as JSON texts of their own.
PageCall call_of(const std::string& head_text, const std::string& values) {
  Expected<PageHead> read = parse_page_head(head_text);
  EXPECT_TRUE(read) << head_text;
  // EXPECT rather than ASSERT, so a bad head is reported and still yields a MalformedCall. The
  // caller's checks then fail on its text.
  return read ? read_page_call(*read, values) : PageCall(MalformedCall{"unread head"});
}

TEST(BridgeTest, ReadsInvocationsAndOpenCalls) {
  const Expected<PageHead> read = parse_page_head(head("invoke"));
  ASSERT_TRUE(read);
  EXPECT_EQ(read->token, "0123456789abcdef0123456789abcdef");
  EXPECT_EQ(read->callbacks.resolve, 17u);
  EXPECT_EQ(read->callbacks.reject, 4294967295u);
  const PageCall invoke = read_page_call(
      *read, R"({"name":"\"scanner_command\"","args":"{\"command\":\"get_barcodes\"}"})");
  const auto& call = std::get<InvokeMessage>(invoke);
  EXPECT_EQ(call.name, "scanner_command");
  EXPECT_EQ(call.arguments, parsed(R"({"command":"get_barcodes"})"));

  // The page leaves "args" out when it passes none; names pass exactly as sent.
  const PageCall bare = call_of(head("invoke"), R"({"name":"\"Login \""})");
  const auto& bare_call = std::get<InvokeMessage>(bare);
  EXPECT_EQ(bare_call.name, "Login ");
  EXPECT_TRUE(bare_call.arguments.is_null());

  const PageCall open = call_of(head("open"), R"({"url":"\"https://x.example/a\""})");
  EXPECT_EQ(std::get<OpenMessage>(open).url, "https://x.example/a");
}

// What the JSON reader refuses in a value the page gave is that call's rejection, word for word;
// the head, read apart, keeps the callbacks readable.
TEST(BridgeTest, AMessageWithItsCallbacksButNoReadableCallIsRejected) {
  // 200 nested arrays. The inner reader gives up at column 142, well before their end.
  const std::string deep = std::string(200, '[') + std::string(200, ']');
  struct Case {
    std::string head;
    std::string values;
    std::string rejection;
  };
  // The rejection texts come from three sources. An unreadable inner value gives the reader's
  // message, with line and column counted inside that inner text. A value of the wrong type gives
  // its own message. Values that are not strings, a list instead of an object, empty or cut-off
  // text, and an unknown or missing kind each give theirs.
  const Case cases[] = {
      {head("invoke"), R"({"name":"\"scanner_command\"","args":"{\"command\":\"\\ud800\"}"})",
       "unexpected end of hex escape at line 1 column 19"},
      {head("invoke"), R"({"name":"\"fetch_products\"","args":"{\"eanNumbers\":)" + deep + "}\"}",
       "recursion limit exceeded at line 1 column 142"},
      {head("invoke"), R"({"name":"\"\\udc00\""})",
       "lone leading surrogate in hex escape at line 1 column 7"},
      {head("open"), R"({"url":"\"\\ud800\""})", "unexpected end of hex escape at line 1 column 8"},
      {head("invoke"), R"({"name":"7"})", "the command name must be a string"},
      {head("invoke"), "{}", "the command name must be a string"},
      {head("invoke"), R"({"name":"\"x\"","args":{}})", "malformed page message"},
      {head("invoke"), R"(["\"x\""])", "malformed page message"},
      {head("invoke"), "", "malformed page message"},
      {head("invoke"), R"({"name":"\"x\"")", "malformed page message"},
      {head("open"), R"({"url":"null"})", "the address to open must be a string"},
      {head("open"), "{}", "the address to open must be a string"},
      {head("listen"), "{}", "unknown kind of page message"},
      {R"({"token":"t","resolve":17,"reject":4294967295})", R"({"name":"\"x\""})",
       "unknown kind of page message"},
  };
  for (const Case& c : cases) {
    const PageCall call = call_of(c.head, c.values);
    const auto* malformed = std::get_if<MalformedCall>(&call);
    ASSERT_NE(malformed, nullptr) << c.values;
    EXPECT_EQ(malformed->text, c.rejection) << c.values;
  }
  // 4194304 is 4 × 1024 × 1024.
  EXPECT_EQ(oversized_call_text(), "the values of the call are larger than 4194304 characters");
}

TEST(BridgeTest, AHeadThatCannotBeAnsweredIsAnError) {
  // Every case fails in parse_page_head. The ids must be whole numbers from 1 to 4294967295 and
  // must differ from each other, and the token must be a string.
  const std::pair<std::string, std::string> cases[] = {
      {"not json", "unreadable page message: expected ident at line 1 column 2"},
      // What an earlier form of the message looked like: everything in one object, no token.
      {R"({"kind":"invoke","name":"x","args":{},"resolve":1,"reject":2})",
       "page message without its token"},
      {R"({"token":7,"kind":"invoke","resolve":1,"reject":2})", "page message without its token"},
      {head("invoke", ""), "page message without its two callback ids"},
      {head("invoke", R"(,"resolve":0,"reject":2)"), "page message without its two callback ids"},
      {head("invoke", R"(,"resolve":-1,"reject":2)"), "page message without its two callback ids"},
      {head("invoke", R"(,"resolve":1.5,"reject":2)"), "page message without its two callback ids"},
      {head("invoke", R"(,"resolve":4294967296,"reject":2)"),
       "page message without its two callback ids"},
      {head("invoke", R"(,"resolve":"1","reject":2)"), "page message without its two callback ids"},
      {head("invoke", R"(,"resolve":3,"reject":3)"), "page message without its two callback ids"},
      {R"([1,2])", "page message without its token"},
      // The bridge's heads are short; a long one is not read at all.
      {head("invoke" + std::string(kMaxPageHeadLength, ' ')), "page message head too long"},
  };
  for (const auto& [text, error] : cases) {
    auto read = parse_page_head(text);
    ASSERT_FALSE(read) << text;
    EXPECT_EQ(read.error().rejection_text(), error) << text;
  }
}

// Two calls must give different tokens of 32 lowercase hex digits. bridge_script must contain the
// token as a string constant and keep no "@TOKEN@" placeholder.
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
  // The keys come out sorted ("a" before "b") and only the quote is escaped. "</script>" and
  // U+2028 pass through as written.
  EXPECT_EQ(
      reply_script(42, parsed(R"({"b":[1,-2,1.5],"a":"x\"</script>\u2028"})")),
      "window.__velmora.__settle(42, {\"a\":\"x\\\"</script>\xE2\x80\xA8\",\"b\":[1,-2,1.5]});");
  EXPECT_EQ(reply_script(4294967295u, json::Value("command x not found")),
            "window.__velmora.__settle(4294967295, \"command x not found\");");
  EXPECT_EQ(reply_script(1, json::Value()), "window.__velmora.__settle(1, null);");
}

}  // namespace
}  // namespace velmora::shell
