// The command bridge between the pages and the shell: the script injected into the program's own
// top-level page, the messages it posts, and the scripts that answer them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "json/value.h"
#include "support/expected.h"

namespace velmora::shell {

// The name of the script message handler the page posts to.
inline constexpr std::string_view kBridgeHandlerName = "velmora";

// A fresh random token for one page load: 32 lowercase hexadecimal digits from the system's
// generator of secrets.
Expected<std::string> fresh_bridge_token();

// Defines `window.__velmora` at document start: `invoke(name, args)` and `open(url)`, each
// returning a promise that a reply script settles. Every message it posts carries `token`, which
// only this script's closure holds, so that the shell can tell its messages from any other
// frame's. `token` must be hexadecimal digits.
std::string bridge_script(std::string_view token);

// The two callbacks of one call in the page; exactly one of them is ever called.
struct CallbackIds {
  std::uint32_t resolve = 0;
  std::uint32_t reject = 0;
};

struct InvokeMessage {
  std::string name;
  json::Value arguments;  // null when the page gave none
};

struct OpenMessage {
  std::string url;
};

// A call whose callbacks could be read but whose values could not: it is rejected with `text`.
struct MalformedCall {
  std::string text;
};

// One message from the page. The values the page gave (name, arguments, address) travel as JSON
// texts of their own inside the message, so a value the JSON reader refuses leaves the callback
// ids readable and the call is rejected with the reader's message.
struct PageMessage {
  std::string token;
  CallbackIds callbacks;
  std::variant<InvokeMessage, OpenMessage, MalformedCall> call;
};

// Reads one message. A message without a token or without readable callback ids gives an error:
// it cannot be answered.
Expected<PageMessage> parse_page_message(std::string_view text);

// The script that calls callback `id` in the page with `value`.
std::string reply_script(std::uint32_t id, const json::Value& value);

}  // namespace velmora::shell
