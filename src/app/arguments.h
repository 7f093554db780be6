// Reading a command's page arguments from the JSON object the page sent. A failure is a reason
// text; the caller rejects the call with invalid_args_text.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "http/records.h"
#include "json/value.h"
#include "support/expected.h"

namespace velmora::app {

// "invalid args `{key}` for command `{command}`: {reason}"
std::string invalid_args_text(std::string_view key, std::string_view command,
                              std::string_view reason);

class Arguments {
 public:
  Arguments(std::string_view command, const json::Value& arguments)
      : command_(command), arguments_(arguments) {}

  Expected<std::string, std::string> text(std::string_view key) const;
  // A text read in place, without a copy; its type errors name "a borrowed string".
  Expected<std::string_view, std::string> borrowed_text(std::string_view key) const;
  Expected<bool, std::string> boolean(std::string_view key) const;
  Expected<std::vector<std::string>, std::string> text_list(std::string_view key) const;
  Expected<std::vector<http::BasketItem>, std::string> basket_items(std::string_view key) const;

 private:
  // The member, when it is of `kind` (`kind_name` in the error when it is not).
  Expected<const json::Value*, std::string> member(std::string_view key, json::Kind kind,
                                                   std::string_view kind_name) const;

  std::string_view command_;
  const json::Value& arguments_;
};

}  // namespace velmora::app
