// Move-only owners for the GLib and libsecret handles of the secret-store backend.
#pragma once

#include <libsecret/secret.h>

#include <memory>

namespace velmora::credentials::glib {

// Wraps whichever free function is named at compile time as a stateless deleter. Each alias below
// therefore stays the size of a raw pointer and calls its function once when the owner is reset or
// destroyed.
template <auto Free>
struct Deleter {
  template <class T>
  void operator()(T* handle) const noexcept {
    Free(handle);
  }
};

// unique_ptr never calls the deleter on an empty owner, so a null handle passes nothing to the
// GLib function.
template <class T>
using Object = std::unique_ptr<T, Deleter<g_object_unref>>;
using ErrorPtr = std::unique_ptr<GError, Deleter<g_error_free>>;
using HashTable = std::unique_ptr<GHashTable, Deleter<g_hash_table_unref>>;
using SecretValuePtr = std::unique_ptr<SecretValue, Deleter<secret_value_unref>>;
using SchemaPtr = std::unique_ptr<SecretSchema, Deleter<secret_schema_unref>>;
using MainContext = std::unique_ptr<GMainContext, Deleter<g_main_context_unref>>;
using CharPtr = std::unique_ptr<gchar, Deleter<g_free>>;
using SourcePtr = std::unique_ptr<GSource, Deleter<g_source_unref>>;

}  // namespace velmora::credentials::glib
