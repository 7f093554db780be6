// The user's language: the part of the user's locale name before its first "-".
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::app {

// Reads one environment variable; nothing when it is not set.
using EnvironmentLookup = std::function<std::optional<std::string>(std::string_view name)>;

// The user's locale name in BCP 47 form ("de-CH"), from the POSIX locale environment: the first
// of LC_ALL, LC_MESSAGES and LANG that is set and not empty ("de_CH.UTF-8@euro" reads as "de-CH").
// Nothing for the C and POSIX locales.
std::optional<std::string> user_locale_name(const EnvironmentLookup& lookup);

// The language part of the user's locale name, asked anew on every call.
std::optional<std::string> current_locale(const EnvironmentLookup& lookup);
std::optional<std::string> current_locale();

}  // namespace velmora::app
