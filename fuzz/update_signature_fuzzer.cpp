// Any bytes as an update signature file, a public key file and their base64 forms: no crash, and a
// signature that reads is checked against the seeds' key without crashing.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "update/signature.h"

namespace {

constexpr std::string_view kKeyFile =
    "untrusted comment: minisign public key 37F8C759642F3630\n"
    "RWQwNi9kWcf4N9fHMfQOUotPiO9WzKGIXZfReNLN6w/eKJCwvSNpZmPL\n";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  static_cast<void>(velmora::update::parse_public_key(text));
  static_cast<void>(velmora::update::decode_public_key(text));
  static_cast<void>(velmora::update::decode_signature(text));
  const auto key = velmora::update::parse_public_key(kKeyFile);
  const auto signature = velmora::update::parse_signature(text);
  if (!key) {
    std::abort();
  }
  if (signature) {
    static_cast<void>(velmora::update::verify(*key, *signature, text));
  }
  return 0;
}
