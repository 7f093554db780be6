// The secret store on the desktop's Secret Service (libsecret over the D-Bus session bus).
#pragma once

#include <chrono>

#include "credentials/secret_store.h"

namespace velmora::credentials {

// Long enough for a service that answers at all, short enough not to freeze the window.
inline constexpr std::chrono::milliseconds kStoreTimeLimit = std::chrono::seconds(3);

// Each call opens its own connection to the service, so the store may be used from any thread.
// Without a session bus, calls fail at once with kUnreachable; a bus is never launched. A service
// that has not answered a call within `time_limit` counts as unreachable.
class LibsecretStore final : public SecretStore {
 public:
  explicit LibsecretStore(std::chrono::milliseconds time_limit = kStoreTimeLimit)
      : time_limit_(time_limit) {}

 protected:
  Expected<void, StoreError> write_impl(const StoreEntry& entry,
                                        std::span<const std::uint8_t> secret) override;
  Expected<SecretBytes, StoreError> read_impl(const StoreEntry& entry) override;
  Expected<void, StoreError> remove_impl(const StoreEntry& entry) override;

 private:
  std::chrono::milliseconds time_limit_;
};

}  // namespace velmora::credentials
