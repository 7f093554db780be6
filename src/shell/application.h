// The desktop shell: one window with a web view on the local origin of the embedded pages, the
// command bridge to the program's command handler, and the window's event loop.
//
//   shell::Application app(runtime);
//   app.manage(std::make_unique<State>(...));
//   app.set_setup_hook(store_package_info).set_command_handler(handle);
//   Expected<void> ran = app.run(config);  // returns when the window has closed, or on failure
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "contract/invocation.h"
#include "contract/package_info.h"
#include "contract/shared_state.h"
#include "runtime/executor.h"
#include "shell/config.h"
#include "support/expected.h"

namespace velmora::shell {

namespace detail {
struct ShellCore;
}

// What the setup hook is given: the package information and the shared-state container.
class SetupContext {
 public:
  SetupContext(const contract::AppPackageInfo& package_info, contract::SharedState& shared_state)
      : package_info_(package_info), shared_state_(shared_state) {}
  const contract::AppPackageInfo& package_info() const noexcept { return package_info_; }
  contract::SharedState& shared_state() const noexcept { return shared_state_; }

 private:
  const contract::AppPackageInfo& package_info_;
  contract::SharedState& shared_state_;
};

// The running shell as the background hook sees it. Copyable and usable from any thread; once
// the window has closed its calls do nothing (an open question is answered "no").
class ShellHandle {
 public:
  explicit ShellHandle(std::shared_ptr<detail::ShellCore> core) : core_(std::move(core)) {}

  const contract::AppPackageInfo& package_info() const;
  runtime::Executor& runtime() const;

  // Shows a yes/no message box over the window while the window keeps running. `answer` runs
  // once on the main thread: true for yes, false for no or when the box is closed otherwise.
  void ask_yes_no(std::string title, std::string text, std::function<void(bool)> answer) const;

  // Closes the window, which ends the event loop: `run` returns success.
  void close() const;

 private:
  std::shared_ptr<detail::ShellCore> core_;
};

using SetupHook = std::function<Expected<void>(SetupContext&)>;
using CommandHandler = std::function<void(contract::Invocation)>;
using BackgroundHook = std::function<void(ShellHandle)>;

class Application {
 public:
  // `runtime` runs the background hook; it must outlive every task that still holds an
  // invocation, since invocations lend the shared state that this object owns.
  explicit Application(runtime::Executor& runtime);
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;
  ~Application();

  // Registers `value` as shared state under its type. Registering one type twice is a
  // programming error that makes `run` fail.
  template <class T>
  Application& manage(std::unique_ptr<T> value) {
    if (!shared_state_.manage(std::move(value)) && !registration_error_) {
      registration_error_ = Error("shared state of one type was registered twice");
    }
    return *this;
  }

  // Runs once after the window exists and before the first message of a page is handled; an
  // error fails start-up.
  Application& set_setup_hook(SetupHook hook);
  // Given every command a page invokes, on the main thread.
  Application& set_command_handler(CommandHandler handler);
  // Run once on the runtime after the setup hook (the update check's place).
  Application& set_background_hook(BackgroundHook hook);

  // Creates the window and runs its event loop on the calling thread, which becomes the main
  // thread. Returns an error when start-up fails (no display, no web view, the setup hook
  // failed) and success once the window has been closed. Runs once per process.
  Expected<void> run(const Config& config);

 private:
  runtime::Executor& runtime_;
  contract::SharedState shared_state_;
  std::optional<Error> registration_error_;
  SetupHook setup_hook_;
  CommandHandler command_handler_;
  BackgroundHook background_hook_;
};

}  // namespace velmora::shell
