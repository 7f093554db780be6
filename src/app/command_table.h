// The ten commands as the dispatcher runs them: each works on the shared state the dispatcher
// hands it, reads its page arguments and answers the invocation exactly once.
#pragma once

#include <span>
#include <string_view>

#include "app/command_state.h"
#include "contract/invocation.h"

namespace velmora::app {

struct CommandEntry {
  std::string_view name;
  // Answers the invocation; an asynchronous command starts its task and returns at once.
  void (*run)(const CommandState& state, contract::Invocation invocation);
};

// In the order in which names of equal length are compared.
std::span<const CommandEntry> command_table();

}  // namespace velmora::app
