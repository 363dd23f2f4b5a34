/*
 * Makes Error values: the cancellation marker, errno text, and chains in which wrap puts an error
 * behind a new message and carries the cancelled flag outward; text walks that chain.
 */
#include "support/error.h"

#include <cstring>

namespace mv {

Error Error::cancelled() {
  Error e("cancelled");
  e.cancelled_ = true;
  return e;
}

Error Error::from_errno(int err) { return Error(std::strerror(err)); }

Error Error::wrap(std::string context) const& {
  Error outer(std::move(context));
  outer.cause_ = std::make_shared<const Error>(*this);
  outer.cancelled_ = cancelled_;
  return outer;
}

// The rvalue form moves this error into the shared cause instead of copying it; cancelled_ is read
// before *this is moved from.
Error Error::wrap(std::string context) && {
  Error outer(std::move(context));
  outer.cancelled_ = cancelled_;
  outer.cause_ = std::make_shared<const Error>(std::move(*this));
  return outer;
}

std::string Error::text() const {
  std::string out = message_;
  for (const Error* e = cause_.get(); e; e = e->cause_.get()) {
    out += ": ";
    out += e->message_;
  }
  return out;
}

std::unexpected<Error> fail_errno(int err) { return std::unexpected(Error::from_errno(err)); }

}  // namespace mv
