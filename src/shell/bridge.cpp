/*
 * Carries calls from the page to the shell and replies back. bridge_script fills the given token
 * into the script a page runs, and each page message then arrives as two JSON texts, a head and
 * the values. parse_page_head checks the head's size, token field and two distinct callback ids
 * and records its kind before the values are read. read_page_call then parses the values into an
 * invoke, an open or a malformed call. reply_script turns one callback id and a result into the
 * script that settles the page's promise.
 */
#include "shell/bridge.h"

#include <limits>
#include <optional>

#include "json/reader.h"
#include "json/writer.h"

namespace velmora::shell {
namespace {

// Callback ids are random, so a reply meant for a page that has since been reloaded finds no
// callback in the new page and only leaves a warning in its console. The handler, the token and
// the functions the messages are made with are taken before any page script runs.
constexpr std::string_view kBridgeScript = R"js((() => {
  if (window.__velmora || !/^velmora:\/\/localhost(?:[/?#]|$)/i.test(location.href)) {
    return;
  }
  const token = "@TOKEN@";
  const handler = window.webkit.messageHandlers.velmora;
  const post = handler.postMessage.bind(handler);
  const stringify = JSON.stringify;
  const create = Object.create;
  const PromiseOf = Promise;
  const random = crypto.getRandomValues.bind(crypto);
  const callbacks = new Map();
  const freshId = () => {
    const draw = new Uint32Array(1);
    do {
      random(draw);
    } while (draw[0] === 0 || callbacks.has(draw[0]));
    return draw[0];
  };
  // A message holds only own properties of objects without a prototype, so no setter or toJSON
  // of the page ever sees it (or its token). The head (token, kind, callback ids) travels apart
  // from the page's values, each of which is a JSON text of its own: the shell reads the head
  // whatever the values hold or weigh. A value that has no JSON text is left out.
  const call = (kind, pairs) =>
    new PromiseOf((resolve, reject) => {
      const values = create(null);
      for (let i = 0; i < pairs.length; i++) {
        const text = stringify(pairs[i][1]);
        if (text !== undefined) {
          values[pairs[i][0]] = text;
        }
      }
      const resolveId = freshId();
      callbacks.set(resolveId, { settle: resolve, other: 0 });
      const rejectId = freshId();
      callbacks.set(rejectId, { settle: reject, other: resolveId });
      callbacks.get(resolveId).other = rejectId;
      const head = create(null);
      head.token = token;
      head.kind = kind;
      head.resolve = resolveId;
      head.reject = rejectId;
      try {
        post([stringify(head), stringify(values)]);
      } catch (error) {
        callbacks.delete(resolveId);
        callbacks.delete(rejectId);
        throw error;
      }
    });
  const bridge = {
    invoke: (name, args) => call("invoke", [["name", name], ["args", args]]),
    open: (url) => call("open", [["url", url]]),
    __settle: (id, value) => {
      const entry = callbacks.get(id);
      if (!entry) {
        console.warn(`velmora: no callback ${id} for a reply; the page was probably reloaded while a command was running`);
        return;
      }
      callbacks.delete(id);
      callbacks.delete(entry.other);
      entry.settle(value);
    },
  };
  Object.defineProperty(window, "__velmora", { value: Object.freeze(bridge) });
})();
)js";

// Occurs once in the script, inside a double-quoted string.
constexpr std::string_view kTokenPlaceholder = "@TOKEN@";

// Accepts only a number stored as unsigned from 1 to 4294967295, the range freshId draws from; any
// other kind, 0 or 4294967296 gives nothing.
std::optional<std::uint32_t> read_id(const json::Value& message, std::string_view key) {
  const json::Value* id = message.find(key);
  if (id == nullptr || id->kind() != json::Kind::kUnsigned || id->as_unsigned() == 0 ||
      id->as_unsigned() > std::numeric_limits<std::uint32_t>::max()) {
    return std::nullopt;
  }
  return static_cast<std::uint32_t>(id->as_unsigned());
}

// The pointer points into message and is valid only as long as message is.
const std::string* read_text(const json::Value& message, std::string_view key) {
  const json::Value* value = message.find(key);
  return value != nullptr && value->is_string() ? &value->as_string() : nullptr;
}

// A value the page gave, from its JSON text: null when the page gave none.
Expected<json::Value> read_page_value(const json::Value& message, std::string_view key) {
  // The script leaves out a value with no JSON text, such as an undefined args, so absence reads
  // as null rather than as an error.
  const json::Value* text = message.find(key);
  if (text == nullptr) {
    return json::Value();
  }
  if (!text->is_string()) {
    return fail("malformed page message");
  }
  // Each value arrives as a string holding its own JSON text, so it is parsed a second time here,
  // and a parse error's text becomes the failure.
  Expected<json::Value, json::ReadError> value = json::parse(text->as_string());
  if (!value) {
    return fail(value.error().text());
  }
  return std::move(*value);
}

PageCall read_call(std::string_view kind, const json::Value& values) {
  if (kind == "invoke") {
    Expected<json::Value> name = read_page_value(values, "name");
    if (!name) {
      return MalformedCall{name.error().message()};
    }
    // A missing name reads as null and so fails here too.
    if (!name->is_string()) {
      return MalformedCall{"the command name must be a string"};
    }
    Expected<json::Value> arguments = read_page_value(values, "args");
    if (!arguments) {
      return MalformedCall{arguments.error().message()};
    }
    return InvokeMessage{name->as_string(), std::move(*arguments)};
  }
  if (kind == "open") {
    Expected<json::Value> url = read_page_value(values, "url");
    if (!url) {
      return MalformedCall{url.error().message()};
    }
    if (!url->is_string()) {
      return MalformedCall{"the address to open must be a string"};
    }
    return OpenMessage{url->as_string()};
  }
  // Also reached by a head without a kind, which parse_page_head records as an empty string.
  return MalformedCall{"unknown kind of page message"};
}

}  // namespace

std::string bridge_script(std::string_view token) {
  std::string script(kBridgeScript);
  // The token goes in verbatim between double quotes, so it must hold no quote, backslash or line
  // break.
  script.replace(script.find(kTokenPlaceholder), kTokenPlaceholder.size(), token);
  return script;
}

Expected<PageHead> parse_page_head(std::string_view text) {
  // Measured before parsing, so an oversized head costs no parse.
  if (text.size() > kMaxPageHeadLength) {
    return fail("page message head too long");
  }
  Expected<json::Value, json::ReadError> parsed = json::parse(text);
  if (!parsed) {
    return unexpected(Error::caused_by("unreadable page message", Error(parsed.error().text())));
  }
  const std::string* token = read_text(*parsed, "token");
  if (token == nullptr) {
    return fail("page message without its token");
  }
  const std::optional<std::uint32_t> resolve = read_id(*parsed, "resolve");
  const std::optional<std::uint32_t> reject = read_id(*parsed, "reject");
  // The script always draws two different ids; a head with one missing, invalid or repeated is
  // refused.
  if (!resolve || !reject || *resolve == *reject) {
    return fail("page message without its two callback ids");
  }
  const std::string* kind = read_text(*parsed, "kind");
  return PageHead{*token, CallbackIds{*resolve, *reject}, kind != nullptr ? *kind : std::string()};
}

PageCall read_page_call(const PageHead& head, std::string_view values) {
  Expected<json::Value, json::ReadError> parsed = json::parse(values);
  // The script sends an object even with no values, so "{}" passes and anything other than an
  // object is malformed.
  if (!parsed || !parsed->is_object()) {
    return MalformedCall{"malformed page message"};
  }
  return read_call(head.kind, *parsed);
}

// Builds the refusal text for a call whose values are too long, naming the limit in characters.
std::string oversized_call_text() {
  return "the values of the call are larger than " + std::to_string(kMaxPageValuesLength) +
         " characters";
}

std::string reply_script(std::uint32_t id, const json::Value& value) {
  std::string script = "window.__velmora.__settle(";
  script += std::to_string(id);
  script += ", ";
  // The JSON text serves as a script expression: id 7 with value {"ok":true} gives
  // window.__velmora.__settle(7, {"ok":true});.
  json::write_to(script, value);
  script += ");";
  return script;
}

}  // namespace velmora::shell
