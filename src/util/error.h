// Error is the one failure value of the system: empty on success, otherwise a
// message and an optional wrapped cause. A wrapped error's message is the outer
// text followed by the cause's message, so "what failed: <cause>" reads whole.
// Errors are immutable and cheap to copy; any thread may use them. A call's
// Error must be looked at: a failure that is meant to change nothing says so
// with IgnoreError(why).
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace vt {

class [[nodiscard]] Error {
 public:
  // Success.
  Error() = default;

  static Error New(std::string message);
  // The message is prefix + cause.message(); cause() returns cause.
  static Error Wrap(std::string prefix, const Error& cause);

  bool ok() const { return rep_ == nullptr; }
  // Drops the error on purpose, for the reason given.
  void IgnoreError([[maybe_unused]] std::string_view why) const {}
  // Empty on success.
  const std::string& message() const;
  // The wrapped cause, or nullptr.
  const Error* cause() const;
  // True when this error or one of its causes is `target` itself (identity,
  // not equal text): for sentinel errors.
  bool Is(const Error& target) const;

 private:
  struct Rep {
    std::string message;
    std::unique_ptr<Error> cause;
  };
  std::shared_ptr<const Rep> rep_;
};

// The platform's description of errno value `err`, lower-cased as in
// "no such file or directory".
std::string ErrnoText(int err);

// "<op> <path>: <reason>", e.g. "open /x/theme.json: no such file or directory".
Error PathError(std::string_view op, std::string_view path, int err);
// "<op> <from> <to>: <reason>", as for rename and symlink.
Error LinkError(std::string_view op, std::string_view from, std::string_view to, int err);

}  // namespace vt
