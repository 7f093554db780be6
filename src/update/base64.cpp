/*
 * Decodes strict padded base64 through a 256-entry table built at compile time. The table maps
 * each alphabet character to its six-bit value and every other byte to kInvalid. The decoder turns
 * each group of four characters into up to three bytes.
 */
#include "update/base64.h"

#include <array>
#include <cstdint>

namespace velmora::update {
namespace {

constexpr std::int8_t kInvalid = -1;

constexpr std::array<std::int8_t, 256> make_table() {
  std::array<std::int8_t, 256> table{};
  table.fill(kInvalid);
  constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t i = 0; i < kAlphabet.size(); ++i) {
    table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
  }
  return table;
}

constexpr std::array<std::int8_t, 256> kTable = make_table();

}  // namespace

std::optional<std::string> decode_base64(std::string_view text) {
  if (text.size() % 4 != 0) {
    return std::nullopt;
  }
  std::size_t padding = 0;
  if (!text.empty() && text.back() == '=') {
    padding = text.size() >= 2 && text[text.size() - 2] == '=' ? 2 : 1;
  }
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t at = 0; at < text.size(); at += 4) {
    const bool last = at + 4 == text.size();
    // Padding only shortens the last group. For "TWE=", padding is 1 and digits is 3, so the
    // sextets 19, 22 and 4 plus a zero fill build 0x4D6100, which yields the bytes 0x4D and 0x61.
    // An '=' anywhere else is not in the table and fails the decode.
    const std::size_t digits = last ? 4 - padding : 4;
    std::uint32_t group = 0;
    for (std::size_t i = 0; i < 4; ++i) {
      std::int8_t sextet = 0;
      if (i < digits) {
        sextet = kTable[static_cast<unsigned char>(text[at + i])];
        if (sextet == kInvalid) {
          return std::nullopt;
        }
      }
      group = (group << 6) | static_cast<std::uint32_t>(sextet);
    }
    out.push_back(static_cast<char>(group >> 16));
    if (digits > 2) {
      out.push_back(static_cast<char>((group >> 8) & 0xFF));
    }
    if (digits > 3) {
      out.push_back(static_cast<char>(group & 0xFF));
    }
  }
  return out;
}

}  // namespace velmora::update
