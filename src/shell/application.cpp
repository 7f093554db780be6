/*
 * ShellHandle hands its calls to the shared core, and those that touch the window go through
 * invoke_on_main, so callers on any thread never touch the toolkit themselves; Application's
 * setters only store hooks.
 */
#include "shell/application.h"

#include <utility>

#include "shell/main_loop.h"
#include "shell/window_link.h"

namespace velmora::shell {

const contract::AppPackageInfo& ShellHandle::package_info() const {
  return core_->package_info;
}

runtime::Executor& ShellHandle::runtime() const {
  return core_->runtime;
}

void ShellHandle::ask_yes_no(std::string title, std::string text,
                             std::function<void(bool)> answer) const {
  // The title, text and answer move into the task, so nothing the caller holds has to outlive the
  // call.
  invoke_on_main([link = core_->link, title = std::move(title), text = std::move(text),
                  answer = std::move(answer)]() mutable {
    show_yes_no(*link, title, text, std::move(answer));
  });
}

void ShellHandle::close() const {
  invoke_on_main([link = core_->link] {
    // A window already gone leaves the link's window null, so a late close does nothing.
    if (link->window != nullptr) {
      gtk_widget_destroy(GTK_WIDGET(link->window));
    }
  });
}

Application::Application(runtime::Executor& runtime) : runtime_(runtime) {}

Application::~Application() = default;

// Each setter replaces any earlier hook and returns *this, which allows the chained calls.
Application& Application::set_setup_hook(SetupHook hook) {
  setup_hook_ = std::move(hook);
  return *this;
}

Application& Application::set_command_handler(CommandHandler handler) {
  command_handler_ = std::move(handler);
  return *this;
}

Application& Application::set_background_hook(BackgroundHook hook) {
  background_hook_ = std::move(hook);
  return *this;
}

}  // namespace velmora::shell
