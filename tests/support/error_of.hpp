#pragma once
// The error a result holds, or none: comparing it with the error a test expects fails the test
// when the result holds a value, where reading .error() of a value would crash the test binary.

#include <expected>
#include <optional>
#include <ostream>

#include "core/app_error.hpp"

namespace quorvelin {
namespace core {

// So that a failed comparison shows the error, not its bytes.
inline void PrintTo(const AppError& error, std::ostream* out) {
  *out << error.name();
  if (error.detail()) *out << ": " << *error.detail();
}

}  // namespace core

namespace testing {

template <typename T>
std::optional<core::AppError> error_of(const std::expected<T, core::AppError>& result) {
  if (result) return std::nullopt;
  return result.error();
}

}  // namespace testing
}  // namespace quorvelin
