// The ten commands as the dispatcher runs them: each takes its shared state from the invocation,
// reads its page arguments and answers the invocation exactly once.
#pragma once

#include <span>
#include <string_view>

#include "contract/invocation.h"

namespace velmora::app {

enum class CommandKind { kSynchronous, kAsynchronous };

struct CommandEntry {
  std::string_view name;
  CommandKind kind;
  // Answers the invocation; an asynchronous command starts its task and returns at once.
  void (*run)(contract::Invocation invocation);
};

// In the order in which names of equal length are compared.
std::span<const CommandEntry> command_table();

}  // namespace velmora::app
