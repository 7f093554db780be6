// The update manifest: the newest version, its notes and date, and per platform the package's
// address and signature.
#pragma once

#include <string>
#include <string_view>

#include "support/expected.h"
#include "support/semver.h"

namespace velmora::update {

// The manifest's key for this build's packages.
#if defined(_WIN32) && (defined(_M_X64) || defined(__x86_64__))
inline constexpr std::string_view kPlatformName = "windows-x86_64";
#elif defined(__linux__) && defined(__x86_64__)
inline constexpr std::string_view kPlatformName = "linux-x86_64";
#else
#error "no update platform name for this build"
#endif

struct Release {
  std::string url;
  std::string signature;            // base64 of the package's signature file
  bool with_elevated_task = false;  // for Windows installers; nothing here reads it
};

struct Manifest {
  SemanticVersion version;
  std::string notes;
  std::string pub_date;  // RFC 3339 date-time
  Release release;       // the entry for the platform asked for
};

// Strict: the manifest is a JSON object; "version", "notes" and "pub_date" are required strings,
// a wrong type is an error and unknown members are skipped. The release comes from
// "platforms"[platform] when that entry exists, else from "url", "signature" and
// "with_elevated_task" at the top level.
Expected<Manifest> read_manifest(std::string_view text, std::string_view platform);

}  // namespace velmora::update
