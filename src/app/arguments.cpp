/*
 * Reads typed members of a command's argument object: each accessor goes through member, which
 * finds the key and checks its JSON kind, then converts the value, and every failure is a reason
 * text rather than an exception.
 */
#include "app/arguments.h"

#include "json/error.h"

namespace velmora::app {

// For key ids, command scan and reason r the text is: invalid args `ids` for command `scan`: r.
std::string invalid_args_text(std::string_view key, std::string_view command,
                              std::string_view reason) {
  std::string text = "invalid args `";
  text += key;
  text += "` for command `";
  text += command;
  text += "`: ";
  text += reason;
  return text;
}

Expected<const json::Value*, std::string> Arguments::member(std::string_view key, json::Kind kind,
                                                            std::string_view kind_name) const {
  const json::Value* value = arguments_.find(key);
  // A missing key gives a text of its own form, such as command scan missing required key ids, not
  // the json type error.
  if (value == nullptr) {
    return unexpected("command " + std::string(command_) + " missing required key " +
                      std::string(key));
  }
  if (value->kind() != kind) {
    return unexpected(json::invalid_type(*value, kind_name));
  }
  return value;
}

Expected<std::string, std::string> Arguments::text(std::string_view key) const {
  return member(key, json::Kind::kString, "a string").transform([](const json::Value* value) {
    return value->as_string();
  });
}

Expected<std::string_view, std::string> Arguments::borrowed_text(std::string_view key) const {
  // The view points into the page's argument object, so it stays valid only as long as that
  // object.
  return member(key, json::Kind::kString, "a borrowed string")
      .transform([](const json::Value* value) { return std::string_view(value->as_string()); });
}

Expected<bool, std::string> Arguments::boolean(std::string_view key) const {
  return member(key, json::Kind::kBool, "a boolean").transform([](const json::Value* value) {
    return value->as_bool();
  });
}

Expected<std::vector<std::string>, std::string> Arguments::text_list(std::string_view key) const {
  return member(key, json::Kind::kArray, "a sequence")
      .and_then([](const json::Value* list) -> Expected<std::vector<std::string>, std::string> {
        std::vector<std::string> texts;
        texts.reserve(list->as_array().size());
        for (const json::Value& element : list->as_array()) {
          // The first element that is not a string fails the whole list; no partial list is
          // returned.
          if (!element.is_string()) {
            return unexpected(json::invalid_type(element, "a string"));
          }
          texts.push_back(element.as_string());
        }
        return texts;
      });
}

Expected<std::vector<http::BasketItem>, std::string> Arguments::basket_items(
    std::string_view key) const {
  return member(key, json::Kind::kArray, "a sequence").and_then([](const json::Value* list) {
    return http::deserialize_basket_items(list->as_array());
  });
}

}  // namespace velmora::app
