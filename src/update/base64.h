// Strict base64 (standard alphabet, padded, no white space), as the update key and signatures use.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velmora::update {

// The decoded bytes, or nothing when `text` is not strict base64.
std::optional<std::string> decode_base64(std::string_view text);

}  // namespace velmora::update
