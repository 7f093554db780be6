/*
 * Keeps a key-sorted copy of the entry descriptors, finds one by binary search and inflates its
 * brotli stream through a 16 KiB chunk into a growing string; the compressed bytes themselves are
 * never copied.
 */
#include "shell/asset_table.h"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <memory>

namespace velmora::shell {
namespace {

struct DecoderDeleter {
  void operator()(BrotliDecoderState* state) const noexcept { BrotliDecoderDestroyInstance(state); }
};
using Decoder = std::unique_ptr<BrotliDecoderState, DecoderDeleter>;

bool key_less(const AssetEntry& a, const AssetEntry& b) {
  return a.key < b.key;
}

}  // namespace

AssetTable::AssetTable(std::span<const AssetEntry> entries)
    : entries_(entries.begin(), entries.end()) {
  // Stable, so among entries with equal keys the earliest given is the one lower_bound finds.
  std::stable_sort(entries_.begin(), entries_.end(), key_less);
}

std::optional<std::string> AssetTable::get(std::string_view key) const {
  // The probe's empty span is never read; only keys are compared.
  const auto it = std::lower_bound(entries_.begin(), entries_.end(), AssetEntry{key, {}}, key_less);
  if (it == entries_.end() || it->key != key) {
    return std::nullopt;
  }
  return brotli_decompress(it->compressed);
}

std::optional<std::string> brotli_decompress(std::span<const std::uint8_t> compressed) {
  const Decoder decoder(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!decoder) {
    return std::nullopt;
  }
  std::string out;
  std::array<std::uint8_t, std::size_t{16} * 1024> chunk{};
  const std::uint8_t* next_in = compressed.data();
  std::size_t available_in = compressed.size();
  for (;;) {
    std::uint8_t* next_out = chunk.data();
    std::size_t available_out = chunk.size();
    const BrotliDecoderResult result = BrotliDecoderDecompressStream(
        decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
    // Output is kept before the result is judged, since a full chunk still holds valid bytes.
    out.append(reinterpret_cast<const char*>(chunk.data()), chunk.size() - available_out);
    switch (result) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        // Trailing bytes after a finished stream make the whole asset count as absent.
        if (available_in != 0) {
          return std::nullopt;
        }
        return out;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        continue;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:  // the stream ends early
      case BROTLI_DECODER_RESULT_ERROR:
        return std::nullopt;
    }
  }
}

}  // namespace velmora::shell
