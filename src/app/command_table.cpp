/*
 * Maps each command name to a function that answers its invocation. The scanner, locale and
 * credentials commands answer on the calling thread. The four shop commands go through start_task,
 * which moves the gathered state and the invocation into a coroutine frame and spawns it on the
 * executor, so the frame owns the invocation for the task's whole life.
 */
#include "app/command_table.h"

#include <array>
#include <new>
#include <optional>
#include <string>
#include <utility>

#include "app/answer.h"
#include "app/arguments.h"
#include "app/locale.h"
#include "app/shop_tasks.h"
#include "credentials/credentials.h"
#include "runtime/task.h"
#include "scanner/commands.h"

namespace velmora::app {
namespace {

void run_open_scanner(const CommandState& shared, contract::Invocation invocation) {
  answer(invocation, scanner::open_scanner(shared.state.scanner_port, shared.serial_ports));
}

void run_close_scanner(const CommandState& shared, contract::Invocation invocation) {
  answer(invocation, scanner::close_scanner(shared.state.scanner_port));
}

void run_get_time_drift(const CommandState& shared, contract::Invocation invocation) {
  answer(invocation, scanner::get_time_drift(shared.state.scanner_port));
}

void run_scanner_command(const CommandState& shared, contract::Invocation invocation) {
  // A missing or mistyped "command" argument rejects the call, and nothing is sent to the port.
  const Arguments arguments(invocation.command, invocation.arguments);
  const auto command = arguments.borrowed_text("command");
  if (!command) {
    std::move(invocation.reply)
        .reject(invalid_args_text("command", invocation.command, command.error()));
    return;
  }
  answer(invocation, scanner::scanner_command(shared.state.scanner_port, *command));
}

void run_load_credentials(const CommandState& shared, contract::Invocation invocation) {
  // Any failure to open, read, decode or parse the entry comes back as nothing, so the page gets a
  // default JSON value rather than a rejection.
  const std::optional<credentials::Credentials> remembered =
      credentials::load_credentials(shared.secret_store, shared.package_info.name);
  std::move(invocation.reply)
      .resolve(remembered ? credentials::serialize_credentials(*remembered) : json::Value());
}

void run_current_locale(const CommandState& /*shared*/, contract::Invocation invocation) {
  std::optional<std::string> language = current_locale();
  // With no locale variable set, or the C or POSIX locale, the call resolves with a default JSON
  // value instead of rejecting.
  std::move(invocation.reply).resolve(language ? json::Value(std::move(*language)) : json::Value());
}

using ShopTask = runtime::Task<void> (*)(const CommandState&, contract::Invocation&);

// Runs the task on the invocation it owns. Memory that runs out in the task rejects the call
// instead of ending the program.
template <ShopTask task>
runtime::Task<void> run_task(CommandState shared, contract::Invocation invocation) {
  // Only bad_alloc is handled here; other exceptions leave this coroutine uncaught.
  try {
    co_await task(shared, invocation);
  } catch (const std::bad_alloc&) {
    // The task may already have answered before memory ran out, and rejecting then would use a
    // channel whose sink is gone, so it is skipped.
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
template <ShopTask task>
void start_task(const CommandState& shared, contract::Invocation invocation) {
  // The CommandState copy holds only references, so the pieces must outlive the task; the
  // invocation is moved in, leaving the caller nothing to answer.
  runtime::spawn(shared.executor, run_task<task>(shared, std::move(invocation)));
}

// Names are found by a linear scan, so of two entries with the same name only the earlier one
// would ever run.
constexpr std::array kCommands = {
    CommandEntry{"login", start_task<login_invoke_task>},
    CommandEntry{"login2fa", start_task<login2fa_invoke_task>},
    CommandEntry{"add_to_cart", start_task<add_to_cart_invoke_task>},
    CommandEntry{"open_scanner", run_open_scanner},
    CommandEntry{"close_scanner", run_close_scanner},
    CommandEntry{"get_time_drift", run_get_time_drift},
    CommandEntry{"current_locale", run_current_locale},
    CommandEntry{"fetch_products", start_task<fetch_products_invoke_task>},
    CommandEntry{"scanner_command", run_scanner_command},
    CommandEntry{"load_credentials", run_load_credentials},
};

}  // namespace

std::span<const CommandEntry> command_table() {
  return kCommands;
}

}  // namespace velmora::app
