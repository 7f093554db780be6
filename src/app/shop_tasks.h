// The four shop commands as tasks on the async runtime: each reads its page arguments on a
// worker, runs the shop client's command and answers the invocation, which its caller keeps
// until the task has ended.
#pragma once

#include "app/command_state.h"
#include "contract/invocation.h"
#include "runtime/task.h"

namespace velmora::app {

runtime::Task<void> login_invoke_task(const CommandState& shared, contract::Invocation& invocation);
runtime::Task<void> login2fa_invoke_task(const CommandState& shared,
                                         contract::Invocation& invocation);
runtime::Task<void> fetch_products_invoke_task(const CommandState& shared,
                                               contract::Invocation& invocation);
runtime::Task<void> add_to_cart_invoke_task(const CommandState& shared,
                                            contract::Invocation& invocation);

}  // namespace velmora::app
