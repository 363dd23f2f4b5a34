// Errors as values. An Error is a message with an optional cause, so a failure
// deep in the stack can gain context on its way up ("cannot read X: No such
// file or directory"). Whether a cancellation sits anywhere in the chain is
// kept as a flag, so wrapping a cancelled step never turns it into a failure.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace mv {

class Error {
 public:
  explicit Error(std::string message) : message_(std::move(message)) {}

  // The error every job returns when it stops on a cancel request. Its own
  // text is "cancelled"; the toast shows "Cancelled".
  static Error cancelled();
  // An operating-system error from an errno value: strerror's text alone.
  static Error from_errno(int err);

  // Wraps this error as the cause of a new one whose message is `context`.
  Error wrap(std::string context) const&;
  Error wrap(std::string context) &&;

  const std::string& message() const { return message_; }
  const Error* cause() const { return cause_.get(); }
  // True when this error or any error it wraps is the cancellation.
  bool is_cancelled() const { return cancelled_; }
  // Each message of the chain, outermost first, joined by ": ".
  std::string text() const;

 private:
  std::string message_;
  std::shared_ptr<const Error> cause_;
  bool cancelled_ = false;
};

template <class T>
using Result = std::expected<T, Error>;
using Status = Result<void>;

// A failed result with a formatted message: `return fail("no game called {}", id);`
template <class... Args>
std::unexpected<Error> fail(fmt::format_string<Args...> format, Args&&... args) {
  return std::unexpected(Error(fmt::format(format, std::forward<Args>(args)...)));
}
inline std::unexpected<Error> fail(Error error) { return std::unexpected(std::move(error)); }
// The failure of an OS call that set errno.
std::unexpected<Error> fail_errno(int err);

// Adds a context to a failed result and passes a success through unchanged:
// `return context(read_file(p), "cannot read {}", p.string());`
template <class T, class... Args>
Result<T> context(Result<T> result, fmt::format_string<Args...> format, Args&&... args) {
  if (result) return result;
  return std::unexpected(std::move(result.error()).wrap(fmt::format(format, std::forward<Args>(args)...)));
}

}  // namespace mv
