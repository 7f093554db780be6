/*
 * Builds what start-up needs from compiled-in build constants: the settings, the package
 * information and the owned state objects. The HTTP client is created first because it is the one
 * step that can fail. exit_code_of turns the whole start-up run into a process exit code and one
 * line of error text.
 */
#include "app/startup.h"

#include <exception>

#include "app/build_settings.h"
#include "credentials/secret_store_libsecret.h"
#include "scanner/device_root.h"
#include "scanner/serial_port_linux.h"

namespace velmora::app {

ProgramSettings program_settings() {
  return ProgramSettings{std::string(build::kShopBaseUrl), std::string(build::kExtraCaFile),
                         std::string(scanner::kDeviceRoot)};
}

contract::AppPackageInfo program_package_info() {
  const SemanticVersion version{
      build::kVersionMajor, build::kVersionMinor, build::kVersionPatch, {}, {}};
  return contract::AppPackageInfo{"Velmora Scanner", version, "you",
                                  "Empties a handheld barcode scanner into a web-shop basket"};
}

Expected<ProgramState> build_program_state(const ProgramSettings& settings) {
  http::ClientOptions options;
  if (!settings.extra_ca_file.empty()) {
    options.extra_ca_file = settings.extra_ca_file;
  }
  auto client = http::Client::create(options);
  // On failure nothing else is built, so no half-made ProgramState is returned.
  if (!client) {
    return unexpected(std::move(client).error());
  }
  auto state = std::make_unique<ApplicationState>();
  state->http_client = std::move(*client);
  return ProgramState{std::move(state),
                      std::make_unique<ShopSettings>(ShopSettings{settings.shop_base_url}),
                      std::make_unique<scanner::LinuxSerialLibrary>(settings.device_root),
                      std::make_unique<credentials::LibsecretStore>()};
}

int exit_code_of(const std::function<Expected<void>()>& run, std::ostream& errors) noexcept {
  constexpr std::string_view kCouldNotStart = "Velmora Scanner could not start: ";
  try {
    // Every exception from run, standard or not, is caught below, which keeps the function within
    // its noexcept promise.
    const Expected<void> ran = run();
    if (ran) {
      return 0;
    }
    // Each line is flushed so the message is written even if the process ends right after.
    errors << kCouldNotStart << ran.error().rejection_text() << '\n' << std::flush;
  } catch (const std::exception& error) {
    errors << kCouldNotStart << error.what() << '\n' << std::flush;
  } catch (...) {
    errors << kCouldNotStart << "an unexpected failure\n" << std::flush;
  }
  return 101;
}

}  // namespace velmora::app
