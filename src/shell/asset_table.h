// The page assets compiled into the program: each a key ("/" and the path under the page build's
// folder) and its brotli-compressed content.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::shell {

struct AssetEntry {
  std::string_view key;
  std::span<const std::uint8_t> compressed;
};

class AssetTable {
 public:
  AssetTable() = default;
  // The entries' bytes must outlive the table (the generated tables are static).
  explicit AssetTable(std::span<const AssetEntry> entries);

  // The decompressed content of the entry with exactly this key. Each call decompresses afresh;
  // a stream that does not decompress cleanly counts as absent.
  std::optional<std::string> get(std::string_view key) const;

  std::span<const AssetEntry> entries() const noexcept { return entries_; }

 private:
  std::vector<AssetEntry> entries_;  // sorted by key
};

// Decompresses one complete brotli stream; nothing when it is damaged, truncated or followed by
// further bytes.
std::optional<std::string> brotli_decompress(std::span<const std::uint8_t> compressed);

}  // namespace velmora::shell
