// The store layer on the Secret Service. An entry is one item of the default collection:
//
//   schema (attribute "xdg:schema")  "com.velmora.scanner.GenericCredential"
//   attribute "target"               the target name, e.g. "oxid-shop_login_credentials.<product>"
//   attribute "service"              the service (the product name)
//   attribute "username"             the user name, "oxid-shop_login_credentials"
//   label                            the target name
//   secret                           the entry's bytes as they are, sent as
//                                    "application/octet-stream" (readers ignore the content type,
//                                    which gnome-keyring does not keep)
//
// Items are found by schema and target alone. A write replaces the item with the same
// attributes; with the user name fixed, every attribute follows from the target, so one target
// has one item. The alias (always empty) and the comment have no place on an item and are not
// kept. Entries must stay readable by later versions: these names never change.
#include "credentials/secret_store_libsecret.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "credentials/secret_handles.h"
#include "support/glib_handles.h"

namespace velmora::credentials {
namespace {

constexpr const char* kSchemaName = "com.velmora.scanner.GenericCredential";
constexpr const char* kContentType = "application/octet-stream";

SecretSchemaPtr make_schema() {
  return SecretSchemaPtr(secret_schema_new(
      kSchemaName, SECRET_SCHEMA_NONE, "target", SECRET_SCHEMA_ATTRIBUTE_STRING, "service",
      SECRET_SCHEMA_ATTRIBUTE_STRING, "username", SECRET_SCHEMA_ATTRIBUTE_STRING, nullptr));
}

// The tables borrow the entry's texts.
GHashTablePtr target_attributes(const StoreEntry& entry) {
  GHashTablePtr attributes(g_hash_table_new(g_str_hash, g_str_equal));
  g_hash_table_insert(attributes.get(), const_cast<char*>("target"),
                      const_cast<char*>(entry.target_name.c_str()));
  return attributes;
}

GHashTablePtr all_attributes(const StoreEntry& entry) {
  GHashTablePtr attributes = target_attributes(entry);
  g_hash_table_insert(attributes.get(), const_cast<char*>("service"),
                      const_cast<char*>(entry.service.c_str()));
  g_hash_table_insert(attributes.get(), const_cast<char*>("username"),
                      const_cast<char*>(entry.user_name.c_str()));
  return attributes;
}

// GLib falls back to launching a bus through X11 (dbus-launch) when neither the address variable
// nor a socket of our own at the runtime folder's "bus" names one; that may leave a stray bus
// behind, or wait. So we go on only where GLib would not fall back, by GLib's own rule.
bool session_bus_named() {
  if (std::getenv("DBUS_SESSION_BUS_ADDRESS") != nullptr) {
    return true;
  }
  const GMallocPtr<gchar> socket(g_build_filename(g_get_user_runtime_dir(), "bus", nullptr));
  struct stat status {};
  return stat(socket.get(), &status) == 0 && status.st_uid == geteuid() && S_ISSOCK(status.st_mode);
}

void free_items(GList* items) {
  g_list_free_full(items, g_object_unref);
}
using ItemListPtr = UniqueHandle<GList, free_items>;

std::string describe(const GError& error) {
  return std::string(g_quark_to_string(error.domain)) + " " + std::to_string(error.code) + ": " +
         error.message;
}

bool is_unreachable(const GError& error) {
  return g_error_matches(&error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
         g_error_matches(&error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER) ||
         g_error_matches(&error, G_DBUS_ERROR, G_DBUS_ERROR_DISCONNECTED) ||
         g_error_matches(&error, G_IO_ERROR, G_IO_ERROR_CLOSED);
}

// How long one operation may still wait, shared by the operation, the callbacks of its calls and
// its service, any of which may outlive the others: a call given up on may still complete later.
// The service has `call_limit` to answer; while a prompt of its own is open, the person at it has
// `prompt_limit`, and once the prompt is over the service has `call_limit` again.
class Deadline {
 public:
  Deadline(GMainContext* context, std::chrono::milliseconds call_limit,
           std::chrono::milliseconds prompt_limit)
      : context_(context), call_limit_(call_limit), prompt_limit_(prompt_limit) {
    arm(call_limit_);
  }
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;
  ~Deadline() { disarm(); }

  bool passed() const { return g_get_monotonic_time() >= deadline_us_; }
  bool prompting() const { return prompting_; }
  std::chrono::milliseconds limit() const { return prompting_ ? prompt_limit_ : call_limit_; }

  void prompt_began() {
    prompting_ = true;
    arm(prompt_limit_);
  }
  void prompt_ended() {
    prompting_ = false;
    arm(call_limit_);
  }
  // The operation is over: nobody runs its context any more.
  void end() {
    disarm();
    context_ = nullptr;
  }

 private:
  // The timer only wakes the operation's loop, which then reads the clock.
  void arm(std::chrono::milliseconds limit) {
    if (context_ == nullptr) {
      return;
    }
    disarm();
    deadline_us_ = g_get_monotonic_time() +
                   std::chrono::duration_cast<std::chrono::microseconds>(limit).count();
    timer_ = GSourcePtr(g_timeout_source_new(static_cast<guint>(limit.count())));
    g_source_set_callback(
        timer_.get(), [](gpointer) -> gboolean { return G_SOURCE_REMOVE; }, nullptr, nullptr);
    g_source_attach(timer_.get(), context_);
  }
  void disarm() {
    if (timer_) {
      g_source_destroy(timer_.get());
      timer_.reset();
    }
  }

  GMainContext* context_;
  std::chrono::milliseconds call_limit_;
  std::chrono::milliseconds prompt_limit_;
  gint64 deadline_us_ = 0;
  bool prompting_ = false;
  GSourcePtr timer_;
};

constexpr const char* kDeadlineKey = "velmora-deadline";

Deadline* deadline_of(gpointer service) {
  auto* shared =
      static_cast<std::shared_ptr<Deadline>*>(g_object_get_data(G_OBJECT(service), kDeadlineKey));
  return shared != nullptr ? shared->get() : nullptr;
}

// The service's prompts, run here rather than by libsecret, whose own prompt, once its service
// has left the bus, hands g_task_return_error an empty error (a critical) and never completes the
// call it serves. A prompt ends with its Completed signal, or with the service leaving the bus,
// whichever comes first; a dismissed prompt ends with an error. While it is open the operation's
// deadline gives the person the prompt's time.
struct PromptingService {
  SecretService parent;
};
struct PromptingServiceClass {
  SecretServiceClass parent_class;
};

using GVariantTypePtr = UniqueHandle<GVariantType, g_variant_type_free>;

struct PromptCall {
  GObjectPtr<GTask> task;  // empty once answered
  GObjectPtr<GObject> service;
  GObjectPtr<GDBusConnection> connection;
  GVariantTypePtr return_type;
  guint completed = 0;
  guint watch = 0;

  void end(GVariant* value, GError* error) {
    if (!task) {
      if (value != nullptr) {
        g_variant_unref(value);
      }
      if (error != nullptr) {
        g_error_free(error);
      }
      return;
    }
    if (completed != 0) {
      g_dbus_connection_signal_unsubscribe(connection.get(), std::exchange(completed, 0));
    }
    if (watch != 0) {
      g_bus_unwatch_name(std::exchange(watch, 0));
    }
    if (Deadline* deadline = deadline_of(service.get())) {
      deadline->prompt_ended();
    }
    const GObjectPtr<GTask> answered = std::move(task);
    if (value != nullptr) {
      g_task_return_pointer(answered.get(), value,
                            reinterpret_cast<GDestroyNotify>(g_variant_unref));
    } else if (error != nullptr) {
      g_task_return_error(answered.get(), error);
    } else {
      g_task_return_new_error(answered.get(), SECRET_ERROR, SECRET_ERROR_IS_LOCKED,
                              "the prompt was dismissed");
    }
  }
};

using PromptShare = std::shared_ptr<PromptCall>;

gpointer share(const PromptShare& call) {
  return new PromptShare(call);
}

void drop_share(gpointer data) {
  delete static_cast<PromptShare*>(data);
}

PromptCall& call_of(gpointer data) {
  return **static_cast<PromptShare*>(data);
}

void on_prompt_completed(GDBusConnection* /*connection*/, const gchar* /*sender*/,
                         const gchar* /*path*/, const gchar* /*interface*/, const gchar* /*signal*/,
                         GVariant* parameters, gpointer data) {
  PromptCall& call = call_of(data);
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(bv)"))) {
    call.end(nullptr, nullptr);
    return;
  }
  gboolean dismissed = FALSE;
  GVariant* result = nullptr;
  g_variant_get(parameters, "(bv)", &dismissed, &result);
  if (dismissed || (call.return_type && !g_variant_is_of_type(result, call.return_type.get()))) {
    g_variant_unref(result);
    call.end(nullptr, nullptr);
    return;
  }
  call.end(result, nullptr);
}

void on_prompt_shown(GObject* source, GAsyncResult* result, gpointer data) {
  const std::unique_ptr<PromptShare> call(static_cast<PromptShare*>(data));
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (reply != nullptr) {
    g_variant_unref(reply);  // the answer comes with the Completed signal
    return;
  }
  (*call)->end(nullptr, error);
}

void on_service_left(GDBusConnection* /*connection*/, const gchar* /*name*/, gpointer data) {
  call_of(data).end(nullptr,
                    g_error_new_literal(G_DBUS_ERROR, G_DBUS_ERROR_DISCONNECTED,
                                        "the secret service left the bus during its prompt"));
}

void prompt_async(SecretService* self, SecretPrompt* prompt, const GVariantType* return_type,
                  GCancellable* cancellable, GAsyncReadyCallback callback, gpointer data) {
  constexpr const char* kPromptInterface = "org.freedesktop.Secret.Prompt";
  GDBusProxy* proxy = G_DBUS_PROXY(self);
  auto call = std::make_shared<PromptCall>();
  call->task = GObjectPtr<GTask>::adopt(g_task_new(self, cancellable, callback, data));
  call->service = GObjectPtr<GObject>::take(G_OBJECT(self));
  call->connection = GObjectPtr<GDBusConnection>::take(g_dbus_proxy_get_connection(proxy));
  if (return_type != nullptr) {
    call->return_type = GVariantTypePtr(g_variant_type_copy(return_type));
  }
  if (Deadline* deadline = deadline_of(self)) {
    deadline->prompt_began();
  }
  const GMallocPtr<gchar> owner(g_dbus_proxy_get_name_owner(proxy));
  const char* service = owner ? owner.get() : g_dbus_proxy_get_name(proxy);
  const char* path = g_dbus_proxy_get_object_path(G_DBUS_PROXY(prompt));
  call->completed = g_dbus_connection_signal_subscribe(
      call->connection.get(), service, kPromptInterface, "Completed", path, nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE, &on_prompt_completed, share(call), &drop_share);
  call->watch =
      g_bus_watch_name_on_connection(call->connection.get(), service, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                     nullptr, &on_service_left, share(call), &drop_share);
  g_dbus_connection_call(call->connection.get(), service, path, kPromptInterface, "Prompt",
                         g_variant_new("(s)", ""), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, -1,
                         nullptr, &on_prompt_shown, share(call));
}

GVariant* prompt_finish(SecretService* /*self*/, GAsyncResult* result, GError** error) {
  return static_cast<GVariant*>(g_task_propagate_pointer(G_TASK(result), error));
}

void prompting_service_class_init(gpointer klass, gpointer /*data*/) {
  auto* service = SECRET_SERVICE_CLASS(klass);
  service->prompt_async = &prompt_async;
  service->prompt_finish = &prompt_finish;
}

GType prompting_service_type() {
  static const GType type = g_type_register_static_simple(
      SECRET_TYPE_SERVICE, "VelmoraPromptingService", sizeof(PromptingServiceClass),
      &prompting_service_class_init, sizeof(PromptingService), nullptr, GTypeFlags{});
  return type;
}

// One operation's connection to the service. The operation's calls are made asynchronously and
// everything they and the service's proxies dispatch is bound to a private main context, which the
// operation runs until its answer arrives or its deadline passes. So nothing is ever dispatched on
// the caller's own loop, whichever thread the caller is, and the wait ends by the deadline alone,
// whatever the service or libsecret do afterwards.
class Session {
 public:
  Session(std::chrono::milliseconds call_limit, std::chrono::milliseconds prompt_limit)
      : context_(g_main_context_new()),
        cancellable_(GObjectPtr<GCancellable>::adopt(g_cancellable_new())),
        deadline_(std::make_shared<Deadline>(context_.get(), call_limit, prompt_limit)) {
    g_main_context_push_thread_default(context_.get());
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  ~Session() {
    service_.reset();
    // Dropping the proxies' subscriptions frees their data from idle callbacks on this context;
    // calls given up on may complete here too, into answers that they share.
    while (g_main_context_iteration(context_.get(), FALSE)) {
    }
    deadline_->end();
    g_main_context_pop_thread_default(context_.get());
  }

  Expected<void, StoreError> open() {
    if (!session_bus_named()) {
      return unexpected(StoreError::unreachable("no session bus address"));
    }
    const GObjectPtr<GAsyncResult> result =
        run([](GCancellable* cancellable, GAsyncReadyCallback done, gpointer data) {
          secret_service_open(prompting_service_type(), nullptr, SECRET_SERVICE_NONE, cancellable,
                              done, data);
        });
    if (!result) {
      return unexpected(timed_out());
    }
    GError* raw = nullptr;
    service_ = GObjectPtr<SecretService>::adopt(secret_service_open_finish(result.get(), &raw));
    const GErrorPtr error(raw);
    if (!service_) {
      return unexpected(
          StoreError::unreachable(error ? describe(*error) : "the secret service did not open"));
    }
    g_object_set_data_full(
        G_OBJECT(service_.get()), kDeadlineKey, new std::shared_ptr<Deadline>(deadline_),
        [](gpointer shared) { delete static_cast<std::shared_ptr<Deadline>*>(shared); });
    return {};
  }

  // A call's value and its error, as the *_finish function gave them; nothing at all when the
  // deadline passed first.
  template <class T>
  struct Answer {
    std::optional<T> value;
    GErrorPtr error;
  };

  // One call of the opened service: `start` begins it with the service, the schema, the
  // cancellable, the callback and its data; `finish` ends it, as libsecret's *_finish does.
  template <class Start, class Finish>
  auto call(Start start, Finish finish) {
    const GObjectPtr<GAsyncResult> result =
        run([&](GCancellable* cancellable, GAsyncReadyCallback done, gpointer data) {
          start(service_.get(), schema_.get(), cancellable, done, data);
        });
    using Value = decltype(finish(service_.get(), result.get(), nullptr));
    if (!result) {
      return Answer<Value>{};
    }
    GError* raw = nullptr;
    auto value = finish(service_.get(), result.get(), &raw);
    return Answer<Value>{value, GErrorPtr(raw)};
  }

  // The error of an answer; of an answer that never came, the deadline's.
  template <class T>
  StoreError to_store_error(const Answer<T>& answer) const {
    if (!answer.value) {
      return timed_out();
    }
    if (!answer.error) {
      // libsecret refuses attributes that do not fit the schema without an error of its own.
      return StoreError::platform_failure(0, "the secret service refused the request");
    }
    if (is_unreachable(*answer.error)) {
      return StoreError::unreachable(describe(*answer.error));
    }
    return StoreError::platform_failure(answer.error->code, describe(*answer.error));
  }

 private:
  // What a call's callback fills in; the callback holds a share of its own.
  struct Pending {
    GObjectPtr<GAsyncResult> result;
  };

  // Starts an asynchronous call and waits for its result or the deadline.
  template <class Start>
  GObjectPtr<GAsyncResult> run(Start start) {
    const auto pending = std::make_shared<Pending>();
    start(cancellable_.get(), &Session::on_done, new std::shared_ptr<Pending>(pending));
    while (!pending->result) {
      if (deadline_->passed()) {
        gave_up_prompting_ = deadline_->prompting();
        gave_up_after_ = deadline_->limit();
        // A prompt is left to the person: dismissing it makes some services end themselves.
        if (!gave_up_prompting_) {
          g_cancellable_cancel(cancellable_.get());
        }
        return {};
      }
      g_main_context_iteration(context_.get(), TRUE);
    }
    return std::move(pending->result);
  }

  StoreError timed_out() const {
    const std::string limit = std::to_string(gave_up_after_.count()) + " ms";
    return StoreError::unreachable(
        gave_up_prompting_ ? "the secret service's prompt was not answered within " + limit
                           : "the secret service did not answer within " + limit);
  }

  static void on_done(GObject* /*source*/, GAsyncResult* result, gpointer data) {
    const std::unique_ptr<std::shared_ptr<Pending>> pending(
        static_cast<std::shared_ptr<Pending>*>(data));
    (*pending)->result = GObjectPtr<GAsyncResult>::take(result);
  }

  GMainContextPtr context_;
  GObjectPtr<GCancellable> cancellable_;
  std::shared_ptr<Deadline> deadline_;
  bool gave_up_prompting_ = false;
  std::chrono::milliseconds gave_up_after_{0};
  SecretSchemaPtr schema_ = make_schema();
  GObjectPtr<SecretService> service_;
};

// The items of the entry, or kNoEntry when there are none.
Expected<ItemListPtr, StoreError> find_items(Session& session, GHashTable* attributes,
                                             SecretSearchFlags flags) {
  const auto found = session.call(
      [&](SecretService* service, const SecretSchema* schema, GCancellable* cancellable,
          GAsyncReadyCallback done, gpointer data) {
        secret_service_search(service, schema, attributes, flags, cancellable, done, data);
      },
      secret_service_search_finish);
  ItemListPtr items(found.value.value_or(nullptr));
  if (!found.value || found.error) {
    return unexpected(session.to_store_error(found));
  }
  if (!items) {
    return unexpected(StoreError::no_entry());
  }
  return items;
}

}  // namespace

Expected<void, StoreError> LibsecretStore::write_impl(const StoreEntry& entry,
                                                      std::span<const std::uint8_t> secret) {
  Session session(call_limit_, prompt_limit_);
  if (auto opened = session.open(); !opened) {
    return opened;
  }
  const GHashTablePtr attributes = all_attributes(entry);
  static constexpr gchar kNothing[] = "";
  const SecretValuePtr value(
      secret_value_new(secret.empty() ? kNothing : reinterpret_cast<const gchar*>(secret.data()),
                       static_cast<gssize>(secret.size()), kContentType));
  const auto stored = session.call(
      [&](SecretService* service, const SecretSchema* schema, GCancellable* cancellable,
          GAsyncReadyCallback done, gpointer data) {
        secret_service_store(service, schema, attributes.get(), SECRET_COLLECTION_DEFAULT,
                             entry.target_name.c_str(), value.get(), cancellable, done, data);
      },
      secret_service_store_finish);
  if (!stored.value || !*stored.value) {
    return unexpected(session.to_store_error(stored));
  }
  return {};
}

// Never unlocks, so never prompts: the caller may be the window's own thread. A locked entry
// cannot be read.
Expected<SecretBytes, StoreError> LibsecretStore::read_impl(const StoreEntry& entry) {
  Session session(call_limit_, prompt_limit_);
  if (auto opened = session.open(); !opened) {
    return unexpected(std::move(opened).error());
  }
  const GHashTablePtr attributes = target_attributes(entry);
  const auto items =
      find_items(session, attributes.get(),
                 static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS));
  if (!items) {
    return unexpected(items.error());
  }
  for (GList* item = items->get(); item != nullptr; item = item->next) {
    const SecretValuePtr value(secret_item_get_secret(SECRET_ITEM(item->data)));
    if (value) {
      gsize length = 0;
      const auto* data =
          reinterpret_cast<const std::uint8_t*>(secret_value_get(value.get(), &length));
      return SecretBytes(data, data + length);
    }
  }
  return unexpected(StoreError::unreachable("the entry is locked"));
}

Expected<void, StoreError> LibsecretStore::remove_impl(const StoreEntry& entry) {
  Session session(call_limit_, prompt_limit_);
  if (auto opened = session.open(); !opened) {
    return opened;
  }
  const GHashTablePtr attributes = target_attributes(entry);
  // Clearing passes over locked items without a word, so they are unlocked first.
  if (auto items =
          find_items(session, attributes.get(),
                     static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK));
      !items) {
    return unexpected(items.error());
  }
  const auto removed = session.call(
      [&](SecretService* service, const SecretSchema* schema, GCancellable* cancellable,
          GAsyncReadyCallback done, gpointer data) {
        secret_service_clear(service, schema, attributes.get(), cancellable, done, data);
      },
      secret_service_clear_finish);
  if (!removed.value || removed.error) {
    return unexpected(session.to_store_error(removed));
  }
  if (!*removed.value) {
    return unexpected(StoreError::no_entry());
  }
  return {};
}

}  // namespace velmora::credentials
