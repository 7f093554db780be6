// The window, its web view and the event loop, with GTK 3 and WebKitGTK.
#include <libsoup/soup.h>

#include <chrono>
#include <cstdint>
#include <iostream>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "shell/application.h"
#include "shell/local_origin.h"
#include "shell/reply_sink.h"
#include "shell/startup_trace.h"
#include "shell/window_link.h"
#include "support/glib_handles.h"

namespace velmora::shell {
namespace {

using CommandSink = std::function<void(InvokeMessage, CallbackIds)>;

void free_string(gpointer data) {
  delete static_cast<std::string*>(data);
}

// Answers the web view's requests to the local origin, on the main thread. Owned by the web
// context, so it lives as long as anything can still send a request.
void answer_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (!is_local_address(uri)) {
    // Another host (or port) of the scheme: nothing is served.
    const GErrorPtr error(
        g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not the program's origin"));
    webkit_uri_scheme_request_finish_error(request, error.get());
    return;
  }
  const AssetTable& assets = *static_cast<const AssetTable*>(data);
  startup_trace::mark("asset", uri);
  LocalResponse answer = answer_local_request(assets, uri, std::cerr);

  auto* body = new std::string(std::move(answer.body));
  const GBytesPtr bytes(g_bytes_new_with_free_func(body->data(), body->size(), free_string, body));
  const auto stream =
      GObjectPtr<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes.get()));
  const auto response = GObjectPtr<WebKitURISchemeResponse>::adopt(webkit_uri_scheme_response_new(
      stream.get(), static_cast<gint64>(g_bytes_get_size(bytes.get()))));
  webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(answer.status),
                                        answer.reason.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : answer.headers) {
    // The content type goes both ways: WebKit reads it from the response, the page's fetch
    // sees only the headers.
    if (name == "Content-Type") {
      webkit_uri_scheme_response_set_content_type(response.get(), value.c_str());
    }
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

constexpr std::chrono::minutes kCrashWindow{1};
constexpr std::size_t kCrashesBeforeGivingUp = 3;

// Shown in the window's last web process, in the form of the pages' own error page.
constexpr const char* kCrashPage =
    "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>Velmora Scanner</title>"
    "<style>body{margin:0;height:100vh;display:flex;flex-direction:column;align-items:center;"
    "justify-content:center;gap:.5rem;font-family:sans-serif}h1{font-size:2.25rem;margin:0}"
    "</style></head><body><h1>The window stopped working</h1><p>Its page ended three times within "
    "a minute. Please close the window and start the program again.</p></body></html>";

void free_assets(gpointer data) {
  delete static_cast<AssetTable*>(data);
}

class MainWindow {
 public:
  MainWindow(const Config& config, std::shared_ptr<WindowLink> link, CommandSink on_command)
      : config_(config), link_(std::move(link)), on_command_(std::move(on_command)) {}
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  ~MainWindow() {
    signals_.clear();
    if (link_->window != nullptr) {
      gtk_widget_destroy(GTK_WIDGET(link_->window));
    }
    link_->window = nullptr;
    link_->view = nullptr;
  }

  Expected<void> open() {
    const std::string& identifier = config_.identifier();
    const GMallocPtr<gchar> data_dir(
        g_build_filename(g_get_user_data_dir(), identifier.c_str(), nullptr));
    const GMallocPtr<gchar> cache_dir(
        g_build_filename(g_get_user_cache_dir(), identifier.c_str(), nullptr));
    const auto data_manager = GObjectPtr<WebKitWebsiteDataManager>::adopt(
        webkit_website_data_manager_new("base-data-directory", data_dir.get(),
                                        "base-cache-directory", cache_dir.get(), nullptr));
    context_ = GObjectPtr<WebKitWebContext>::adopt(
        webkit_web_context_new_with_website_data_manager(data_manager.get()));
    if (!context_) {
      return fail("could not create the web view's context");
    }
    startup_trace::watch(context_.get());
    const std::string scheme(kLocalScheme);
    webkit_web_context_register_uri_scheme(context_.get(), scheme.c_str(), answer_scheme_request,
                                           new AssetTable(config_.assets()), free_assets);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_.get());
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());

    if (Expected<void> bridged = install_bridge(); !bridged) {
      return bridged;
    }
    const bool automated = config_.allow_automation();
    if (automated) {
      webkit_web_context_set_automation_allowed(context_.get(), TRUE);
      signals_.emplace_back(context_.get(), "automation-started", G_CALLBACK(on_automation_started),
                            this);
    }

    // A session may only drive a view made for automation, so the one view is made that way
    // from the start in a build that allows it.
    view_ = GObjectPtr<WebKitWebView>::take(WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_.get(), "user-content-manager",
                     content_.get(), "is-controlled-by-automation", automated, nullptr)));
    if (!view_) {
      return fail("could not create the web view");
    }
    startup_trace::mark("web view made");
    WebKitSettings* settings = webkit_web_view_get_settings(view_.get());
    // The pages are a small 2D form: drawn without the GL compositor, the first frame comes
    // sooner (no shaders to compile first) and the web process needs less memory.
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    // A page restored from the back-forward cache would keep the token of its first load.
    webkit_settings_set_enable_page_cache(settings, FALSE);
    signals_.emplace_back(view_.get(), "decide-policy", G_CALLBACK(on_decide_policy), this);
    signals_.emplace_back(view_.get(), "load-changed", G_CALLBACK(on_load_changed), this);
    signals_.emplace_back(view_.get(), "web-process-terminated",
                          G_CALLBACK(on_web_process_terminated), this);
    signals_.emplace_back(view_.get(), "context-menu", G_CALLBACK(on_context_menu), nullptr);
    window_ = GObjectPtr<GtkWindow>::take(GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL)));
    if (!window_) {
      return fail("could not create the window");
    }
    configure_window();
    follow_theme_background();
    startup_trace::watch(view_.get(), window_.get());
    link_->window = window_.get();
    link_->view = view_.get();

    load_first_page();
    startup_trace::mark("first page asked for");
    if (config_.window().visible) {
      gtk_widget_show_all(GTK_WIDGET(window_.get()));
      gtk_widget_grab_focus(GTK_WIDGET(view_.get()));
      if (config_.window().focused) {
        gtk_window_present(window_.get());
      }
    }
    return {};
  }

 private:
  Expected<void> install_bridge() {
    content_ = GObjectPtr<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
    const std::string handler(kBridgeHandlerName);
    const std::string signal = "script-message-received::" + handler;
    signals_.emplace_back(content_.get(), signal.c_str(), G_CALLBACK(on_script_message), this);
    if (!webkit_user_content_manager_register_script_message_handler(content_.get(),
                                                                     handler.c_str())) {
      return fail("could not register the command bridge");
    }
    // The first token is drawn now, so that a system without random bytes fails start-up
    // rather than showing pages without a bridge.
    return draw_next_token();
  }

  Expected<void> draw_next_token() {
    Expected<std::string> token = fresh_bridge_token();
    if (!token) {
      return unexpected(std::move(token).error());
    }
    next_token_ = std::move(*token);
    return {};
  }

  // Before each load of the top frame: the script that the document it commits will get, with a
  // token of its own. The script itself defines the bridge only in a document of the program's
  // origin, judged by the address that WebKit commits; the document shown keeps its token until
  // the new one is committed.
  void arm_bridge() {
    webkit_user_content_manager_remove_all_scripts(content_.get());
    loading_token_.clear();
    if (next_token_.empty()) {
      if (Expected<void> drawn = draw_next_token(); !drawn) {
        std::cerr << drawn.error().rejection_text() << '\n';
        return;
      }
    }
    loading_token_ = std::exchange(next_token_, {});
    const std::string source = bridge_script(loading_token_);
    WebKitUserScript* script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content_.get(), script);
    webkit_user_script_unref(script);
  }

  void load_first_page() {
    const std::string first_page = std::string(kLocalOrigin) + "/" + config_.window().first_page;
    webkit_web_view_load_uri(view_.get(), first_page.c_str());
  }

  // The program's state lives in this process, so a new web process with the first page carries
  // on where the last one ended. One that keeps dying is not restarted for ever.
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason,
                                        gpointer data) {
    auto* self = static_cast<MainWindow*>(data);
    self->page_token_.clear();
    if (self->gave_up_) {
      return;
    }
    const auto now = std::chrono::steady_clock::now();
    std::erase_if(self->terminations_, [&](std::chrono::steady_clock::time_point at) {
      return now - at > kCrashWindow;
    });
    self->terminations_.push_back(now);
    if (self->terminations_.size() < kCrashesBeforeGivingUp) {
      std::cerr << "the web process ended; loading the first page again\n";
      self->load_first_page();
      return;
    }
    self->gave_up_ = true;
    std::cerr << "the web process ended " << kCrashesBeforeGivingUp
              << " times within a minute; showing the error page\n";
    webkit_web_view_load_html(self->view_.get(), kCrashPage, nullptr);
  }

  void configure_window() {
    const WindowSettings& settings = config_.window();
    GtkWindow* window = window_.get();
    gtk_window_set_title(window, settings.title.c_str());
    gtk_window_set_role(window, settings.label.c_str());
    gtk_window_set_decorated(window, settings.decorated);
    gtk_window_set_focus_on_map(window, settings.focused);
    // A fixed window takes its size from its content's request.
    gtk_widget_set_size_request(GTK_WIDGET(view_.get()), settings.inner_width,
                                settings.inner_height);
    gtk_window_set_default_size(window, settings.inner_width, settings.inner_height);
    gtk_window_set_resizable(window, settings.resizable);
    // Converting and sending the icon takes a while, so it follows once the window is on screen
    // instead of holding up its showing.
    signals_.emplace_back(window, "map-event", G_CALLBACK(on_map), this);

    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view_.get()));
    signals_.emplace_back(window, "destroy", G_CALLBACK(on_destroy), this);

    if (settings.accept_dropped_files) {
      // The window takes the drops, so the web view never navigates to a dropped file.
      gtk_drag_dest_unset(GTK_WIDGET(view_.get()));
      gtk_drag_dest_set(GTK_WIDGET(window), GTK_DEST_DEFAULT_ALL, nullptr, 0, GDK_ACTION_COPY);
      gtk_drag_dest_add_uri_targets(GTK_WIDGET(window));
    }
  }

  // Until the first page paints, the web view shows its own background, white unless told
  // otherwise: the theme's colour for content keeps a dark desktop's window dark from its first
  // frame.
  void follow_theme_background() {
    GdkRGBA colour{};
    if (gtk_style_context_lookup_color(gtk_widget_get_style_context(GTK_WIDGET(window_.get())),
                                       "theme_base_color", &colour)) {
      webkit_web_view_set_background_color(view_.get(), &colour);
    }
  }

  static gboolean on_map(GtkWidget*, GdkEvent*, gpointer data) {
    auto* self = static_cast<MainWindow*>(data);
    if (!self->icon_set_) {
      self->icon_set_ = true;
      const std::span<const std::uint8_t> rgba = self->config_.window().icon_rgba;
      const GBytesPtr pixels(g_bytes_new_static(rgba.data(), rgba.size()));
      const auto icon = GObjectPtr<GdkPixbuf>::adopt(
          gdk_pixbuf_new_from_bytes(pixels.get(), GDK_COLORSPACE_RGB, TRUE, 8, kWindowIconSide,
                                    kWindowIconSide, kWindowIconSide * 4));
      gtk_window_set_icon(self->window_.get(), icon.get());
    }
    return FALSE;
  }

  static void on_destroy(GtkWidget*, gpointer data) {
    auto* self = static_cast<MainWindow*>(data);
    self->link_->window = nullptr;
    self->link_->view = nullptr;
    gtk_main_quit();
  }

  // WebDriver's new session asks for a browsing context: it gets the program's own view.
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                    gpointer data) {
    auto* self = static_cast<MainWindow*>(data);
    const contract::AppPackageInfo& package = self->config_.package_info();
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, package.name.c_str());
    webkit_application_info_set_version(info, package.version.major, package.version.minor,
                                        package.version.patch);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    self->signals_.emplace_back(session, "create-web-view", G_CALLBACK(on_create_web_view), self);
  }

  static WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer data) {
    return static_cast<MainWindow*>(data)->link_->view;
  }

  static void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result,
                                gpointer data) {
    static_cast<MainWindow*>(data)->handle_message(result);
  }

  // Only the bridge's closure in the document that is shown knows that document's token; a
  // message from any other frame or script is dropped unanswered. Lengths are looked at before
  // any text is copied out of the script engine, so a huge message costs no more than its
  // rejection.
  void handle_message(WebKitJavascriptResult* result) {
    if (link_->view == nullptr || page_token_.empty() || !shows_local_page(link_->view)) {
      return;
    }
    JSCValue* message = webkit_javascript_result_get_js_value(result);
    if (!jsc_value_is_array(message)) {
      return;
    }
    const auto head_value =
        GObjectPtr<JSCValue>::adopt(jsc_value_object_get_property_at_index(message, 0));
    const auto values_value =
        GObjectPtr<JSCValue>::adopt(jsc_value_object_get_property_at_index(message, 1));
    const std::optional<std::size_t> head_length = string_length(head_value.get());
    const std::optional<std::size_t> values_length = string_length(values_value.get());
    if (!head_length || !values_length || *head_length > kMaxPageHeadLength) {
      return;
    }
    const GMallocPtr<char> head_text(jsc_value_to_string(head_value.get()));
    Expected<PageHead> head = parse_page_head(head_text.get());
    if (!head || head->token != page_token_) {
      return;
    }
    if (*values_length > kMaxPageValuesLength) {
      page_reply_channel(link_, head->callbacks).reject(oversized_call_text());
      return;
    }
    const GMallocPtr<char> values_text(jsc_value_to_string(values_value.get()));
    PageCall call = read_page_call(*head, values_text.get());
    if (auto* malformed = std::get_if<MalformedCall>(&call)) {
      page_reply_channel(link_, head->callbacks).reject(std::move(malformed->text));
      return;
    }
    if (auto* invoke = std::get_if<InvokeMessage>(&call)) {
      on_command_(std::move(*invoke), head->callbacks);
      return;
    }
    open_url(std::get<OpenMessage>(call).url, head->callbacks);
  }

  // The length of a string in UTF-16 code units, read from the script engine; none for a value
  // that is not a string.
  static std::optional<std::size_t> string_length(JSCValue* value) {
    if (value == nullptr || !jsc_value_is_string(value)) {
      return std::nullopt;
    }
    const auto length = GObjectPtr<JSCValue>::adopt(jsc_value_object_get_property(value, "length"));
    if (!length || !jsc_value_is_number(length.get())) {
      return std::nullopt;
    }
    const double units = jsc_value_to_double(length.get());
    return units >= 0 ? std::optional<std::size_t>(static_cast<std::size_t>(units)) : std::nullopt;
  }

  // The top frame and every subframe load only the program's own origin; new windows never
  // open. The pages reach outside addresses through the bridge's open call alone. Once the error
  // page is due, its document (given as text, so its address is "about:blank") is let through.
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer data) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
      return FALSE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      const bool error_page = static_cast<MainWindow*>(data)->gave_up_ && uri != nullptr &&
                              std::string_view(uri) == "about:blank";
      if (uri != nullptr && (is_local_address(uri) || error_page)) {
        webkit_policy_decision_use(decision);
        return TRUE;
      }
    }
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }

  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto* self = static_cast<MainWindow*>(data);
    if (event == WEBKIT_LOAD_STARTED || event == WEBKIT_LOAD_REDIRECTED) {
      self->arm_bridge();
    } else if (event == WEBKIT_LOAD_COMMITTED) {
      // The view's address is the committed document's from here on.
      self->page_token_ = shows_local_page(view) ? self->loading_token_ : std::string();
    }
  }

  // Only the editing entries stay (copy and paste in text fields, say); Back, Forward, Stop,
  // Reload and the entries that open links or frames go.
  static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*,
                                  WebKitHitTestResult*, gpointer) {
    GList* items = g_list_copy(webkit_context_menu_get_items(menu));
    for (GList* entry = items; entry != nullptr; entry = entry->next) {
      auto* item = static_cast<WebKitContextMenuItem*>(entry->data);
      if (!is_editing_action(webkit_context_menu_item_get_stock_action(item))) {
        webkit_context_menu_remove(menu, item);
      }
    }
    g_list_free(items);
    // An empty menu is not shown at all.
    return webkit_context_menu_get_n_items(menu) == 0 ? TRUE : FALSE;
  }

  static bool is_editing_action(WebKitContextMenuAction action) {
    switch (action) {
      case WEBKIT_CONTEXT_MENU_ACTION_COPY:
      case WEBKIT_CONTEXT_MENU_ACTION_CUT:
      case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
      case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT:
      case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
      case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
      case WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI:
      case WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS:
      case WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND:
      case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING:
      case WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING:
      case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_GRAMMAR:
        return true;
      default:
        return false;
    }
  }

  void open_url(const std::string& url, CallbackIds callbacks) {
    contract::ReplyChannel reply = page_reply_channel(link_, callbacks);
    if (!config_.open_url().allows(url)) {
      std::move(reply).reject("refused to open " + url +
                              ": the address is not one the pages may open");
      return;
    }
    auto shared = std::make_shared<contract::ReplyChannel>(std::move(reply));
    open_with_default_handler(*link_, url, [shared](const Expected<void>& opened) {
      answer_open(std::move(*shared), opened);
    });
  }

  const Config& config_;
  const std::shared_ptr<WindowLink> link_;
  CommandSink on_command_;
  GObjectPtr<WebKitWebContext> context_;
  GObjectPtr<WebKitUserContentManager> content_;
  GObjectPtr<WebKitWebView> view_;
  GObjectPtr<GtkWindow> window_;
  std::string next_token_;                 // drawn ahead for the next load
  std::string loading_token_;              // the token of the script that the loading document gets
  std::string page_token_;                 // the token of the document shown; empty: no bridge
  std::vector<SignalConnection> signals_;  // disconnected first when the window goes
  bool icon_set_ = false;
  std::vector<std::chrono::steady_clock::time_point> terminations_;  // of the web process, recent
  bool gave_up_ = false;  // the error page is shown; no web process is restarted any more
};

}  // namespace

Expected<void> Application::run(const Config& config) {
  if (registration_error_) {
    return unexpected(*registration_error_);
  }
  // Names the window's class after the identifier, as the desktop entry expects.
  g_set_prgname(config.identifier().c_str());
  if (!gtk_init_check(nullptr, nullptr)) {
    return fail("cannot open the display");
  }
  startup_trace::mark("display opened");

  auto core = std::make_shared<detail::ShellCore>(config.package_info(), runtime_);
  MainWindow window(
      config, core->link, [this, link = core->link](InvokeMessage message, CallbackIds callbacks) {
        startup_trace::mark("command", message.name);
        contract::ReplyChannel reply(
            startup_trace::traced(message.name, std::make_unique<PageReplySink>(link, callbacks)));
        if (!command_handler_) {
          std::move(reply).reject("command " + message.name + " not found");
          return;
        }
        command_handler_(contract::Invocation{std::move(message.name), std::move(message.arguments),
                                              std::ref(shared_state_), std::move(reply)});
      });
  if (Expected<void> opened = window.open(); !opened) {
    return opened;
  }
  startup_trace::mark("window shown");

  if (setup_hook_) {
    SetupContext context(core->package_info, shared_state_);
    if (Expected<void> set_up = setup_hook_(context); !set_up) {
      return unexpected(Error::caused_by("the setup hook failed", set_up.error()));
    }
  }
  if (background_hook_) {
    runtime_.post([hook = background_hook_, handle = ShellHandle(core)] { hook(handle); });
  }
  startup_trace::mark("event loop entered");
  gtk_main();
  return {};
}

}  // namespace velmora::shell
