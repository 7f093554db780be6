// Semantic versions (major.minor.patch, pre-release and build identifiers) and their precedence.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/expected.h"

namespace velmora {

struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre_release;
  std::vector<std::string> build;

  // Strict: no leading "v", no leading zeros in numeric parts, non-empty identifiers of
  // [0-9A-Za-z-].
  static Expected<SemanticVersion> parse(std::string_view text);

  std::string to_string() const;

  // Precedence: build metadata does not count; a pre-release is lower than its release.
  friend std::strong_ordering operator<=>(const SemanticVersion& a, const SemanticVersion& b);
  friend bool operator==(const SemanticVersion& a, const SemanticVersion& b) {
    return (a <=> b) == std::strong_ordering::equal;
  }
};

}  // namespace velmora
