/*
 * Looks up the six pieces a command needs in the type-keyed shared container and binds them by
 * reference into a CommandState only when every one is present. The check runs the same lookup and
 * keeps only its outcome.
 */
#include "app/command_state.h"

#include <string>
#include <string_view>

namespace velmora::app {

Expected<CommandState> gather_command_state(const contract::SharedState& shared) {
  auto* state = shared.try_get<ApplicationState>();
  auto* package_info = shared.try_get<contract::AppPackageInfo>();
  auto* shop = shared.try_get<ShopSettings>();
  auto* serial_ports = shared.try_get<scanner::SerialLibrary>();
  auto* secret_store = shared.try_get<credentials::SecretStore>();
  auto* executor = shared.try_get<runtime::Executor>();
  // The list order decides which gap the error names: with ShopSettings and Executor both absent,
  // the message names ShopSettings.
  const std::pair<const void*, std::string_view> pieces[] = {
      {state, "ApplicationState"},     {package_info, "AppPackageInfo"}, {shop, "ShopSettings"},
      {serial_ports, "SerialLibrary"}, {secret_store, "SecretStore"},    {executor, "Executor"},
  };
  for (const auto& [piece, name] : pieces) {
    if (piece == nullptr) {
      return fail("the shared state " + std::string(name) + " was not registered");
    }
  }
  return CommandState{*state, *package_info, *shop, *serial_ports, *secret_store, *executor};
}

Expected<void> check_command_state(const contract::SharedState& shared) {
  if (auto gathered = gather_command_state(shared); !gathered) {
    return unexpected(std::move(gathered).error());
  }
  return {};
}

}  // namespace velmora::app
