// Internal: the reply channel's end in the shell. A reply made on a worker is handed to the main
// loop and evaluated in the page on its next turn; one made on the main thread at once.
#pragma once

#include <memory>

#include "contract/invocation.h"
#include "shell/bridge.h"
#include "shell/window_link.h"

namespace velmora::shell {

class PageReplySink final : public contract::ReplySink {
 public:
  PageReplySink(std::shared_ptr<WindowLink> link, CallbackIds callbacks)
      : link_(std::move(link)), callbacks_(callbacks) {}
  void settle(contract::Reply reply) override;

 private:
  std::shared_ptr<WindowLink> link_;
  CallbackIds callbacks_;
};

contract::ReplyChannel page_reply_channel(std::shared_ptr<WindowLink> link, CallbackIds callbacks);

// Settles a page's call to open an address: null once it is opened, else the failure's text.
void answer_open(contract::ReplyChannel reply, const Expected<void>& opened);

}  // namespace velmora::shell
