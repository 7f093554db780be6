// Any bytes as an update manifest: no crash; a manifest that reads has a version that reads back.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "update/manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto manifest = velmora::update::read_manifest(text, velmora::update::kPlatformName);
  if (!manifest) {
    if (manifest.error().causes().empty()) {
      std::abort();
    }
    return 0;
  }
  const auto version = velmora::SemanticVersion::parse(manifest->version.to_string());
  if (!version || !(*version == manifest->version) || manifest->pub_date.size() < 20) {
    std::abort();
  }
  return 0;
}
