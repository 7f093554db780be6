// A value or an error, in the manner of C++23's std::expected, for a C++20 code base.
#pragma once

#include <cassert>
#include <functional>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "support/error.h"

namespace velmora {

template <class E>
class Unexpected {
 public:
  // Stores the error by value; the rvalue overload of error() lets Expected's converting
  // constructor move it out instead of copying.
  explicit Unexpected(E error) : error_(std::move(error)) {}
  E& error() & noexcept { return error_; }
  E&& error() && noexcept { return std::move(error_); }

 private:
  E error_;
};

// Decays the argument type so that passing an lvalue or a const reference still gives an
// Unexpected that holds its own value, not a reference.
template <class E>
Unexpected<std::decay_t<E>> unexpected(E&& error) {
  return Unexpected<std::decay_t<E>>(std::forward<E>(error));
}

// Shorthand for a failure with a bare message and an empty cause chain, returned where an
// Expected<T> with the default Error is expected.
inline Unexpected<Error> fail(std::string message) {
  return Unexpected<Error>(Error(std::move(message)));
}

template <class T, class E = Error>
class Expected;

namespace detail {

// Trait used by the static_asserts below to require that a chained step returns some Expected.
template <class R>
inline constexpr bool kIsExpected = false;
template <class T, class E>
inline constexpr bool kIsExpected<Expected<T, E>> = true;

// Calls `f` with the value of `self`, or with nothing where there is none (Expected<void>).
template <class Self, class F>
decltype(auto) invoke_on_value(Self&& self, F&& f) {
  // Expected<void> has nothing to dereference, so its steps are called with no argument.
  if constexpr (std::is_void_v<typename std::remove_cvref_t<Self>::value_type>) {
    return std::invoke(std::forward<F>(f));
  } else {
    // Forwarding `self` keeps its value category: an rvalue Expected hands the step a T&& it may
    // move from, an lvalue hands it T&.
    return std::invoke(std::forward<F>(f), *std::forward<Self>(self));
  }
}
// The step's exact return type, references included; callers strip qualifiers before building a
// result type from it.
template <class Self, class F>
using ValueResult = decltype(invoke_on_value(std::declval<Self>(), std::declval<F>()));

// The monadic members of both forms of Expected, for each value category of `self`: an error
// passes through untouched and `f` is not called.
template <class Self, class F>
auto and_then_of(Self&& self, F&& f) {
  using R = std::remove_cvref_t<ValueResult<Self, F>>;
  // The step must itself return an Expected with the same error type, since the error of `self` is
  // put into that result unchanged.
  static_assert(
      kIsExpected<R> &&
      std::is_same_v<typename R::error_type, typename std::remove_cvref_t<Self>::error_type>);
  // The error is copied from an lvalue `self` and moved from an rvalue one, then rewrapped in the
  // step's result type.
  if (!self) {
    return R(unexpected(std::forward<Self>(self).error()));
  }
  return invoke_on_value(std::forward<Self>(self), std::forward<F>(f));
}

template <class Self, class F>
auto transform_of(Self&& self, F&& f) {
  using R = Expected<std::remove_cv_t<ValueResult<Self, F>>,
                     typename std::remove_cvref_t<Self>::error_type>;
  if (!self) {
    return R(unexpected(std::forward<Self>(self).error()));
  }
  // A step that returns void yields Expected<void>; after running it only for its effects, a
  // default-constructed result means success.
  if constexpr (std::is_void_v<typename R::value_type>) {
    invoke_on_value(std::forward<Self>(self), std::forward<F>(f));
    return R();
  } else {
    return R(invoke_on_value(std::forward<Self>(self), std::forward<F>(f)));
  }
}

template <class Self, class F>
auto or_else_of(Self&& self, F&& f) {
  using Value = typename std::remove_cvref_t<Self>::value_type;
  using R =
      std::remove_cvref_t<std::invoke_result_t<F, decltype(std::forward<Self>(self).error())>>;
  // The value type must match because a success passes through as the same value; only the error
  // side may be replaced.
  static_assert(kIsExpected<R> && std::is_same_v<typename R::value_type, Value>);
  if (!self) {
    return std::invoke(std::forward<F>(f), std::forward<Self>(self).error());
  }
  if constexpr (std::is_void_v<Value>) {
    return R();
  } else {
    // Copies the value from an lvalue `self`, moves it from an rvalue one.
    return R(*std::forward<Self>(self));
  }
}

// The members of std::expected that chain steps, for both forms of Expected: `and_then` runs a
// step that may fail, `transform` maps the value, `or_else` handles the error. For
// Expected<void> the steps of `and_then` and `transform` take no argument.
template <class Derived>
class Monadic {
 public:
  template <class F>
  auto and_then(F&& f) & {
    return and_then_of(static_cast<Derived&>(*this), std::forward<F>(f));
  }
  template <class F>
  auto and_then(F&& f) const& {
    return and_then_of(static_cast<const Derived&>(*this), std::forward<F>(f));
  }
  template <class F>
  auto and_then(F&& f) && {
    return and_then_of(static_cast<Derived&&>(*this), std::forward<F>(f));
  }
  template <class F>
  auto transform(F&& f) & {
    return transform_of(static_cast<Derived&>(*this), std::forward<F>(f));
  }
  template <class F>
  auto transform(F&& f) const& {
    return transform_of(static_cast<const Derived&>(*this), std::forward<F>(f));
  }
  template <class F>
  auto transform(F&& f) && {
    return transform_of(static_cast<Derived&&>(*this), std::forward<F>(f));
  }
  template <class F>
  auto or_else(F&& f) & {
    return or_else_of(static_cast<Derived&>(*this), std::forward<F>(f));
  }
  template <class F>
  auto or_else(F&& f) const& {
    return or_else_of(static_cast<const Derived&>(*this), std::forward<F>(f));
  }
  template <class F>
  auto or_else(F&& f) && {
    return or_else_of(static_cast<Derived&&>(*this), std::forward<F>(f));
  }

 private:
  // The private constructor with Derived as friend means only the class named in the template
  // argument can construct this base, so a mismatched CRTP argument fails to compile.
  friend Derived;
  Monadic() = default;
};

}  // namespace detail

// Holds either a value or an error in one variant; the value sits at index 0 and the error at
// index 1.
template <class T, class E>
class [[nodiscard]] Expected : public detail::Monadic<Expected<T, E>> {
 public:
  using value_type = T;
  using error_type = E;

  // Implicit like std::expected's; the constraint keeps it from standing in for copy and move.
  // NOLINTBEGIN(google-explicit-constructor, bugprone-forwarding-reference-overload)
  // clang-format off
  template <class U = T>
    requires(std::is_constructible_v<T, U &&> && !std::is_same_v<std::decay_t<U>, Expected>)
  Expected(U&& value) : state_(std::in_place_index<0>, std::forward<U>(value)) {}
  // clang-format on
  // NOLINTEND(google-explicit-constructor, bugprone-forwarding-reference-overload)
  template <class G>
  Expected(Unexpected<G> error)  // NOLINT(google-explicit-constructor): mirrors std::expected
      : state_(std::in_place_index<1>, std::move(error).error()) {}

  // Index 0 is the value alternative; any other index is read as failure.
  bool has_value() const noexcept { return state_.index() == 0; }
  explicit operator bool() const noexcept { return has_value(); }

  T& value() & { return checked_value(); }
  // The const overloads reuse the non-const checked accessors; nothing is modified through the
  // cast.
  const T& value() const& { return const_cast<Expected*>(this)->checked_value(); }
  T&& value() && { return std::move(checked_value()); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  E& error() & { return checked_error(); }
  const E& error() const& { return const_cast<Expected*>(this)->checked_error(); }
  E&& error() && { return std::move(checked_error()); }

 private:
  // Debug builds assert the state; callers must test has_value() or operator bool before reading.
  T& checked_value() {
    assert(has_value());
    return *std::get_if<0>(&state_);
  }
  E& checked_error() {
    assert(!has_value());
    return *std::get_if<1>(&state_);
  }

  // The constructors pick the alternative by index rather than by type, so Expected<X, X> still
  // knows which side it holds.
  std::variant<T, E> state_;
};

// For operations that only succeed or fail: success is the absence of a stored error.
template <class E>
class [[nodiscard]] Expected<void, E> : public detail::Monadic<Expected<void, E>> {
 public:
  using value_type = void;
  using error_type = E;

  // A default-constructed Expected<void> is a success.
  Expected() = default;
  template <class G>
  Expected(Unexpected<G> error)  // NOLINT(google-explicit-constructor): mirrors std::expected
      : error_(std::move(error).error()) {}

  bool has_value() const noexcept { return !error_.has_value(); }
  explicit operator bool() const noexcept { return has_value(); }
  // There is no value to return; this only checks in debug builds that the operation succeeded.
  void value() const { assert(has_value()); }

  // Reads the stored error; only meaningful after has_value() has returned false.
  E& error() & { return *error_; }
  const E& error() const& { return *error_; }
  E&& error() && { return std::move(*error_); }

 private:
  std::optional<E> error_;
};

}  // namespace velmora
