// Every piece of shared state the commands take, for tests: each test replaces the pieces it
// exercises and registers them all in its container, as start-up does.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <utility>

#include "app/application_state.h"
#include "contract/package_info.h"
#include "contract/shared_state.h"
#include "credentials/secret_store.h"
#include "runtime/thread_pool.h"
#include "scanner/serial_port_linux.h"

namespace velmora::app::testing {

// A store that cannot be reached, for commands whose remembered login does not matter.
class UnreachableStore final : public credentials::SecretStore {
 protected:
  Expected<void, credentials::StoreError> write_impl(const credentials::StoreEntry&,
                                                     std::span<const std::uint8_t>) override {
    return unexpected(credentials::StoreError::unreachable("a test without a store"));
  }
  Expected<credentials::SecretBytes, credentials::StoreError> read_impl(
      const credentials::StoreEntry&) override {
    return unexpected(credentials::StoreError::unreachable("a test without a store"));
  }
  Expected<void, credentials::StoreError> remove_impl(const credentials::StoreEntry&) override {
    return unexpected(credentials::StoreError::unreachable("a test without a store"));
  }
};

struct CommandPieces {
  std::unique_ptr<ApplicationState> state = std::make_unique<ApplicationState>();
  contract::AppPackageInfo package_info{"Velmora Scanner Test", {1, 0, 0, {}, {}}, "you", ""};
  ShopSettings shop;
  // No scanner: the tree has no ports.
  std::unique_ptr<scanner::SerialLibrary> serial_ports =
      std::make_unique<scanner::LinuxSerialLibrary>("/nonexistent");
  std::unique_ptr<credentials::SecretStore> secret_store = std::make_unique<UnreachableStore>();
  std::unique_ptr<runtime::Executor> executor = std::make_unique<runtime::ThreadPool>(2);
};

// Registers every piece in `shared`; gives the state, which `shared` owns from now on.
inline ApplicationState& register_pieces(contract::SharedState& shared, CommandPieces pieces) {
  ApplicationState& state = *pieces.state;
  shared.manage(std::move(pieces.state));
  shared.emplace<contract::AppPackageInfo>(std::move(pieces.package_info));
  shared.emplace<ShopSettings>(std::move(pieces.shop));
  shared.manage(std::move(pieces.serial_ports));
  shared.manage(std::move(pieces.secret_store));
  shared.manage(std::move(pieces.executor));
  return state;
}

}  // namespace velmora::app::testing
