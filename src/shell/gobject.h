// Move-only owners for GLib handles: GObjects, GError, GBytes, and signal connections.
#pragma once

#include <glib-object.h>

#include <memory>
#include <utility>

namespace velmora::shell {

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

struct GErrorDeleter {
  void operator()(GError* error) const noexcept { g_error_free(error); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorDeleter>;

struct GBytesDeleter {
  void operator()(GBytes* bytes) const noexcept { g_bytes_unref(bytes); }
};
using GBytesPtr = std::unique_ptr<GBytes, GBytesDeleter>;

struct GFreeDeleter {
  void operator()(void* memory) const noexcept { g_free(memory); }
};
template <class T>
using GMallocPtr = std::unique_ptr<T, GFreeDeleter>;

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

}  // namespace velmora::shell
