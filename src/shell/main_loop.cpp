#include "shell/main_loop.h"

#include <glib.h>

#include <memory>
#include <utility>

namespace velmora::shell {
namespace {

gboolean run_work(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}

void free_work(gpointer data) {
  delete static_cast<std::function<void()>*>(data);
}

}  // namespace

void invoke_on_main(std::function<void()> work) {
  GMainContext* context = g_main_context_default();
  if (g_main_context_is_owner(context)) {
    work();
    return;
  }
  // Not g_main_context_invoke: a worker would run the work itself whenever the loop is not
  // running, and GTK must only be touched on the main thread.
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, run_work,
                        std::make_unique<std::function<void()>>(std::move(work)).release(),
                        free_work);
  g_source_attach(source, context);
  g_source_unref(source);
}

}  // namespace velmora::shell
