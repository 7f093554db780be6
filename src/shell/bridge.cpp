#include "shell/bridge.h"

#include <limits>
#include <optional>

#include "json/reader.h"
#include "json/writer.h"

namespace velmora::shell {
namespace {

// Callback ids are random, so a reply meant for a page that has since been reloaded finds no
// callback in the new page and only leaves a warning in its console.
constexpr std::string_view kBridgeScript = R"js((() => {
  if (window.__velmora) {
    return;
  }
  const handler = window.webkit.messageHandlers.velmora;
  const callbacks = new Map();
  const freshId = () => {
    const draw = new Uint32Array(1);
    do {
      crypto.getRandomValues(draw);
    } while (draw[0] === 0 || callbacks.has(draw[0]));
    return draw[0];
  };
  const call = (message) =>
    new Promise((resolve, reject) => {
      const resolveId = freshId();
      callbacks.set(resolveId, { settle: resolve, other: 0 });
      const rejectId = freshId();
      callbacks.set(rejectId, { settle: reject, other: resolveId });
      callbacks.get(resolveId).other = rejectId;
      message.resolve = resolveId;
      message.reject = rejectId;
      try {
        handler.postMessage(JSON.stringify(message));
      } catch (error) {
        callbacks.delete(resolveId);
        callbacks.delete(rejectId);
        throw error;
      }
    });
  const bridge = {
    invoke: (name, args) => call({ kind: "invoke", name, args }),
    open: (url) => call({ kind: "open", url }),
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

}  // namespace

std::string_view bridge_script() {
  return kBridgeScript;
}

Expected<std::variant<PageMessage, MalformedCall>> parse_page_message(std::string_view text) {
  Expected<json::Value, json::ReadError> parsed = json::parse(text);
  if (!parsed) {
    return unexpected(Error::caused_by("unreadable page message", Error(parsed.error().text())));
  }
  const std::optional<std::uint32_t> resolve = read_id(*parsed, "resolve");
  const std::optional<std::uint32_t> reject = read_id(*parsed, "reject");
  if (!resolve || !reject || *resolve == *reject) {
    return fail("page message without its two callback ids");
  }
  const CallbackIds callbacks{*resolve, *reject};

  const std::string* kind = read_text(*parsed, "kind");
  if (kind != nullptr && *kind == "invoke") {
    const std::string* name = read_text(*parsed, "name");
    if (name == nullptr) {
      return MalformedCall{callbacks, "the command name must be a string"};
    }
    const json::Value* arguments = parsed->find("args");
    return PageMessage{callbacks,
                       InvokeMessage{*name, arguments != nullptr ? *arguments : json::Value()}};
  }
  if (kind != nullptr && *kind == "open") {
    const std::string* url = read_text(*parsed, "url");
    if (url == nullptr) {
      return MalformedCall{callbacks, "the address to open must be a string"};
    }
    return PageMessage{callbacks, OpenMessage{*url}};
  }
  return MalformedCall{callbacks, "unknown kind of page message"};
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
