/*
 * Writes timestamped start-up marks to standard error when the build sets VELMORA_STARTUP_TRACE;
 * otherwise each function is an empty stub and traced returns the sink unchanged. In the traced
 * build, watch connects toolkit and web view signals whose handlers call mark, and injects a page
 * script that posts its own events through the message handler kHandlerName, which on_page_probe
 * turns into marks. traced wraps a reply sink so that a command's answer is marked before it is
 * passed on.
 */
#include "shell/startup_trace.h"

#include <cstdio>
#include <ctime>
#include <string>
#include <utility>

#include "support/glib_handles.h"

namespace velmora::shell::startup_trace {

// VELMORA_STARTUP_TRACE is set by CMake, to 1 only in a build that asks for the probes.
#if VELMORA_STARTUP_TRACE
namespace {

// Must match the name in kPageProbe's window.webkit.messageHandlers path; the signal's detail and
// the registration both use it.
constexpr const char* kHandlerName = "velmoraTrace";

// Reports the page's own steps; the first texts are those of a button, which stays empty until
// the dictionary has loaded.
constexpr std::string_view kPageProbe = R"js((() => {
  const handler = window.webkit.messageHandlers.velmoraTrace;
  const post = (event) => handler.postMessage(event);
  post("page: document start");
  document.addEventListener("DOMContentLoaded", () => post("page: DOM content loaded"));
  let mounted = false;
  const observer = new MutationObserver(() => {
    const buttons = Array.from(document.querySelectorAll("button"));
    if (!mounted && buttons.length > 0) {
      mounted = true;
      post("page: first button in the document");
    }
    if (buttons.some((button) => button.textContent.trim() !== "")) {
      observer.disconnect();
      post("page: first texts in the document");
      requestAnimationFrame(() => requestAnimationFrame(() => post("page: two frames later")));
    }
  });
  observer.observe(document, { subtree: true, childList: true, characterData: true });
})();
)js";

// The mark comes before forwarding, so its time is that of the answer leaving the command, not of
// its evaluation in the page; abandon forwards with no mark. The command name is copied into
// command_, so the caller's view need not outlive the sink.
class TracedSink final : public contract::ReplySink {
 public:
  TracedSink(std::string_view command, std::unique_ptr<contract::ReplySink> sink)
      : command_(command), sink_(std::move(sink)) {}
  void settle(contract::Reply reply) override {
    mark("answered", command_);
    sink_->settle(std::move(reply));
  }
  void abandon() override { sink_->abandon(); }

 private:
  std::string command_;
  std::unique_ptr<contract::ReplySink> sink_;
};

// Returning FALSE lets the event go on to the other map-event handlers, such as the window's own.
gboolean on_map(GtkWidget*, GdkEvent*, gpointer) {
  mark("window mapped");
  return FALSE;
}

void on_web_process(WebKitWebContext*, gpointer) {
  mark("web process launched");
}

void on_load(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  switch (event) {
    case WEBKIT_LOAD_STARTED:
      mark("load started");
      break;
    case WEBKIT_LOAD_REDIRECTED:
      mark("load redirected");
      break;
    case WEBKIT_LOAD_COMMITTED:
      mark("load committed");
      break;
    case WEBKIT_LOAD_FINISHED:
      mark("load finished");
      break;
  }
}

// A message that is not a string is ignored; the copied text is freed by GMallocPtr.
void on_page_probe(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (jsc_value_is_string(value)) {
    const GMallocPtr<char> text(jsc_value_to_string(value));
    mark(text.get());
  }
}

}  // namespace

// The time in nanoseconds: tv_sec 12 and tv_nsec 5 give 12000000005, so the line reads
// "startup-trace 12000000005 load started". Each line is written by a single fwrite.
void mark(std::string_view event, std::string_view detail) {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  const long long ns = static_cast<long long>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
  std::string line = "startup-trace " + std::to_string(ns) + " ";
  line += event;
  if (!detail.empty()) {
    line += ' ';
    line += detail;
  }
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
}

void watch(WebKitWebContext* context) {
  g_signal_connect(context, "initialize-web-extensions", G_CALLBACK(on_web_process), nullptr);
}

// The handler is connected before the name is registered, so no message from the script can arrive
// unheard. The script goes into the top frame only, at document start. The manager keeps its own
// reference, so the local one is dropped.
void watch(WebKitWebView* view, GtkWindow* window) {
  g_signal_connect(window, "map-event", G_CALLBACK(on_map), nullptr);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load), nullptr);
  WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view);
  const std::string signal = std::string("script-message-received::") + kHandlerName;
  g_signal_connect(content, signal.c_str(), G_CALLBACK(on_page_probe), nullptr);
  webkit_user_content_manager_register_script_message_handler(content, kHandlerName);
  const std::string source(kPageProbe);
  WebKitUserScript* script =
      webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}

std::unique_ptr<contract::ReplySink> traced(std::string_view command,
                                            std::unique_ptr<contract::ReplySink> sink) {
  return std::make_unique<TracedSink>(command, std::move(sink));
}

#else

// Empty stubs keep the callers unchanged in a build without the probes.
void mark(std::string_view, std::string_view) {}
void watch(WebKitWebContext*) {}
void watch(WebKitWebView*, GtkWindow*) {}
std::unique_ptr<contract::ReplySink> traced(std::string_view,
                                            std::unique_ptr<contract::ReplySink> sink) {
  return sink;
}

#endif

}  // namespace velmora::shell::startup_trace
