/*
 * Parses, prints and orders semantic versions. Parsing peels the text from the right: build
 * identifiers after the first '+', then pre-release identifiers after the first '-' of what
 * remains, then exactly three dot-separated numbers. Any bad piece fails the whole parse with the
 * full input in the message. Ordering compares the numbers, then the pre-release lists, and never
 * looks at build identifiers, so equality ignores them too.
 */
#include "support/semver.h"

#include <algorithm>
#include <charconv>
#include <tuple>

namespace velmora {
namespace {

bool is_numeric(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_identifier(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

bool parse_number(std::string_view s, std::uint64_t& out) {
  // Rejects leading zeros such as "01", while a lone "0" passes.
  if (!is_numeric(s) || (s.size() > 1 && s[0] == '0')) {
    return false;
  }
  const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  // from_chars reports numbers above the 64-bit range as an error, so such versions are rejected
  // rather than wrapped.
  return ec == std::errc() && ptr == s.data() + s.size();
}

// Every separator yields a part, so "a..b" gives an empty middle part and "" gives one empty part;
// is_identifier then rejects the empty ones.
std::vector<std::string_view> split(std::string_view s, char separator) {
  std::vector<std::string_view> parts;
  for (;;) {
    const std::size_t at = s.find(separator);
    parts.push_back(s.substr(0, at));
    if (at == std::string_view::npos) {
      return parts;
    }
    s.remove_prefix(at + 1);
  }
}

std::string join(const std::vector<std::string>& parts) {
  std::string out;
  for (const std::string& part : parts) {
    if (!out.empty()) {
      out += '.';
    }
    out += part;
  }
  return out;
}

}  // namespace

Expected<SemanticVersion> SemanticVersion::parse(std::string_view text) {
  const auto invalid = [&] { return fail("invalid semantic version: " + std::string(text)); };
  SemanticVersion version;
  std::string_view rest = text;
  // The build is split off first because '+' ends the pre-release and build identifiers may
  // contain '-'.
  if (const std::size_t plus = rest.find('+'); plus != std::string_view::npos) {
    for (std::string_view id : split(rest.substr(plus + 1), '.')) {
      if (!is_identifier(id)) {
        return invalid();
      }
      version.build.emplace_back(id);
    }
    rest = rest.substr(0, plus);
  }
  // Only the first '-' separates: in "1.0.0-alpha-1" the single pre-release identifier is
  // "alpha-1".
  if (const std::size_t dash = rest.find('-'); dash != std::string_view::npos) {
    for (std::string_view id : split(rest.substr(dash + 1), '.')) {
      // Numeric pre-release identifiers may not have leading zeros; build identifiers have no such
      // rule.
      if (!is_identifier(id) || (is_numeric(id) && id.size() > 1 && id[0] == '0')) {
        return invalid();
      }
      version.pre_release.emplace_back(id);
    }
    rest = rest.substr(0, dash);
  }
  const std::vector<std::string_view> core = split(rest, '.');
  if (core.size() != 3 || !parse_number(core[0], version.major) ||
      !parse_number(core[1], version.minor) || !parse_number(core[2], version.patch)) {
    return invalid();
  }
  return version;
}

std::string SemanticVersion::to_string() const {
  std::string out =
      std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  // Appended piece by piece: g++ 12 at -O3 warns (-Wrestrict) on "-" + std::string.
  if (!pre_release.empty()) {
    out += '-';
    out += join(pre_release);
  }
  if (!build.empty()) {
    out += '+';
    out += join(build);
  }
  return out;
}

std::strong_ordering operator<=>(const SemanticVersion& a, const SemanticVersion& b) {
  // Major, minor and patch decide first, in that order, as a tuple comparison.
  if (const auto c = std::tie(a.major, a.minor, a.patch) <=> std::tie(b.major, b.minor, b.patch);
      std::is_neq(c)) {
    return c;
  }
  if (a.pre_release.empty() || b.pre_release.empty()) {
    // A release ranks above any of its pre-releases.
    return a.pre_release.empty() <=> b.pre_release.empty();
  }
  const std::size_t common = std::min(a.pre_release.size(), b.pre_release.size());
  for (std::size_t i = 0; i < common; ++i) {
    const std::string& x = a.pre_release[i];
    const std::string& y = b.pre_release[i];
    const bool x_numeric = is_numeric(x);
    const bool y_numeric = is_numeric(y);
    if (x_numeric && y_numeric) {
      // Equal-length digit strings compare as text; a longer one (no leading zeros) is larger.
      if (const auto c = x.size() <=> y.size(); std::is_neq(c)) {
        return c;
      }
      if (const int c = x.compare(y); c != 0) {
        return c < 0 ? std::strong_ordering::less : std::strong_ordering::greater;
      }
    } else if (x_numeric != y_numeric) {
      // A numeric identifier ranks below an alphanumeric one, so "1" < "alpha".
      return x_numeric ? std::strong_ordering::less : std::strong_ordering::greater;
    } else if (const int c = x.compare(y); c != 0) {
      return c < 0 ? std::strong_ordering::less : std::strong_ordering::greater;
    }
  }
  // When one list is a prefix of the other, the longer one ranks higher: "alpha" < "alpha.1".
  return a.pre_release.size() <=> b.pre_release.size();
}

}  // namespace velmora
