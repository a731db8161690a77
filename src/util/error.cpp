/*
 * Builds failure values around a shared, immutable Rep, with a null rep_ meaning success. Wrap
 * links an error to its cause, and Is follows those links comparing Rep pointers, so copies of one
 * error match while two made from equal text do not.
 */
#include "util/error.h"

#include <string.h>

#include <cctype>

namespace vt {

Error Error::New(std::string message) {
  Error e;
  auto rep = std::make_shared<Rep>();
  rep->message = std::move(message);
  e.rep_ = std::move(rep);
  return e;
}

Error Error::Wrap(std::string prefix, const Error& cause) {
  Error e;
  auto rep = std::make_shared<Rep>();
  rep->message = std::move(prefix) + cause.message();
  // Wrapping a success still gives a failure, with the prefix alone as its message and no cause.
  if (!cause.ok()) rep->cause = std::make_unique<Error>(cause);
  e.rep_ = std::move(rep);
  return e;
}

const std::string& Error::message() const {
  // Static, because the caller gets a reference that must outlive this call.
  static const std::string kEmpty;
  return rep_ ? rep_->message : kEmpty;
}

const Error* Error::cause() const { return rep_ ? rep_->cause.get() : nullptr; }

bool Error::Is(const Error& target) const {
  if (target.ok()) return ok();
  for (const Error* e = this; e != nullptr && !e->ok(); e = e->cause()) {
    if (e->rep_ == target.rep_) return true;
  }
  return false;
}

std::string ErrnoText(int err) {
  // Gives null for an unknown number, which is then written as "errno N".
  const char* desc = strerrordesc_np(err);
  std::string text = desc ? desc : "errno " + std::to_string(err);
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

Error PathError(std::string_view op, std::string_view path, int err) {
  std::string msg;
  msg.append(op).append(" ").append(path).append(": ").append(ErrnoText(err));
  return Error::New(std::move(msg));
}

Error LinkError(std::string_view op, std::string_view from, std::string_view to, int err) {
  std::string msg;
  msg.append(op).append(" ").append(from).append(" ").append(to).append(": ").append(
      ErrnoText(err));
  return Error::New(std::move(msg));
}

}  // namespace vt
