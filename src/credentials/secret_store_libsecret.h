// The secret store on the desktop's Secret Service (libsecret over the D-Bus session bus).
#pragma once

#include <chrono>

#include "credentials/secret_store.h"

namespace velmora::credentials {

// Long enough for a service that answers at all, short enough not to freeze the window.
inline constexpr std::chrono::milliseconds kStoreTimeLimit = std::chrono::seconds(3);
// Long enough for a person to type the keyring's password into the service's prompt.
inline constexpr std::chrono::milliseconds kPromptTimeLimit = std::chrono::minutes(2);

// Each call opens its own connection to the service, so the store may be used from any thread.
// Without a session bus, calls fail at once with kUnreachable; a bus is never launched. A service
// that has not answered within `call_limit` counts as unreachable. Writing and removing unlock a
// locked collection through the service's prompt, which the person has `prompt_limit` to answer
// (the service then has `call_limit` again); an unanswered prompt is left open, not dismissed.
// Reading never unlocks: a locked entry reads as kUnreachable.
class LibsecretStore final : public SecretStore {
 public:
  explicit LibsecretStore(std::chrono::milliseconds call_limit = kStoreTimeLimit,
                          std::chrono::milliseconds prompt_limit = kPromptTimeLimit)
      : call_limit_(call_limit), prompt_limit_(prompt_limit) {}

 protected:
  Expected<void, StoreError> write_impl(const StoreEntry& entry,
                                        std::span<const std::uint8_t> secret) override;
  Expected<SecretBytes, StoreError> read_impl(const StoreEntry& entry) override;
  Expected<void, StoreError> remove_impl(const StoreEntry& entry) override;

 private:
  std::chrono::milliseconds call_limit_;
  std::chrono::milliseconds prompt_limit_;
};

}  // namespace velmora::credentials
