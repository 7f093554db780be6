/*
 * Converts secret text between UTF-8 and the stored form, which is UTF-16 code units written two
 * bytes each with the low byte first. Both directions clear the intermediate UTF-16 buffer with
 * explicit_bzero before it is freed.
 */
#include "credentials/secret_text.h"

#include <cstring>

#include "support/text.h"

namespace velmora::credentials {
namespace {

// The code units are the secret too.
void wipe(std::u16string& units) noexcept {
  explicit_bzero(units.data(), units.size() * sizeof(char16_t));
}

}  // namespace

SecretBytes encode_secret_text(std::string_view utf8) {
  std::u16string units = utf8_to_utf16(utf8);
  SecretBytes bytes;
  bytes.reserve(units.size() * 2);
  for (const char16_t unit : units) {
    // Low byte first: the code unit 0x00E9 becomes the bytes E9 00.
    bytes.push_back(static_cast<std::uint8_t>(unit & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
  }
  wipe(units);
  return bytes;
}

Expected<std::string, StoreError> decode_secret_text(std::span<const std::uint8_t> secret) {
  if (secret.size() % 2 != 0) {
    return unexpected(StoreError::bad_encoding("the stored secret has an odd number of bytes"));
  }
  std::u16string units;
  units.reserve(secret.size() / 2);
  for (std::size_t i = 0; i < secret.size(); i += 2) {
    // Byte i is the low half and byte i+1 the high half, so the bytes 41 00 give the code unit
    // 0x0041.
    units += static_cast<char16_t>(secret[i] | (secret[i + 1] << 8));
  }
  auto text = utf16_to_utf8(units);
  // The buffer is cleared before the result is checked, so a failed conversion also leaves no code
  // units behind.
  wipe(units);
  if (!text) {
    return unexpected(StoreError::bad_encoding("the stored secret is not valid UTF-16"));
  }
  return std::move(*text);
}

}  // namespace velmora::credentials
