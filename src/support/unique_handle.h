// A move-only owner of a C library's handle, freed with that library's own function.
#pragma once

#include <memory>

namespace velmora {

template <auto Free>
struct FreeWith {
  template <class T>
  void operator()(T* handle) const noexcept {
    Free(handle);
  }
};

// UniqueHandle<zip_t, zip_discard>: a std::unique_ptr<zip_t> that calls zip_discard.
template <class T, auto Free>
using UniqueHandle = std::unique_ptr<T, FreeWith<Free>>;

}  // namespace velmora
