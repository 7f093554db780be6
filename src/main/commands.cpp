/*
 * Exposes one synchronous command, "current_locale", which replies with the text from
 * current_locale() or a JSON null when that gives nothing. command_table hands out the fixed
 * table.
 */
#include "main/commands.h"

#include <array>

#include "main/locale.h"

namespace velmora::app {
namespace {

void run_current_locale(Invocation invocation) {
  std::optional<std::string> language = current_locale();
  std::move(invocation.reply).resolve(language ? json::Value(std::move(*language)) : json::Value());
}

constexpr std::array kCommands = {
    CommandEntry{"current_locale", CommandKind::kSynchronous, run_current_locale},
};

}  // namespace

std::span<const CommandEntry> command_table() {
  return kCommands;
}

}  // namespace velmora::app
