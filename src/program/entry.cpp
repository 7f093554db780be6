// The program's entry: start-up in its fixed order, then the window's event loop until the
// window closes (exit code 0). A start-up that fails writes one sentence to standard error and
// ends with exit code 101. Command-line arguments are not read.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>

#include "app/build_settings.h"
#include "app/command_state.h"
#include "app/dispatcher.h"
#include "app/package_setup.h"
#include "app/startup.h"
#include "app/update_fetcher.h"
#include "contract/open_url_pattern.h"
#include "http/url.h"
#include "runtime/task.h"
#include "runtime/thread_pool.h"
#include "shell/application.h"
#include "shell/config.h"
#include "shell/embedded_pages.h"
#include "shell/startup_trace.h"
#include "shell/window_icon.h"
#include "update/check.h"
#include "update/launcher.h"

namespace velmora {
namespace {

// The update offer as the shell's yes/no box, which leaves the window running.
class ShellOfferDialog final : public update::OfferDialog {
 public:
  explicit ShellOfferDialog(shell::ShellHandle shell) : shell_(std::move(shell)) {}
  runtime::Task<bool> ask(std::string title, std::string text) override {
    auto answer = std::make_shared<runtime::Completion<bool>>();
    shell_.ask_yes_no(std::move(title), std::move(text),
                      [answer](bool yes) { answer->complete(yes); });
    co_return co_await *answer;
  }

 private:
  shell::ShellHandle shell_;
};

runtime::Task<void> check_for_update(shell::ShellHandle shell, http::Client& client) {
  const contract::AppPackageInfo& info = shell.package_info();
  update::UpdateSettings settings;
  settings.product_name = info.name;
  settings.current_version = info.version;
  settings.endpoint = std::string(app::build::kUpdateEndpoint);
  settings.public_key = std::string(app::build::kUpdatePublicKey);
  app::HttpFetcher fetcher(client);
  ShellOfferDialog dialog(shell);
  update::DetachedLauncher launcher;
  const update::UpdateOutcome outcome =
      co_await update::check_for_update(std::move(settings), fetcher, dialog, launcher);
  if (outcome.exit_code()) {
    shell.close();  // the installer runs; the program ends with exit code 0
  }
}

Expected<shell::Config> program_config(const contract::AppPackageInfo& info) {
  // Constants are checked here, so that a malformed one stops start-up.
  if (auto endpoint = http::parse_request_url(app::build::kUpdateEndpoint); !endpoint) {
    return unexpected(
        Error::caused_by("the update endpoint is not a usable address", endpoint.error()));
  }
  shell::ConfigValues values;
  values.product_name = info.name;
  values.version = info.version.to_string();
  values.authors = info.authors;
  values.description = info.description;
  values.identifier = std::string(app::build::kApplicationIdentifier);
  values.window.title = info.name;
  values.window.icon_rgba = shell::window_icon_rgba();
  values.open_url_pattern = std::string(contract::kOpenUrlPattern);
  values.assets = shell::embedded_pages();
  values.allow_automation = app::build::kAllowAutomation;
  return shell::Config::build(std::move(values));
}

Expected<void> run_program() {
  auto pool = std::make_unique<runtime::ThreadPool>();
  runtime::ThreadPool& runtime = *pool;

  auto program = app::build_program_state(app::program_settings());  // the HTTP client first
  if (!program) {
    return unexpected(std::move(program).error());
  }
  http::Client& client = *program->state->http_client;
  shell::startup_trace::mark("program state built");

  // Never destroyed: tasks still running at the end hold invocations that lend its shared state,
  // and the process ends without tearing anything down.
  auto* application = new shell::Application(runtime);
  application->manage(std::move(program->state))
      .manage(std::move(program->shop))
      .manage(std::move(program->serial))
      .manage(std::move(program->secrets))
      .manage<runtime::Executor>(std::move(pool));  // the dispatcher starts shop tasks on it
  application->set_setup_hook([](shell::SetupContext& context) -> Expected<void> {
    if (auto stored = app::store_package_info(context.package_info(), context.shared_state());
        !stored) {
      return stored;
    }
    // The last piece is in: one that start-up left out stops it here, before any command.
    return app::check_command_state(context.shared_state());
  });
  application->set_command_handler(app::command_handler_entry);

  auto config = program_config(app::program_package_info());
  if (!config) {
    return unexpected(std::move(config).error());
  }
  application->set_background_hook([&client](shell::ShellHandle shell) {
    runtime::Executor& executor = shell.runtime();
    runtime::spawn(executor, check_for_update(std::move(shell), client));
  });
  return application->run(*config);
}

}  // namespace
}  // namespace velmora

int main() {
  velmora::shell::startup_trace::mark("main entered");
  // Whatever fails or throws before the event loop ends the process with 101 and one sentence.
  const int code = velmora::app::exit_code_of(velmora::run_program, std::cerr);
  // In-flight tasks are abandoned; nothing is saved at exit.
  std::fflush(stdout);
  std::_Exit(code);
}
