#include "shell/bridge.h"

#include <gtest/gtest.h>

#include "json/reader.h"

namespace velmora::shell {
namespace {

json::Value parsed(const std::string& text) {
  return json::parse(text).value();
}

TEST(BridgeTest, ReadsInvocationsAndOpenCalls) {
  auto invoke = parse_page_message(
      R"({"kind":"invoke","name":"scanner_command","args":{"command":"get_barcodes"},"resolve":17,"reject":4294967295})");
  ASSERT_TRUE(invoke);
  const auto& message = std::get<PageMessage>(*invoke);
  EXPECT_EQ(message.callbacks.resolve, 17u);
  EXPECT_EQ(message.callbacks.reject, 4294967295u);
  const auto& call = std::get<InvokeMessage>(message.call);
  EXPECT_EQ(call.name, "scanner_command");
  EXPECT_EQ(call.arguments, parsed(R"({"command":"get_barcodes"})"));

  // The page leaves "args" out when it passes none; names pass exactly as sent.
  auto bare = parse_page_message(R"({"kind":"invoke","name":"Login ","resolve":1,"reject":2})");
  ASSERT_TRUE(bare);
  const auto& bare_call = std::get<InvokeMessage>(std::get<PageMessage>(*bare).call);
  EXPECT_EQ(bare_call.name, "Login ");
  EXPECT_TRUE(bare_call.arguments.is_null());

  auto open =
      parse_page_message(R"({"kind":"open","url":"https://x.example/a","resolve":5,"reject":6})");
  ASSERT_TRUE(open);
  EXPECT_EQ(std::get<OpenMessage>(std::get<PageMessage>(*open).call).url, "https://x.example/a");
}

TEST(BridgeTest, AMessageWithItsCallbacksButNoCallIsRejected) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"kind":"invoke","name":7,"resolve":1,"reject":2})", "the command name must be a string"},
      {R"({"kind":"invoke","resolve":1,"reject":2})", "the command name must be a string"},
      {R"({"kind":"open","url":null,"resolve":1,"reject":2})",
       "the address to open must be a string"},
      {R"({"kind":"listen","resolve":1,"reject":2})", "unknown kind of page message"},
      {R"({"resolve":1,"reject":2})", "unknown kind of page message"},
  };
  for (const auto& [text, rejection] : cases) {
    auto message = parse_page_message(text);
    ASSERT_TRUE(message) << text;
    const auto* malformed = std::get_if<MalformedCall>(&*message);
    ASSERT_NE(malformed, nullptr) << text;
    EXPECT_EQ(malformed->callbacks.resolve, 1u);
    EXPECT_EQ(malformed->callbacks.reject, 2u);
    EXPECT_EQ(malformed->text, rejection);
  }
}

TEST(BridgeTest, AMessageThatCannotBeAnsweredIsAnError) {
  const std::pair<const char*, const char*> cases[] = {
      {"not json", "unreadable page message: expected ident at line 1 column 2"},
      {R"({"kind":"invoke","name":"x"})", "page message without its two callback ids"},
      {R"({"kind":"invoke","name":"x","resolve":0,"reject":2})",
       "page message without its two callback ids"},
      {R"({"kind":"invoke","name":"x","resolve":-1,"reject":2})",
       "page message without its two callback ids"},
      {R"({"kind":"invoke","name":"x","resolve":1.5,"reject":2})",
       "page message without its two callback ids"},
      {R"({"kind":"invoke","name":"x","resolve":4294967296,"reject":2})",
       "page message without its two callback ids"},
      {R"({"kind":"invoke","name":"x","resolve":"1","reject":2})",
       "page message without its two callback ids"},
      {R"({"kind":"invoke","name":"x","resolve":3,"reject":3})",
       "page message without its two callback ids"},
      {R"([1,2])", "page message without its two callback ids"},
  };
  for (const auto& [text, error] : cases) {
    auto message = parse_page_message(text);
    ASSERT_FALSE(message) << text;
    EXPECT_EQ(message.error().rejection_text(), error) << text;
  }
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
