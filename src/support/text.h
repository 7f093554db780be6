// UTF-8, UTF-16, trimming and hexadecimal helpers shared by the scanner link, the JSON module, the
// HTTP client and the remembered login.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace velmora {

// Length of the well-formed UTF-8 prefix of `bytes` (all of it when it is valid).
std::size_t valid_utf8_prefix(std::string_view bytes) noexcept;
inline bool is_valid_utf8(std::string_view bytes) noexcept {
  return valid_utf8_prefix(bytes) == bytes.size();
}

// Decodes UTF-8, replacing each maximal ill-formed subpart by U+FFFD.
std::string decode_utf8_lossy(std::span<const std::uint8_t> bytes);
inline std::string decode_utf8_lossy(std::string_view bytes) {
  return decode_utf8_lossy(
      std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

// Appends the UTF-8 form of a Unicode scalar value.
void append_utf8(std::string& out, char32_t code_point);

// `utf8` must be valid UTF-8.
std::u16string utf8_to_utf16(std::string_view utf8);
// Nothing when the code units hold an unpaired surrogate.
std::optional<std::string> utf16_to_utf8(std::u16string_view utf16);

std::string hex_lower(std::span<const std::uint8_t> bytes);

inline constexpr std::string_view kSpaceAndTab = " \t";
inline constexpr std::string_view kAsciiWhiteSpace = " \t\n\v\f\r";

// `text` without the bytes of `blanks` at either end.
std::string_view trim(std::string_view text, std::string_view blanks = kSpaceAndTab) noexcept;

// `text` without Unicode white space (the White_Space property) at either end; bytes that are not
// well-formed UTF-8 end the trimming on their side.
std::string_view trim_unicode_white_space(std::string_view text) noexcept;

}  // namespace velmora
