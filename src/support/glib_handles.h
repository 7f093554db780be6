// Move-only owners of GLib handles: GObjects and their signal connections, GError, GBytes, hash
// tables, main contexts, sources and g_malloc'd memory. For every module that talks to GLib.
#pragma once

#include <glib-object.h>

#include <utility>

#include "support/unique_handle.h"

namespace velmora {

template <class T>
class GObjectPtr {
 public:
  GObjectPtr() = default;
  // Takes a reference of our own: sinks a floating reference, adds one to an owned object.
  static GObjectPtr take(T* object) {
    return GObjectPtr(object != nullptr ? static_cast<T*>(g_object_ref_sink(object)) : nullptr);
  }
  // Adopts a full reference that the caller hands over.
  static GObjectPtr adopt(T* object) { return GObjectPtr(object); }

  GObjectPtr(GObjectPtr&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  GObjectPtr& operator=(GObjectPtr&& other) noexcept {
    if (this != &other) {
      reset();
      object_ = std::exchange(other.object_, nullptr);
    }
    return *this;
  }
  GObjectPtr(const GObjectPtr&) = delete;
  GObjectPtr& operator=(const GObjectPtr&) = delete;
  ~GObjectPtr() { reset(); }

  void reset() noexcept {
    if (object_ != nullptr) {
      g_object_unref(std::exchange(object_, nullptr));
    }
  }
  T* get() const noexcept { return object_; }
  explicit operator bool() const noexcept { return object_ != nullptr; }

 private:
  explicit GObjectPtr(T* object) : object_(object) {}
  T* object_ = nullptr;
};

using GErrorPtr = UniqueHandle<GError, g_error_free>;
using GBytesPtr = UniqueHandle<GBytes, g_bytes_unref>;
using GHashTablePtr = UniqueHandle<GHashTable, g_hash_table_unref>;
using GMainContextPtr = UniqueHandle<GMainContext, g_main_context_unref>;
using GSourcePtr = UniqueHandle<GSource, g_source_unref>;
template <class T>
using GMallocPtr = UniqueHandle<T, g_free>;

// One signal handler; disconnected when the owner goes, so no callback reaches a destroyed
// receiver. Holds a reference to the instance so that disconnecting is always valid.
class SignalConnection {
 public:
  SignalConnection() = default;
  SignalConnection(gpointer instance, const char* signal, GCallback callback, gpointer data)
      : instance_(GObjectPtr<GObject>::take(G_OBJECT(instance))),
        id_(g_signal_connect(instance, signal, callback, data)) {}
  SignalConnection(SignalConnection&& other) noexcept
      : instance_(std::move(other.instance_)), id_(std::exchange(other.id_, 0)) {}
  SignalConnection& operator=(SignalConnection&& other) noexcept {
    if (this != &other) {
      disconnect();
      instance_ = std::move(other.instance_);
      id_ = std::exchange(other.id_, 0);
    }
    return *this;
  }
  SignalConnection(const SignalConnection&) = delete;
  SignalConnection& operator=(const SignalConnection&) = delete;
  ~SignalConnection() { disconnect(); }

  void disconnect() noexcept {
    // Destroying a widget disconnects its handlers itself.
    if (id_ != 0 && instance_ && g_signal_handler_is_connected(instance_.get(), id_)) {
      g_signal_handler_disconnect(instance_.get(), id_);
    }
    id_ = 0;
    instance_.reset();
  }

 private:
  GObjectPtr<GObject> instance_;
  gulong id_ = 0;
};

}  // namespace velmora
