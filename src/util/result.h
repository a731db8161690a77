// Result<T> holds either a value or a failed Error, for operations that give
// something back on success. Like Error it never throws, and must be looked
// at (or dropped with IgnoreError(why)).
#pragma once

#include <cassert>
#include <utility>
#include <variant>

#include "util/error.h"

namespace vt {

template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
  Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {  // NOLINT
    assert(!std::get<1>(v_).ok());
  }

  bool ok() const { return v_.index() == 0; }
  // Drops the value and the error on purpose, for the reason given.
  void IgnoreError([[maybe_unused]] std::string_view why) const {}
  const Error& error() const {
    static const Error kNone;
    return ok() ? kNone : std::get<1>(v_);
  }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

 private:
  std::variant<T, Error> v_;
};

}  // namespace vt
