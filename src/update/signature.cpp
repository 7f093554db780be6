/*
 * Reads minisign public key and signature files and checks a package against them with OpenSSL.
 * decode_public_key and decode_signature base64-decode the whole file's text and hand it to the
 * parsers. The parsers split the text into lines, require the right count and an untrusted comment
 * first, and decode fixed-size base64 lines into the PublicKey and Signature arrays. verify
 * compares key ids, hashes the data with BLAKE2b-512 for the prehashed algorithm, then checks the
 * Ed25519 data signature and finally the global signature over the signature and trusted comment.
 * Parse failures carry the invalid-key or invalid-signature message with a cause; verification
 * failures carry a single message.
 */
#include "update/signature.h"

#include <openssl/evp.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "support/unique_handle.h"
#include "update/base64.h"

namespace velmora::update {
namespace {

constexpr std::string_view kInvalidKey = "invalid update public key";
constexpr std::string_view kInvalidSignature = "invalid update signature";
constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

// The key line holds a 2-byte algorithm tag, an 8-byte key id and a 32-byte Ed25519 public key, 42
// bytes in all.
constexpr std::size_t kKeyLineBytes = 2 + 8 + 32;
// The signature line holds the tag, the key id and a 64-byte signature, 74 bytes in all.
constexpr std::size_t kSignatureLineBytes = 2 + 8 + 64;
constexpr std::size_t kGlobalSignatureBytes = 64;

using Pkey = UniqueHandle<EVP_PKEY, EVP_PKEY_free>;
using MdCtx = UniqueHandle<EVP_MD_CTX, EVP_MD_CTX_free>;

Unexpected<Error> invalid(std::string_view what, std::string cause) {
  return unexpected(Error(std::string(what), {std::move(cause)}));
}

// Lines end with "\n" or "\r\n"; the last one may end without.
std::vector<std::string_view> split_lines(std::string_view text) {
  // An empty text gives no lines, and a final "\n" adds no empty line, so "a\r\nb\n" gives "a" and
  // "b" while "a\n\nb" gives "a", "" and "b".
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) {
      line.remove_suffix(1);
    }
    lines.push_back(line);
    if (end == std::string_view::npos) {
      break;
    }
    text.remove_prefix(end + 1);
  }
  return lines;
}

// The `count` lines of a minisign file, the first of which is its untrusted comment.
Expected<std::vector<std::string_view>> comment_and_lines(std::string_view what,
                                                          std::string_view file,
                                                          std::size_t count) {
  std::vector<std::string_view> lines = split_lines(file);
  // A blank line at the end counts: "c\nk\n\n" has three lines and fails as a key file.
  if (lines.size() != count) {
    return invalid(what, "expected " + std::to_string(count) + " lines, found " +
                             std::to_string(lines.size()));
  }
  if (!lines[0].starts_with(kUntrustedPrefix)) {
    return invalid(what, "the first line does not start with \"untrusted comment: \"");
  }
  return lines;
}

std::string count_text(std::size_t count, std::string_view unit) {
  // Gives "1 byte" but "3 bytes".
  return std::to_string(count) + " " + std::string(unit) + (count == 1 ? "" : "s");
}

// The base64 payload of `line`, which must hold exactly `size` bytes.
Expected<std::string> decode_line(std::string_view what, std::string_view name,
                                  std::string_view line, std::size_t size) {
  std::optional<std::string> bytes = decode_base64(line);
  if (!bytes) {
    return invalid(what, std::string(name) + " is not base64");
  }
  // The exact-size check is what lets copy_bytes later take its fixed counts from the decoded
  // bytes without reading past them.
  if (bytes->size() != size) {
    return invalid(what, std::string(name) + " holds " + count_text(bytes->size(), "byte") +
                             ", expected " + std::to_string(size));
  }
  return std::move(*bytes);
}

// Copies exactly N bytes; callers pass slices that decode_line's size check has made long enough,
// such as the 32 bytes after offset 10 of a key line.
template <std::size_t N>
void copy_bytes(std::string_view from, std::array<std::uint8_t, N>& to) {
  std::copy_n(from.begin(), N, to.begin());
}

const unsigned char* bytes_of(std::string_view text) {
  return reinterpret_cast<const unsigned char*>(text.data());
}

// Ed25519 verification; nothing when OpenSSL could not run the check at all.
std::optional<bool> ed25519_verifies(const PublicKey& key,
                                     const std::array<std::uint8_t, 64>& signature,
                                     std::string_view message) {
  // Ed25519 is used without a digest, so DigestVerifyInit gets null for the digest and the
  // one-shot EVP_DigestVerify is used.
  const Pkey pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.key.data(), key.key.size()));
  const MdCtx context(EVP_MD_CTX_new());
  if (!pkey || !context ||
      EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) {
    // A key or context that cannot be built gives nothing, which verify reports as "could not be
    // checked" rather than as a mismatch.
    return std::nullopt;
  }
  // Only a result of 1 counts as verified; any other result counts as not verifying.
  return EVP_DigestVerify(context.get(), signature.data(), signature.size(), bytes_of(message),
                          message.size()) == 1;
}

std::optional<std::string> blake2b512(std::string_view data) {
  const MdCtx context(EVP_MD_CTX_new());
  // The buffer starts at the largest digest size and is cut to the size OpenSSL reports, 64 bytes
  // for BLAKE2b-512.
  std::string digest(EVP_MAX_MD_SIZE, '\0');
  unsigned int size = 0;
  if (!context || EVP_DigestInit_ex(context.get(), EVP_blake2b512(), nullptr) != 1 ||
      EVP_DigestUpdate(context.get(), data.data(), data.size()) != 1 ||
      EVP_DigestFinal_ex(context.get(), reinterpret_cast<unsigned char*>(digest.data()), &size) !=
          1) {
    return std::nullopt;
  }
  digest.resize(size);
  return digest;
}

}  // namespace

Expected<PublicKey> parse_public_key(std::string_view key_file) {
  Expected<std::string> bytes =
      comment_and_lines(kInvalidKey, key_file, 2)
          .and_then([](const std::vector<std::string_view>& lines) {
            return decode_line(kInvalidKey, "the key line", lines[1], kKeyLineBytes);
          });
  if (!bytes) {
    return unexpected(std::move(bytes).error());
  }
  const std::string_view raw = *bytes;
  // Public keys are accepted only with the "Ed" tag, even though signatures may also use "ED".
  if (raw.substr(0, 2) != "Ed") {
    return invalid(kInvalidKey, "unsupported key algorithm");
  }
  PublicKey key;
  copy_bytes(raw.substr(2, 8), key.key_id);
  copy_bytes(raw.substr(10), key.key);
  return key;
}

Expected<Signature> parse_signature(std::string_view signature_file) {
  Expected<std::vector<std::string_view>> lines =
      comment_and_lines(kInvalidSignature, signature_file, 4);
  if (!lines) {
    return unexpected(std::move(lines).error());
  }
  Expected<std::string> line =
      decode_line(kInvalidSignature, "the signature line", (*lines)[1], kSignatureLineBytes);
  if (!line) {
    return unexpected(std::move(line).error());
  }
  Signature signature;
  const std::string_view raw = *line;
  if (raw.substr(0, 2) == "ED") {
    signature.algorithm = SignatureAlgorithm::kPrehashed;
  } else if (raw.substr(0, 2) == "Ed") {
    signature.algorithm = SignatureAlgorithm::kLegacy;
  } else {
    return invalid(kInvalidSignature, "unsupported signature algorithm");
  }
  copy_bytes(raw.substr(2, 8), signature.key_id);
  copy_bytes(raw.substr(10), signature.signature);
  if (!(*lines)[2].starts_with(kTrustedPrefix)) {
    return invalid(kInvalidSignature, "the third line does not start with \"trusted comment: \"");
  }
  // The comment is stored without its prefix and, since split_lines dropped it, without its line
  // ending; that is the form verify signs against.
  signature.trusted_comment = (*lines)[2].substr(kTrustedPrefix.size());
  Expected<std::string> global =
      decode_line(kInvalidSignature, "the global signature", (*lines)[3], kGlobalSignatureBytes);
  if (!global) {
    return unexpected(std::move(global).error());
  }
  copy_bytes(*global, signature.global_signature);
  return signature;
}

Expected<PublicKey> decode_public_key(std::string_view base64) {
  // An empty setting is reported as no configured key before any decoding is tried.
  if (base64.empty()) {
    return invalid(kInvalidKey, "no key is configured");
  }
  const std::optional<std::string> file = decode_base64(base64);
  if (!file) {
    return invalid(kInvalidKey, "not base64");
  }
  return parse_public_key(*file);
}

Expected<Signature> decode_signature(std::string_view base64) {
  const std::optional<std::string> file = decode_base64(base64);
  if (!file) {
    return invalid(kInvalidSignature, "not base64");
  }
  return parse_signature(*file);
}

Expected<void> verify(const PublicKey& key, const Signature& signature, std::string_view data) {
  // A key id mismatch fails before any cryptographic check.
  if (signature.key_id != key.key_id) {
    return fail("the package was signed by another key");
  }
  std::optional<std::string> digest;
  if (signature.algorithm == SignatureAlgorithm::kPrehashed) {
    digest = blake2b512(data);
    if (!digest) {
      return fail("the signature could not be checked");
    }
  }
  const std::optional<bool> data_ok =
      ed25519_verifies(key, signature.signature, digest ? std::string_view(*digest) : data);
  if (!data_ok) {
    return fail("the signature could not be checked");
  }
  if (!*data_ok) {
    return fail("the package does not match its signature");
  }
  // The global signature covers the 64 signature bytes followed directly by the trusted comment
  // text, so an edited comment fails here even when the package verifies.
  std::string signed_comment(signature.signature.begin(), signature.signature.end());
  signed_comment += signature.trusted_comment;
  const std::optional<bool> comment_ok =
      ed25519_verifies(key, signature.global_signature, signed_comment);
  if (!comment_ok) {
    return fail("the signature could not be checked");
  }
  if (!*comment_ok) {
    return fail("the trusted comment does not match its signature");
  }
  return {};
}

}  // namespace velmora::update
