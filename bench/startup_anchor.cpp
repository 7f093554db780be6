// What the program's start-up is measured against: the least a GTK 3 + WebKitGTK window can do to
// show what the scan page shows first. The same 1000 by 550 fixed window, a web view with its
// profile in the same XDG folders, drawn as the program draws (without the GL compositor), and
// one static page from a custom scheme that draws the green connect button with its label where
// the scan page draws it. No code of the program. With --default-drawing the web view keeps
// WebKit's default drawing instead (the GL compositor), for comparison. Built with
// VELMORA_STARTUP_TRACE=ON it marks its steps on standard error as the traced program does.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <ctime>
#include <string_view>

namespace {

void mark([[maybe_unused]] const char* event) {
#if VELMORA_STARTUP_TRACE
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  std::fprintf(stderr, "startup-trace %lld %s\n",
               static_cast<long long>(now.tv_sec) * 1'000'000'000 + now.tv_nsec, event);
#endif
}

void on_load(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  constexpr const char* kNames[] = {"load started", "load redirected", "load committed",
                                    "load finished"};
  mark(kNames[event]);
}

gboolean on_map(GtkWidget*, GdkEvent*, gpointer) {
  mark("window mapped");
  return FALSE;
}

constexpr std::string_view kPage = R"html(<!doctype html>
<html>
  <head>
    <meta charset="utf-8" />
    <title>anchor</title>
    <style>
      body { margin: 0; background: #fff; }
      button {
        position: absolute; left: 32px; top: 227px; width: 269px; height: 40px;
        background: #00d390; color: #004c39; border: 1px solid #00c587; border-radius: 4px;
        font: 600 14px sans-serif; text-transform: uppercase;
      }
    </style>
  </head>
  <body><button type="button">Connect to Scanner</button></body>
</html>
)html";

void answer(WebKitURISchemeRequest* request, gpointer) {
  GInputStream* stream = g_memory_input_stream_new_from_data(kPage.data(), kPage.size(), nullptr);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(kPage.size()), "text/html");
  g_object_unref(stream);
}

}  // namespace

int main(int argc, char** argv) {
  mark("main entered");
  g_set_prgname("org.velmora.startup-anchor");
  gtk_init(&argc, &argv);
  mark("display opened");

  gchar* data_dir = g_build_filename(g_get_user_data_dir(), g_get_prgname(), nullptr);
  gchar* cache_dir = g_build_filename(g_get_user_cache_dir(), g_get_prgname(), nullptr);
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", data_dir, "base-cache-directory", cache_dir, nullptr);
  g_free(data_dir);
  g_free(cache_dir);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  webkit_web_context_register_uri_scheme(context, "anchor", answer, nullptr, nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(
      webkit_web_context_get_security_manager(context), "anchor");

  GtkWidget* view = webkit_web_view_new_with_context(context);
  mark("web view made");
  if (argc < 2 || std::string_view(argv[1]) != "--default-drawing") {
    webkit_settings_set_hardware_acceleration_policy(
        webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)),
        WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  g_object_unref(context);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Start-up anchor");
  gtk_widget_set_size_request(view, 1000, 550);
  gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  g_signal_connect(window, "map-event", G_CALLBACK(on_map), nullptr);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load), nullptr);

  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "anchor://localhost/index.html");
  mark("first page asked for");
  gtk_widget_show_all(window);
  mark("window shown");
  gtk_main();
  return 0;
}
