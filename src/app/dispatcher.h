// The one entrance from the pages into the program: matches the command name and runs the command,
// synchronous ones at once on the calling (main) thread, asynchronous ones as tasks on the runtime.
#pragma once

#include "contract/invocation.h"

namespace velmora::app {

void dispatch_command(contract::Invocation invocation);

// The handler start-up registers with the shell.
void command_handler_entry(contract::Invocation invocation);

}  // namespace velmora::app
