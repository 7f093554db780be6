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

#include <cstdlib>
#include <string>

#include "credentials/glib_handles.h"

namespace velmora::credentials {
namespace {

constexpr const char* kSchemaName = "com.velmora.scanner.GenericCredential";
constexpr const char* kContentType = "application/octet-stream";

glib::SchemaPtr make_schema() {
  return glib::SchemaPtr(secret_schema_new(
      kSchemaName, SECRET_SCHEMA_NONE, "target", SECRET_SCHEMA_ATTRIBUTE_STRING, "service",
      SECRET_SCHEMA_ATTRIBUTE_STRING, "username", SECRET_SCHEMA_ATTRIBUTE_STRING, nullptr));
}

// The tables borrow the entry's texts.
glib::HashTable target_attributes(const StoreEntry& entry) {
  glib::HashTable attributes(g_hash_table_new(g_str_hash, g_str_equal));
  g_hash_table_insert(attributes.get(), const_cast<char*>("target"),
                      const_cast<char*>(entry.target_name.c_str()));
  return attributes;
}

glib::HashTable all_attributes(const StoreEntry& entry) {
  glib::HashTable attributes = target_attributes(entry);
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
  const glib::CharPtr socket(g_build_filename(g_get_user_runtime_dir(), "bus", nullptr));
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

StoreError to_store_error(const glib::ErrorPtr& error) {
  if (!error) {
    // libsecret refuses attributes that do not fit the schema without an error of its own.
    return StoreError::platform_failure(0, "the secret service refused the request");
  }
  if (is_unreachable(*error)) {
    return StoreError::unreachable(describe(*error));
  }
  return StoreError::platform_failure(error->code, describe(*error));
}

// One operation's connection to the service. Everything the service's proxies subscribe to is
// bound to a private main context, so nothing is ever dispatched on the caller's own loop,
// whichever thread the caller is.
class Session {
 public:
  Session() : context_(g_main_context_new()) { g_main_context_push_thread_default(context_.get()); }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  ~Session() {
    service_.reset();
    // Dropping the proxies' subscriptions frees their data from idle callbacks on this context.
    while (g_main_context_iteration(context_.get(), FALSE)) {
    }
    g_main_context_pop_thread_default(context_.get());
  }

  Expected<SecretService*, StoreError> open() {
    if (!session_bus_named()) {
      return unexpected(StoreError::unreachable("no session bus address"));
    }
    GError* raw = nullptr;
    service_.reset(
        secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_NONE, nullptr, &raw));
    const glib::ErrorPtr error(raw);
    if (!service_) {
      return unexpected(
          StoreError::unreachable(error ? describe(*error) : "the secret service did not open"));
    }
    return service_.get();
  }

 private:
  glib::MainContext context_;
  glib::Object<SecretService> service_;
};

}  // namespace

Expected<void, StoreError> LibsecretStore::write_impl(const StoreEntry& entry,
                                                      std::span<const std::uint8_t> secret) {
  Session session;
  auto service = session.open();
  if (!service) {
    return unexpected(std::move(service).error());
  }
  const glib::SchemaPtr schema = make_schema();
  const glib::HashTable attributes = all_attributes(entry);
  static constexpr gchar kNothing[] = "";
  const glib::SecretValuePtr value(
      secret_value_new(secret.empty() ? kNothing : reinterpret_cast<const gchar*>(secret.data()),
                       static_cast<gssize>(secret.size()), kContentType));
  GError* raw = nullptr;
  const gboolean stored =
      secret_service_store_sync(*service, schema.get(), attributes.get(), SECRET_COLLECTION_DEFAULT,
                                entry.target_name.c_str(), value.get(), nullptr, &raw);
  const glib::ErrorPtr error(raw);
  if (!stored) {
    return unexpected(to_store_error(error));
  }
  return {};
}

Expected<SecretBytes, StoreError> LibsecretStore::read_impl(const StoreEntry& entry) {
  Session session;
  auto service = session.open();
  if (!service) {
    return unexpected(std::move(service).error());
  }
  const glib::SchemaPtr schema = make_schema();
  const glib::HashTable attributes = target_attributes(entry);
  GError* raw = nullptr;
  const glib::SecretValuePtr value(
      secret_service_lookup_sync(*service, schema.get(), attributes.get(), nullptr, &raw));
  const glib::ErrorPtr error(raw);
  if (error) {
    return unexpected(to_store_error(error));
  }
  if (!value) {
    return unexpected(StoreError::no_entry());
  }
  gsize length = 0;
  const auto* data = reinterpret_cast<const std::uint8_t*>(secret_value_get(value.get(), &length));
  return SecretBytes(data, data + length);
}

Expected<void, StoreError> LibsecretStore::remove_impl(const StoreEntry& entry) {
  Session session;
  auto service = session.open();
  if (!service) {
    return unexpected(std::move(service).error());
  }
  const glib::SchemaPtr schema = make_schema();
  const glib::HashTable attributes = target_attributes(entry);
  GError* raw = nullptr;
  const gboolean removed =
      secret_service_clear_sync(*service, schema.get(), attributes.get(), nullptr, &raw);
  const glib::ErrorPtr error(raw);
  if (error) {
    return unexpected(to_store_error(error));
  }
  if (!removed) {
    return unexpected(StoreError::no_entry());
  }
  return {};
}

}  // namespace velmora::credentials
