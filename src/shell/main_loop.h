// Hands work to the main thread's event loop, from any thread.
#pragma once

#include <functional>

namespace velmora::shell {

// On the main thread inside its running loop, `work` runs at once; anywhere else it runs on the
// loop's next turn. Work that never runs (the loop has ended) is never freed before exit.
void invoke_on_main(std::function<void()> work);

}  // namespace velmora::shell
