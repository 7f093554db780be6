/*
 * Finds the table entry whose name matches the page's command byte for byte, gathers the shared
 * state for that one call and hands the invocation over; every path either answers the channel or
 * passes it on.
 */
#include "app/dispatcher.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "app/command_table.h"

namespace velmora::app {

void dispatch_command(contract::Invocation invocation) {
  const std::string_view name = invocation.command;
  for (const CommandEntry& entry : command_table()) {
    if (entry.name.size() == name.size() &&
        std::memcmp(entry.name.data(), name.data(), name.size()) == 0) {
      // Start-up checked the container before the first message, so only a test meets a gap.
      Expected<CommandState> shared = gather_command_state(invocation.shared_state);
      if (!shared) {
        std::move(invocation.reply).reject(shared.error().rejection_text());
        return;
      }
      entry.run(*shared, std::move(invocation));
      return;
    }
  }
  // Unknown names, the empty one included, are rejected with the name echoed back.
  std::move(invocation.reply).reject("command " + invocation.command + " not found");
}

void command_handler_entry(contract::Invocation invocation) {
  dispatch_command(std::move(invocation));
}

}  // namespace velmora::app
