/*
 * Derives the user's language from the POSIX locale variables through an injectable lookup, so
 * tests can supply their own environment.
 */
#include "app/locale.h"

#include <cstdlib>

namespace velmora::app {

std::optional<std::string> user_locale_name(const EnvironmentLookup& lookup) {
  for (const std::string_view variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const std::optional<std::string> value = lookup(variable);
    if (!value || value->empty()) {
      continue;
    }
    // language[_territory][.codeset][@modifier]
    std::string name = value->substr(0, value->find_first_of(".@"));
    // A set value of C or POSIX ends the search instead of falling through to the next variable,
    // so LC_ALL=C hides a LANG of de_DE.
    if (name.empty() || name == "C" || name == "POSIX") {
      return std::nullopt;
    }
    for (char& c : name) {
      if (c == '_') {
        c = '-';
      }
    }
    return name;
  }
  return std::nullopt;
}

std::optional<std::string> current_locale(const EnvironmentLookup& lookup) {
  std::optional<std::string> name = user_locale_name(lookup);
  if (!name) {
    return std::nullopt;
  }
  // With no "-", find gives npos and substr keeps the whole name: "de-CH" gives "de" and "fr"
  // stays "fr".
  return name->substr(0, name->find('-'));
}

std::optional<std::string> current_locale() {
  return current_locale([](std::string_view variable) -> std::optional<std::string> {
    // Safe on any thread: the program never changes its environment.
    const char* value = std::getenv(std::string(variable).c_str());
    return value == nullptr ? std::nullopt : std::optional<std::string>(value);
  });
}

}  // namespace velmora::app
