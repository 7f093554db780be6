#include "app/command_table.h"

#include <array>
#include <new>
#include <optional>
#include <string>
#include <utility>

#include "app/application_state.h"
#include "app/arguments.h"
#include "app/locale.h"
#include "app/shop_tasks.h"
#include "contract/package_info.h"
#include "credentials/credentials.h"
#include "credentials/secret_store.h"
#include "runtime/executor.h"
#include "runtime/task.h"
#include "scanner/commands.h"

namespace velmora::app {
namespace {

template <class T>
void answer(contract::Invocation& invocation, Expected<T> result) {
  if (result) {
    std::move(invocation.reply).resolve(json::Value(std::move(*result)));
  } else {
    std::move(invocation.reply).reject(result.error().rejection_text());
  }
}

ApplicationState& state_of(const contract::Invocation& invocation) {
  return invocation.shared_state.get().get<ApplicationState>();
}

void run_open_scanner(contract::Invocation invocation) {
  ApplicationState& state = state_of(invocation);
  auto& library = invocation.shared_state.get().get<scanner::SerialLibrary>();
  answer(invocation, scanner::open_scanner(state.scanner_port, library));
}

void run_close_scanner(contract::Invocation invocation) {
  answer(invocation, scanner::close_scanner(state_of(invocation).scanner_port));
}

void run_get_time_drift(contract::Invocation invocation) {
  answer(invocation, scanner::get_time_drift(state_of(invocation).scanner_port));
}

void run_scanner_command(contract::Invocation invocation) {
  ApplicationState& state = state_of(invocation);
  const Arguments arguments(invocation.command, invocation.arguments);
  const auto command = arguments.borrowed_text("command");
  if (!command) {
    std::move(invocation.reply)
        .reject(invalid_args_text("command", invocation.command, command.error()));
    return;
  }
  answer(invocation, scanner::scanner_command(state.scanner_port, *command));
}

void run_load_credentials(contract::Invocation invocation) {
  const auto& info = invocation.shared_state.get().get<contract::AppPackageInfo>();
  auto& store = invocation.shared_state.get().get<credentials::SecretStore>();
  const std::optional<credentials::Credentials> remembered =
      credentials::load_credentials(store, info.name);
  std::move(invocation.reply)
      .resolve(remembered ? credentials::serialize_credentials(*remembered) : json::Value());
}

void run_current_locale(contract::Invocation invocation) {
  std::optional<std::string> language = current_locale();
  std::move(invocation.reply).resolve(language ? json::Value(std::move(*language)) : json::Value());
}

// Runs the task on the invocation it owns. Memory that runs out in the task rejects the call
// instead of ending the program.
template <runtime::Task<void> (*task)(contract::Invocation&)>
runtime::Task<void> run_task(contract::Invocation invocation) {
  try {
    co_await task(invocation);
  } catch (const std::bad_alloc&) {
    if (!invocation.reply.answered()) {
      try {
        std::move(invocation.reply).reject("out of memory");
      } catch (const std::bad_alloc&) {
        // Not even that: the call ends unanswered, as when the program ends first.
      }
    }
  }
}

// Nobody keeps the task's handle.
template <runtime::Task<void> (*task)(contract::Invocation&)>
void start_task(contract::Invocation invocation) {
  runtime::Executor& executor = invocation.shared_state.get().get<runtime::Executor>();
  runtime::spawn(executor, run_task<task>(std::move(invocation)));
}

constexpr std::array kCommands = {
    CommandEntry{"login", CommandKind::kAsynchronous, start_task<login_invoke_task>},
    CommandEntry{"login2fa", CommandKind::kAsynchronous, start_task<login2fa_invoke_task>},
    CommandEntry{"add_to_cart", CommandKind::kAsynchronous, start_task<add_to_cart_invoke_task>},
    CommandEntry{"open_scanner", CommandKind::kSynchronous, run_open_scanner},
    CommandEntry{"close_scanner", CommandKind::kSynchronous, run_close_scanner},
    CommandEntry{"get_time_drift", CommandKind::kSynchronous, run_get_time_drift},
    CommandEntry{"current_locale", CommandKind::kSynchronous, run_current_locale},
    CommandEntry{"fetch_products", CommandKind::kAsynchronous,
                 start_task<fetch_products_invoke_task>},
    CommandEntry{"scanner_command", CommandKind::kSynchronous, run_scanner_command},
    CommandEntry{"load_credentials", CommandKind::kSynchronous, run_load_credentials},
};

}  // namespace

std::span<const CommandEntry> command_table() {
  return kCommands;
}

}  // namespace velmora::app
