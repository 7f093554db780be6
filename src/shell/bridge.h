// The command bridge between the pages and the shell: the script injected into every page, the
// messages it posts, and the scripts that answer them.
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

// Defines `window.__velmora` at document start: `invoke(name, args)` and `open(url)`, each
// returning a promise that a reply script settles.
std::string_view bridge_script();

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

struct PageMessage {
  CallbackIds callbacks;
  std::variant<InvokeMessage, OpenMessage> call;
};

// A message whose callbacks could be read but whose call could not: it is rejected with `text`.
struct MalformedCall {
  CallbackIds callbacks;
  std::string text;
};

// Reads one message from the page. A message without readable callback ids gives an error: it
// cannot be answered.
Expected<std::variant<PageMessage, MalformedCall>> parse_page_message(std::string_view text);

// The script that calls callback `id` in the page with `value`.
std::string reply_script(std::uint32_t id, const json::Value& value);

}  // namespace velmora::shell
