// The shared state the commands work on, taken from the shell's container by type for each call.
// Start-up registers every piece before the first page message can arrive and checks that none
// is missing, so a command finds all of them; a piece not listed here cannot be asked for.
#pragma once

#include "app/application_state.h"
#include "contract/package_info.h"
#include "contract/shared_state.h"
#include "credentials/secret_store.h"
#include "runtime/executor.h"
#include "scanner/serial_port.h"
#include "support/expected.h"

namespace velmora::app {

struct CommandState {
  ApplicationState& state;
  const contract::AppPackageInfo& package_info;
  const ShopSettings& shop;
  scanner::SerialLibrary& serial_ports;
  credentials::SecretStore& secret_store;
  runtime::Executor& executor;  // where the shop tasks run
};

// Every piece of `shared`, or an error that names the first one that was not registered.
Expected<CommandState> gather_command_state(const contract::SharedState& shared);

// Start-up's check, once the last piece (the package information) is in.
Expected<void> check_command_state(const contract::SharedState& shared);

}  // namespace velmora::app
