// Update signatures: the two-line public key file and the signature file of the minisign tool,
// checked with Ed25519. A signature file holds an untrusted comment, the signature line (algorithm,
// key id, Ed25519 signature), the trusted comment and the global signature over
// signature || trusted comment. "ED" signs the BLAKE2b-512 hash of the data, legacy "Ed" the data.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "support/expected.h"

namespace velmora::update {

using KeyId = std::array<std::uint8_t, 8>;

struct PublicKey {
  KeyId key_id{};
  std::array<std::uint8_t, 32> key{};
};

enum class SignatureAlgorithm {
  kPrehashed,  // "ED"
  kLegacy,     // "Ed"
};

struct Signature {
  SignatureAlgorithm algorithm = SignatureAlgorithm::kPrehashed;
  KeyId key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;  // without its "trusted comment: " prefix
  std::array<std::uint8_t, 64> global_signature{};
};

// The text of a public key file: an untrusted comment line, then the key line.
Expected<PublicKey> parse_public_key(std::string_view key_file);
// A signature file's text: four lines.
Expected<Signature> parse_signature(std::string_view signature_file);

// The forms the program is given them in: base64 of the whole file's text.
Expected<PublicKey> decode_public_key(std::string_view base64);
Expected<Signature> decode_signature(std::string_view base64);

// Succeeds only when `signature` was made over `data` by `key`, and its trusted comment is the one
// that was signed.
Expected<void> verify(const PublicKey& key, const Signature& signature, std::string_view data);

}  // namespace velmora::update
