#include "app/arguments.h"

#include "json/error.h"

namespace velmora::app {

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

Expected<const json::Value*, std::string> Arguments::member(std::string_view key) const {
  const json::Value* value = arguments_.find(key);
  if (value == nullptr) {
    return unexpected("command " + std::string(command_) + " missing required key " +
                      std::string(key));
  }
  return value;
}

Expected<std::string, std::string> Arguments::text(std::string_view key) const {
  auto view = member(key);
  if (!view) {
    return unexpected(std::move(view).error());
  }
  if (!(*view)->is_string()) {
    return unexpected(json::invalid_type(**view, "a string"));
  }
  return (*view)->as_string();
}

Expected<std::string_view, std::string> Arguments::borrowed_text(std::string_view key) const {
  auto view = member(key);
  if (!view) {
    return unexpected(std::move(view).error());
  }
  if (!(*view)->is_string()) {
    return unexpected(json::invalid_type(**view, "a borrowed string"));
  }
  return std::string_view((*view)->as_string());
}

Expected<bool, std::string> Arguments::boolean(std::string_view key) const {
  auto view = member(key);
  if (!view) {
    return unexpected(std::move(view).error());
  }
  if (!(*view)->is_bool()) {
    return unexpected(json::invalid_type(**view, "a boolean"));
  }
  return (*view)->as_bool();
}

Expected<std::vector<std::string>, std::string> Arguments::text_list(std::string_view key) const {
  auto view = member(key);
  if (!view) {
    return unexpected(std::move(view).error());
  }
  if (!(*view)->is_array()) {
    return unexpected(json::invalid_type(**view, "a sequence"));
  }
  std::vector<std::string> texts;
  texts.reserve((*view)->as_array().size());
  for (const json::Value& element : (*view)->as_array()) {
    if (!element.is_string()) {
      return unexpected(json::invalid_type(element, "a string"));
    }
    texts.push_back(element.as_string());
  }
  return texts;
}

Expected<std::vector<http::BasketItem>, std::string> Arguments::basket_items(
    std::string_view key) const {
  auto view = member(key);
  if (!view) {
    return unexpected(std::move(view).error());
  }
  if (!(*view)->is_array()) {
    return unexpected(json::invalid_type(**view, "a sequence"));
  }
  return http::deserialize_basket_items((*view)->as_array());
}

}  // namespace velmora::app
