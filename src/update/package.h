// Unpacking a verified update package: a zip archive that holds one installer program.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "support/expected.h"

namespace velmora::update {

inline constexpr std::uint64_t kMaxInstallerBytes = std::uint64_t{512} << 20;

// Writes the archive's one entry, which must be a regular file with a plain name (no folder, no
// "." or ".."), into a new private folder under `parent` and makes it executable. Returns the
// installer's path; on failure nothing is left behind.
Expected<std::filesystem::path> unpack_installer(
    std::string_view package, const std::filesystem::path& parent,
    std::uint64_t max_installer_bytes = kMaxInstallerBytes);

}  // namespace velmora::update
