// The secret store on the desktop's Secret Service (libsecret over the D-Bus session bus).
#pragma once

#include "credentials/secret_store.h"

namespace velmora::credentials {

// Each call opens its own connection to the service, so the store may be used from any thread.
// Without a session bus, calls fail at once with kUnreachable; a bus is never launched.
class LibsecretStore final : public SecretStore {
 protected:
  Expected<void, StoreError> write_impl(const StoreEntry& entry,
                                        std::span<const std::uint8_t> secret) override;
  Expected<SecretBytes, StoreError> read_impl(const StoreEntry& entry) override;
  Expected<void, StoreError> remove_impl(const StoreEntry& entry) override;
};

}  // namespace velmora::credentials
