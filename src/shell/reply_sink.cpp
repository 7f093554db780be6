/*
 * Connects reply channels to the page. PageReplySink turns a settled reply into a script for the
 * page's resolve or reject callback and hands it to invoke_on_main, so it runs at once on the main
 * thread or on the loop's next turn from a worker. evaluate_in_page drops the script unless the
 * view still exists and shows the local origin.
 */
#include "shell/reply_sink.h"

#include <string>
#include <utility>

#include "shell/local_origin.h"
#include "shell/main_loop.h"

namespace velmora::shell {

// The lambda copies the shared_ptr, so the WindowLink outlives the window; its cleared view
// pointer then makes the evaluation do nothing.
void PageReplySink::settle(contract::Reply reply) {
  std::string script =
      reply_script(reply.resolved ? callbacks_.resolve : callbacks_.reject, reply.value);
  invoke_on_main([link = link_, script = std::move(script)] { evaluate_in_page(*link, script); });
}

contract::ReplyChannel page_reply_channel(std::shared_ptr<WindowLink> link, CallbackIds callbacks) {
  return contract::ReplyChannel(std::make_unique<PageReplySink>(std::move(link), callbacks));
}

void answer_open(contract::ReplyChannel reply, const Expected<void>& opened) {
  if (opened) {
    std::move(reply).resolve(json::Value());
  } else {
    std::move(reply).reject(opened.error().rejection_text());
  }
}

// A view with no address yet (null) counts as not local.
bool shows_local_page(WebKitWebView* view) {
  const char* uri = webkit_web_view_get_uri(view);
  return uri != nullptr && is_local_address(uri);
}

void evaluate_in_page(const WindowLink& link, const std::string& script) {
  // Results of commands are for our own pages only, never for a page from elsewhere.
  if (link.view == nullptr || !shows_local_page(link.view)) {
    return;
  }
  webkit_web_view_evaluate_javascript(link.view, script.data(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace velmora::shell
