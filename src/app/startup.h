// What start-up builds before the shell runs: the one HTTP client, the ApplicationState around it
// and the platform services the commands use.
#pragma once

#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include "app/application_state.h"
#include "contract/package_info.h"
#include "credentials/secret_store.h"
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

// "Velmora Scanner" at the project's version.
contract::AppPackageInfo program_package_info();

struct ProgramState {
  std::unique_ptr<ApplicationState> state;
  std::unique_ptr<ShopSettings> shop;
  std::unique_ptr<scanner::SerialLibrary> serial;
  std::unique_ptr<credentials::SecretStore> secrets;
};

// Fails when the HTTP client cannot be built.
Expected<ProgramState> build_program_state(const ProgramSettings& settings);

// The process's exit code for a run of start-up and the event loop: 0 when `run` returns
// success; 101 when it returns an error or throws anything, with one line on `errors`:
// "Velmora Scanner could not start: " and what failed.
int exit_code_of(const std::function<Expected<void>()>& run, std::ostream& errors) noexcept;

}  // namespace velmora::app
