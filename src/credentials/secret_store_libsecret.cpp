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
#include <string>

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

// One operation's connection to the service, with one time limit for all of it. The operation's
// calls are made asynchronously and everything they and the service's proxies dispatch is bound to
// a private main context, which the operation runs until its answer arrives. So nothing is ever
// dispatched on the caller's own loop, whichever thread the caller is, and a service that never
// answers is given up once the time limit cancels the calls.
class Session {
 public:
  explicit Session(std::chrono::milliseconds time_limit)
      : context_(g_main_context_new()),
        cancellable_(GObjectPtr<GCancellable>::adopt(g_cancellable_new())),
        timer_(g_timeout_source_new(static_cast<guint>(time_limit.count()))),
        time_limit_(time_limit) {
    g_main_context_push_thread_default(context_.get());
    g_source_set_callback(timer_.get(), &Session::on_time_limit, cancellable_.get(), nullptr);
    g_source_attach(timer_.get(), context_.get());
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  ~Session() {
    service_.reset();
    g_source_destroy(timer_.get());
    // Dropping the proxies' subscriptions frees their data from idle callbacks on this context.
    while (g_main_context_iteration(context_.get(), FALSE)) {
    }
    g_main_context_pop_thread_default(context_.get());
  }

  Expected<void, StoreError> open() {
    if (!session_bus_named()) {
      return unexpected(StoreError::unreachable("no session bus address"));
    }
    const GObjectPtr<GAsyncResult> result =
        run([](GCancellable* cancellable, GAsyncReadyCallback done, gpointer data) {
          secret_service_open(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_NONE, cancellable, done,
                              data);
        });
    GError* raw = nullptr;
    service_ = GObjectPtr<SecretService>::adopt(secret_service_open_finish(result.get(), &raw));
    const GErrorPtr error(raw);
    if (!service_) {
      return unexpected(StoreError::unreachable(error ? describe_failure(*error)
                                                      : "the secret service did not open"));
    }
    return {};
  }

  // A call's value and its error, as the *_finish function gave them.
  template <class T>
  struct Answer {
    T value;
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
    GError* raw = nullptr;
    auto value = finish(service_.get(), result.get(), &raw);
    return Answer<decltype(value)>{value, GErrorPtr(raw)};
  }

  StoreError to_store_error(const GErrorPtr& error) const {
    if (!error) {
      // libsecret refuses attributes that do not fit the schema without an error of its own.
      return StoreError::platform_failure(0, "the secret service refused the request");
    }
    if (is_unreachable(*error) || g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
      return StoreError::unreachable(describe_failure(*error));
    }
    return StoreError::platform_failure(error->code, describe(*error));
  }

 private:
  // Starts an asynchronous call and waits for its result, which ends the call.
  template <class Start>
  GObjectPtr<GAsyncResult> run(Start start) {
    GObjectPtr<GAsyncResult> result;
    start(cancellable_.get(), &Session::on_done, &result);
    // A cancelled call still completes, with G_IO_ERROR_CANCELLED.
    while (!result) {
      g_main_context_iteration(context_.get(), TRUE);
    }
    return result;
  }

  std::string describe_failure(const GError& error) const {
    if (g_error_matches(&error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
      return "the secret service did not answer within " + std::to_string(time_limit_.count()) +
             " ms";
    }
    return describe(error);
  }

  static void on_done(GObject* /*source*/, GAsyncResult* result, gpointer out) {
    *static_cast<GObjectPtr<GAsyncResult>*>(out) = GObjectPtr<GAsyncResult>::take(result);
  }

  static gboolean on_time_limit(gpointer cancellable) {
    g_cancellable_cancel(G_CANCELLABLE(cancellable));
    return G_SOURCE_REMOVE;
  }

  GMainContextPtr context_;
  GObjectPtr<GCancellable> cancellable_;
  GSourcePtr timer_;
  std::chrono::milliseconds time_limit_;
  SecretSchemaPtr schema_ = make_schema();
  GObjectPtr<SecretService> service_;
};

}  // namespace

Expected<void, StoreError> LibsecretStore::write_impl(const StoreEntry& entry,
                                                      std::span<const std::uint8_t> secret) {
  Session session(time_limit_);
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
  if (!stored.value) {
    return unexpected(session.to_store_error(stored.error));
  }
  return {};
}

Expected<SecretBytes, StoreError> LibsecretStore::read_impl(const StoreEntry& entry) {
  Session session(time_limit_);
  if (auto opened = session.open(); !opened) {
    return unexpected(std::move(opened).error());
  }
  const GHashTablePtr attributes = target_attributes(entry);
  const auto found = session.call(
      [&](SecretService* service, const SecretSchema* schema, GCancellable* cancellable,
          GAsyncReadyCallback done, gpointer data) {
        secret_service_lookup(service, schema, attributes.get(), cancellable, done, data);
      },
      secret_service_lookup_finish);
  const SecretValuePtr value(found.value);
  if (found.error) {
    return unexpected(session.to_store_error(found.error));
  }
  if (!value) {
    return unexpected(StoreError::no_entry());
  }
  gsize length = 0;
  const auto* data = reinterpret_cast<const std::uint8_t*>(secret_value_get(value.get(), &length));
  return SecretBytes(data, data + length);
}

Expected<void, StoreError> LibsecretStore::remove_impl(const StoreEntry& entry) {
  Session session(time_limit_);
  if (auto opened = session.open(); !opened) {
    return opened;
  }
  const GHashTablePtr attributes = target_attributes(entry);
  const auto removed = session.call(
      [&](SecretService* service, const SecretSchema* schema, GCancellable* cancellable,
          GAsyncReadyCallback done, gpointer data) {
        secret_service_clear(service, schema, attributes.get(), cancellable, done, data);
      },
      secret_service_clear_finish);
  if (removed.error) {
    return unexpected(session.to_store_error(removed.error));
  }
  if (!removed.value) {
    return unexpected(StoreError::no_entry());
  }
  return {};
}

}  // namespace velmora::credentials
