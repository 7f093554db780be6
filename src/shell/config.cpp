/*
 * Checks the configuration values once and turns them into a Config. build runs the version,
 * identifier, icon, window-size and pattern checks in that order and returns the first failure as
 * an error. The identifier check walks the dot-separated labels. The pattern is compiled once into
 * a GRegex held by OpenUrlPolicy, whose allows then searches each address against it.
 */
#include "shell/config.h"

#include <glib.h>

#include <utility>

#include "support/glib_handles.h"

namespace velmora::shell {
namespace {

bool is_label_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

// At least two non-empty labels of letters, digits, "-" and "_", joined by ".": the identifier
// becomes a folder name, so it may hold no separator and no "..".
bool is_reverse_domain(std::string_view identifier) {
  int labels = 0;
  std::size_t begin = 0;
  // The loop runs while begin is at most the size, so the last label, which has no dot after it,
  // is read; after it begin is size plus one and the loop stops. For "com.example": "com" ends at
  // 3 and begin becomes 4; "example" ends at 11 and begin becomes 12; that makes two labels, so
  // true.
  while (begin <= identifier.size()) {
    std::size_t end = identifier.find('.', begin);
    if (end == std::string_view::npos) {
      end = identifier.size();
    }
    const std::string_view label = identifier.substr(begin, end - begin);
    // Catches an empty identifier, a leading or trailing dot, and "..".
    if (label.empty()) {
      return false;
    }
    for (const char c : label) {
      if (!is_label_char(c)) {
        return false;
      }
    }
    ++labels;
    begin = end + 1;
  }
  return labels >= 2;
}

}  // namespace

Expected<OpenUrlPolicy> OpenUrlPolicy::compile(std::string pattern) {
  GError* raw_error = nullptr;
  GRegex* regex = g_regex_new(pattern.c_str(), G_REGEX_DEFAULT, G_REGEX_MATCH_DEFAULT, &raw_error);
  // On failure GLib sets raw_error; the GErrorPtr frees it when this branch returns, and a null
  // error gives an empty cause.
  if (regex == nullptr) {
    const GErrorPtr error(raw_error);
    return unexpected(Error::caused_by("invalid pattern of addresses to open `" + pattern + "`",
                                       Error(error ? error->message : "")));
  }
  // The deleter drops the GRegex's reference once the last OpenUrlPolicy copy sharing it goes.
  return OpenUrlPolicy(std::move(pattern), std::shared_ptr<void>(regex, [](void* compiled) {
                         g_regex_unref(static_cast<GRegex*>(compiled));
                       }));
}

bool OpenUrlPolicy::allows(std::string_view url) const {
  // Text that is not valid UTF-8 is refused before it reaches the matcher.
  if (!g_utf8_validate(url.data(), static_cast<gssize>(url.size()), nullptr)) {
    return false;
  }
  // A match that fails (a resource limit, say) refuses the address.
  return g_regex_match_full(static_cast<const GRegex*>(regex_.get()), url.data(),
                            static_cast<gssize>(url.size()), 0, G_REGEX_MATCH_DEFAULT, nullptr,
                            nullptr) != FALSE;
}

Expected<Config> Config::build(ConfigValues values) {
  Expected<SemanticVersion> version = SemanticVersion::parse(values.version);
  if (!version) {
    return unexpected(
        Error::caused_by("invalid version `" + values.version + "`", version.error()));
  }
  if (!is_reverse_domain(values.identifier)) {
    return fail("invalid application identifier `" + values.identifier +
                "`: expected reverse-domain form such as com.example.product");
  }
  // The icon must be exactly 256 × 256 × 4 = 262144 bytes; any other length, empty included,
  // fails.
  if (values.window.icon_rgba.size() != kWindowIconBytes) {
    return fail("invalid window icon: expected 256 by 256 RGBA pixels (" +
                std::to_string(kWindowIconBytes) + " bytes), got " +
                std::to_string(values.window.icon_rgba.size()) + " bytes");
  }
  if (values.window.inner_width <= 0 || values.window.inner_height <= 0) {
    return fail("invalid window size " + std::to_string(values.window.inner_width) + " by " +
                std::to_string(values.window.inner_height));
  }
  // Compiled last, so a bad pattern is reported only when every earlier check has passed.
  Expected<OpenUrlPolicy> open_url = OpenUrlPolicy::compile(std::move(values.open_url_pattern));
  if (!open_url) {
    return unexpected(std::move(open_url).error());
  }
  contract::AppPackageInfo info{std::move(values.product_name), std::move(*version),
                                std::move(values.authors), std::move(values.description)};
  return Config(std::move(info), std::move(values.identifier), std::move(values.window),
                std::move(*open_url), std::move(values.assets), values.allow_automation);
}

}  // namespace velmora::shell
