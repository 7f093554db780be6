// Internal: what outlives the window for the replies and questions still on their way to it.
// Only the main thread reads or writes the pointers; other threads only copy the shared_ptr.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "contract/package_info.h"
#include "runtime/executor.h"
#include "support/expected.h"

namespace velmora::shell {

struct WindowLink {
  GtkWindow* window = nullptr;  // both cleared when the window is destroyed
  WebKitWebView* view = nullptr;
};

// Whether the view shows a page of the local origin (and not one from elsewhere).
bool shows_local_page(WebKitWebView* view);

// Evaluates `script` in the page when the window is still there and shows the local origin.
void evaluate_in_page(const WindowLink& link, const std::string& script);

// A yes/no message box over the window; `answer` runs once on the main thread.
void show_yes_no(const WindowLink& link, const std::string& title, const std::string& text,
                 std::function<void(bool)> answer);

// Opens `url` with the desktop's default handler; `done` runs on the main thread.
void open_with_default_handler(const WindowLink& link, const std::string& url,
                               std::function<void(Expected<void>)> done);

namespace detail {

struct ShellCore {
  ShellCore(contract::AppPackageInfo info, runtime::Executor& executor)
      : package_info(std::move(info)), runtime(executor) {}
  const contract::AppPackageInfo package_info;
  runtime::Executor& runtime;
  const std::shared_ptr<WindowLink> link = std::make_shared<WindowLink>();
};

}  // namespace detail
}  // namespace velmora::shell
