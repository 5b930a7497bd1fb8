#pragma once

#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace qos {

// A failure carries the exact text the page or the diagnostic must show, so
// the text is written once, where the failure happens.
struct Error {
  std::string message;
};

inline Error make_error(std::string message) { return Error{std::move(message)}; }

template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const Error& error() const& { return std::get<1>(state_); }
  Error&& error() && { return std::get<1>(std::move(state_)); }

 private:
  std::variant<T, Error> state_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error)), ok_(false) {}

  bool ok() const { return ok_; }
  explicit operator bool() const { return ok_; }
  const Error& error() const& { return error_; }
  Error&& error() && { return std::move(error_); }

 private:
  Error error_;
  bool ok_ = true;
};

inline Result<void> success() { return {}; }

}  // namespace qos

// Propagates a failure to the caller; the expression must be a Result.
#define QOS_TRY(expr)                                                     \
  do {                                                                    \
    auto qos_try_result_ = (expr);                                        \
    if (!qos_try_result_.ok()) return std::move(qos_try_result_).error(); \
  } while (0)

// Binds the value of a Result or propagates its failure.
#define QOS_TRY_ASSIGN(decl, expr)                             \
  auto QOS_CONCAT_(qos_try_, __LINE__) = (expr);               \
  if (!QOS_CONCAT_(qos_try_, __LINE__).ok())                   \
    return std::move(QOS_CONCAT_(qos_try_, __LINE__)).error(); \
  decl = std::move(QOS_CONCAT_(qos_try_, __LINE__)).value()

#define QOS_CONCAT_INNER_(a, b) a##b
#define QOS_CONCAT_(a, b) QOS_CONCAT_INNER_(a, b)
