// Shared state keyed by type: each type is registered once and then lent by reference to every
// command that asks for it, on any thread.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <typeindex>
#include <utility>

namespace velmora::contract {

class SharedState {
 public:
  SharedState() = default;
  SharedState(const SharedState&) = delete;
  SharedState& operator=(const SharedState&) = delete;

  // Takes ownership of `value`. Returns false, and keeps the earlier value, when the type was
  // registered before.
  template <class T>
  bool manage(std::unique_ptr<T> value) {
    std::unique_lock lock(mutex_);
    const auto [it, inserted] = values_.try_emplace(std::type_index(typeid(T)));
    if (inserted) {
      it->second = std::shared_ptr<void>(std::move(value));
    }
    return inserted;
  }

  template <class T, class... Args>
  bool emplace(Args&&... args) {
    return manage(std::make_unique<T>(std::forward<Args>(args)...));
  }

  // The registered value of type T, or nullptr.
  template <class T>
  T* try_get() const {
    std::shared_lock lock(mutex_);
    const auto it = values_.find(std::type_index(typeid(T)));
    return it == values_.end() ? nullptr : static_cast<T*>(it->second.get());
  }

 private:
  mutable std::shared_mutex mutex_;
  std::map<std::type_index, std::shared_ptr<void>> values_;
};

}  // namespace velmora::contract
