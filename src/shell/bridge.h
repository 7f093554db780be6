// The command bridge between the pages and the shell: the script injected into the program's own
// top-level page, the messages it posts, and the scripts that answer them.
#pragma once

#include <cstddef>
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

// Defines `window.__velmora` at document start in a document of the program's origin:
// `invoke(name, args)` and `open(url)`, each returning a promise that a reply script settles. Every
// message it posts carries `token`, which only this script's closure holds, so that the shell can
// tell its messages from any other frame's. `token` must be hexadecimal digits.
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

using PageCall = std::variant<InvokeMessage, OpenMessage, MalformedCall>;

// A page message comes in two JSON texts: the head, an object with "token", "kind" and the
// callback ids "resolve" and "reject", and the values, an object whose members ("name" and "args",
// or "url") are JSON texts of the values the page gave. So a value that the JSON reader refuses,
// or one too large to read, leaves the callback ids readable and the call is rejected.
struct PageHead {
  std::string token;
  CallbackIds callbacks;
  std::string kind;
};

// The longest head the bridge sends, with room to spare; the longest values text (in UTF-16 code
// units, as the page measures it) that is read: far above anything the pages send.
inline constexpr std::size_t kMaxPageHeadLength = 256;
inline constexpr std::size_t kMaxPageValuesLength = std::size_t{4} << 20U;

// Reads the head. A head without a token or without readable callback ids gives an error: the
// call cannot be answered.
Expected<PageHead> parse_page_head(std::string_view text);

// Reads the values of the call that `head` announces.
PageCall read_page_call(const PageHead& head, std::string_view values);

// The rejection of a call whose values are longer than kMaxPageValuesLength.
std::string oversized_call_text();

// The script that calls callback `id` in the page with `value`.
std::string reply_script(std::uint32_t id, const json::Value& value);

}  // namespace velmora::shell
