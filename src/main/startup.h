// What start-up builds before the shell runs: the one HTTP client, the ApplicationState around it
// and the platform services the commands use.
#pragma once

#include <memory>
#include <string>

#include "credentials/secret_store.h"
#include "main/application_state.h"
#include "main/package_info.h"
#include "main/shared_state.h"
#include "runtime/thread_pool.h"
#include "scanner/serial_port.h"
#include "support/expected.h"

namespace velmora::app {

struct ProgramSettings {
  std::string shop_base_url;
  std::string extra_ca_file;  // empty: the system's CA store alone
  std::string device_root;
};

// The compiled-in settings.
ProgramSettings program_settings();

// "Velmora Scanner" 1.0.0.
AppPackageInfo program_package_info();

struct ProgramState {
  std::unique_ptr<ApplicationState> state;
  std::unique_ptr<ShopSettings> shop;
  std::unique_ptr<scanner::SerialLibrary> serial;
  std::unique_ptr<credentials::SecretStore> secrets;
};

// Fails when the HTTP client cannot be built.
Expected<ProgramState> build_program_state(const ProgramSettings& settings);

// Registers each part once, keyed by its type, as the commands look it up.
void register_program_state(SharedState& shared, ProgramState state);

}  // namespace velmora::app
