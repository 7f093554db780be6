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
  if (window.__velmora) {
    return;
  }
  const token = "@TOKEN@";
  const handler = window.webkit.messageHandlers.velmora;
  const post = handler.postMessage.bind(handler);
  const stringify = JSON.stringify;
  const random = crypto.getRandomValues.bind(crypto);
  const callbacks = new Map();
  const freshId = () => {
    const draw = new Uint32Array(1);
    do {
      random(draw);
    } while (draw[0] === 0 || callbacks.has(draw[0]));
    return draw[0];
  };
  // Each value the page gives travels as a JSON text of its own, so the shell can read the
  // callback ids whatever the values hold. A value that has no JSON text is left out.
  const call = (kind, values) =>
    new Promise((resolve, reject) => {
      const message = { token, kind };
      for (const key of Object.keys(values)) {
        const text = stringify(values[key]);
        if (text !== undefined) {
          message[key] = text;
        }
      }
      const resolveId = freshId();
      callbacks.set(resolveId, { settle: resolve, other: 0 });
      const rejectId = freshId();
      callbacks.set(rejectId, { settle: reject, other: resolveId });
      callbacks.get(resolveId).other = rejectId;
      message.resolve = resolveId;
      message.reject = rejectId;
      try {
        post(stringify(message));
      } catch (error) {
        callbacks.delete(resolveId);
        callbacks.delete(rejectId);
        throw error;
      }
    });
  const bridge = {
    invoke: (name, args) => call("invoke", { name, args }),
    open: (url) => call("open", { url }),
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

constexpr std::string_view kTokenPlaceholder = "@TOKEN@";

std::optional<std::uint32_t> read_id(const json::Value& message, std::string_view key) {
  const json::Value* id = message.find(key);
  if (id == nullptr || id->kind() != json::Kind::kUnsigned || id->as_unsigned() == 0 ||
      id->as_unsigned() > std::numeric_limits<std::uint32_t>::max()) {
    return std::nullopt;
  }
  return static_cast<std::uint32_t>(id->as_unsigned());
}

const std::string* read_text(const json::Value& message, std::string_view key) {
  const json::Value* value = message.find(key);
  return value != nullptr && value->is_string() ? &value->as_string() : nullptr;
}

// A value the page gave, from its JSON text: null when the page gave none.
Expected<json::Value> read_page_value(const json::Value& message, std::string_view key) {
  const json::Value* text = message.find(key);
  if (text == nullptr) {
    return json::Value();
  }
  if (!text->is_string()) {
    return fail("malformed page message");
  }
  Expected<json::Value, json::ReadError> value = json::parse(text->as_string());
  if (!value) {
    return fail(value.error().text());
  }
  return std::move(*value);
}

std::variant<InvokeMessage, OpenMessage, MalformedCall> read_call(const json::Value& message) {
  const std::string* kind = read_text(message, "kind");
  if (kind != nullptr && *kind == "invoke") {
    Expected<json::Value> name = read_page_value(message, "name");
    if (!name) {
      return MalformedCall{name.error().message()};
    }
    if (!name->is_string()) {
      return MalformedCall{"the command name must be a string"};
    }
    Expected<json::Value> arguments = read_page_value(message, "args");
    if (!arguments) {
      return MalformedCall{arguments.error().message()};
    }
    return InvokeMessage{name->as_string(), std::move(*arguments)};
  }
  if (kind != nullptr && *kind == "open") {
    Expected<json::Value> url = read_page_value(message, "url");
    if (!url) {
      return MalformedCall{url.error().message()};
    }
    if (!url->is_string()) {
      return MalformedCall{"the address to open must be a string"};
    }
    return OpenMessage{url->as_string()};
  }
  return MalformedCall{"unknown kind of page message"};
}

}  // namespace

std::string bridge_script(std::string_view token) {
  std::string script(kBridgeScript);
  script.replace(script.find(kTokenPlaceholder), kTokenPlaceholder.size(), token);
  return script;
}

Expected<PageMessage> parse_page_message(std::string_view text) {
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
  if (!resolve || !reject || *resolve == *reject) {
    return fail("page message without its two callback ids");
  }
  return PageMessage{*token, CallbackIds{*resolve, *reject}, read_call(*parsed)};
}

std::string reply_script(std::uint32_t id, const json::Value& value) {
  std::string script = "window.__velmora.__settle(";
  script += std::to_string(id);
  script += ", ";
  json::write_to(script, value);
  script += ");";
  return script;
}

}  // namespace velmora::shell
