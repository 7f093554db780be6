// The credential-store layer: one entry per target name, holding a secret of raw bytes. The
// limits of an entry are checked here, before the platform is touched.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "support/error.h"
#include "support/expected.h"

namespace velmora::credentials {

enum class StoreErrorKind {
  kNoEntry,          // no entry with that target name
  kUnreachable,      // no session bus, or no secret service on it
  kPlatformFailure,  // the store answered with an error of its own (see `code`)
  kTooLong,          // a name, the comment or the secret exceeds its limit
  kInvalid,          // an empty target name, or a text that is not UTF-8
  kBadEncoding,      // a stored secret that is not UTF-16LE text
};

struct StoreError {
  StoreErrorKind kind;
  std::string message;
  std::string detail;  // what the platform said, when it said something
  int code = 0;        // the platform's error code, for kPlatformFailure

  static StoreError no_entry();
  static StoreError unreachable(std::string detail);
  static StoreError platform_failure(int code, std::string detail);
  static StoreError too_long(std::string_view what, std::size_t limit_bytes);
  static StoreError invalid(std::string message);
  static StoreError bad_encoding(std::string message);

  // The message, with the platform's detail as its cause.
  Error to_error() const;
  friend bool operator==(const StoreError&, const StoreError&) = default;
};

// Limits in bytes of UTF-8 text, as the store imposes them.
inline constexpr std::size_t kMaxUserNameBytes = 513;
inline constexpr std::size_t kMaxTargetNameBytes = 32767;
inline constexpr std::size_t kMaxTargetAliasBytes = 256;
inline constexpr std::size_t kMaxCommentBytes = 256;
inline constexpr std::size_t kMaxSecretBytes = 2560;

// A buffer that is zeroed before its memory goes back to the heap.
template <class T>
struct WipingAllocator {
  using value_type = T;
  WipingAllocator() = default;
  template <class U>
  // NOLINTNEXTLINE(google-explicit-constructor): containers convert allocators implicitly
  WipingAllocator(const WipingAllocator<U>&) noexcept {}
  T* allocate(std::size_t n) { return std::allocator<T>().allocate(n); }
  void deallocate(T* p, std::size_t n) noexcept {
    explicit_bzero(p, n * sizeof(T));
    std::allocator<T>().deallocate(p, n);
  }
  friend bool operator==(const WipingAllocator&, const WipingAllocator&) = default;
};
using SecretBytes = std::vector<std::uint8_t, WipingAllocator<std::uint8_t>>;

struct StoreEntry {
  std::string service;
  std::string user_name;
  std::string target_name;   // the user name, ".", the service
  std::string target_alias;  // always empty
  std::string comment;       // names the writer, its version, the service and the user
};

// The entry of `user_name` for `service`, with its limits checked; touches no store.
Expected<StoreEntry, StoreError> open_entry(std::string_view service, std::string_view user_name);

// User name, target name, alias and comment against their limits, in that order.
Expected<void, StoreError> check_entry_limits(const StoreEntry& entry);

// The platform's store. The public calls check the limits and then make one call into the store;
// a backend must allow calls from several threads at the same time.
class SecretStore {
 public:
  SecretStore() = default;
  SecretStore(const SecretStore&) = delete;
  SecretStore& operator=(const SecretStore&) = delete;
  virtual ~SecretStore() = default;

  // Replaces whole an entry with the same target name.
  Expected<void, StoreError> write(const StoreEntry& entry, std::span<const std::uint8_t> secret);
  // Found by target name alone.
  Expected<SecretBytes, StoreError> read(const StoreEntry& entry);
  Expected<void, StoreError> remove(const StoreEntry& entry);

 protected:
  virtual Expected<void, StoreError> write_impl(const StoreEntry& entry,
                                                std::span<const std::uint8_t> secret) = 0;
  virtual Expected<SecretBytes, StoreError> read_impl(const StoreEntry& entry) = 0;
  virtual Expected<void, StoreError> remove_impl(const StoreEntry& entry) = 0;
};

}  // namespace velmora::credentials
