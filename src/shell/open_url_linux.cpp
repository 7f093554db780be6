// Opening an address with the desktop's default handler for its scheme (GIO).
#include <gio/gio.h>

#include <memory>
#include <utility>

#include "shell/window_link.h"
#include "support/glib_handles.h"

namespace velmora::shell {
namespace {

// Heap-held across the asynchronous launch: released into GIO's user data and reclaimed by
// on_launched.
struct PendingOpen {
  std::string url;
  std::function<void(Expected<void>)> done;
};

// Ownership is taken back first, so the record is deleted on every return path. A failure becomes
// "could not open <url>" caused by GIO's message, or by an empty text when no error was set.
void on_launched(GObject*, GAsyncResult* result, gpointer data) {
  std::unique_ptr<PendingOpen> pending(static_cast<PendingOpen*>(data));
  GError* raw_error = nullptr;
  if (g_app_info_launch_default_for_uri_finish(result, &raw_error)) {
    pending->done({});
    return;
  }
  const GErrorPtr error(raw_error);
  pending->done(unexpected(
      Error::caused_by("could not open " + pending->url, Error(error ? error->message : ""))));
}

}  // namespace

void open_with_default_handler(const WindowLink& link, const std::string& url,
                               std::function<void(Expected<void>)> done) {
  // Stays empty without a window; null is then passed and GIO launches without a display's launch
  // context.
  GObjectPtr<GdkAppLaunchContext> launch_context;
  if (link.window != nullptr) {
    launch_context = GObjectPtr<GdkAppLaunchContext>::adopt(
        gdk_display_get_app_launch_context(gtk_widget_get_display(GTK_WIDGET(link.window))));
  }
  // Released at the call: from here on_launched owns it.
  auto pending = std::make_unique<PendingOpen>(PendingOpen{url, std::move(done)});
  g_app_info_launch_default_for_uri_async(
      url.c_str(), launch_context ? G_APP_LAUNCH_CONTEXT(launch_context.get()) : nullptr, nullptr,
      on_launched, pending.release());
}

}  // namespace velmora::shell
