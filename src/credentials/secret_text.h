// The secret's format: text as UTF-16 code units, little-endian, with no terminating zero and
// no byte-order mark.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "credentials/secret_store.h"
#include "support/expected.h"

namespace velmora::credentials {

// `utf8` must be valid UTF-8.
SecretBytes encode_secret_text(std::string_view utf8);

// Fails with kBadEncoding on an odd number of bytes or an unpaired surrogate.
Expected<std::string, StoreError> decode_secret_text(std::span<const std::uint8_t> secret);

}  // namespace velmora::credentials
