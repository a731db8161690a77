#include "util/logger.h"

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <time.h>
#include <unistd.h>

#include <mutex>

#include "util/fs.h"
#include "util/text.h"

namespace vt {

namespace {

struct Sink {
  std::mutex mu;
  LogWriter extra;  // guarded by mu
};

Sink& TheSink() {
  static Sink* sink = new Sink;  // never destroyed: detached threads may log at exit
  return *sink;
}

std::string TimeStamp() {
  time_t now = ::time(nullptr);
  struct tm local;
  ::localtime_r(&now, &local);
  char buf[32];
  size_t n = ::strftime(buf, sizeof buf, "%Y/%m/%d %H:%M:%S ", &local);
  return std::string(buf, n);
}

}  // namespace

LogWriter FdWriter(int fd) {
  return [fd](std::string_view line) { return fs::WriteAll(fd, line); };
}

void redirectLog(LogWriter writer) {
  Sink& sink = TheSink();
  std::lock_guard<std::mutex> lock(sink.mu);
  sink.extra = std::move(writer);
}

void LogLine(std::string_view message) {
  if (!message.empty() && message.back() == '\n') message.remove_suffix(1);
  std::string line = TimeStamp();
  // Names and messages from outside may hold line breaks and other controls;
  // escaped, they can never start a line of their own.
  line.append(EscapeControls(message));
  line += '\n';
  Sink& sink = TheSink();
  std::lock_guard<std::mutex> lock(sink.mu);
  if (sink.extra && !sink.extra(line)) return;
  fs::WriteAll(STDERR_FILENO, line);
}

void logf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string message = VSprintf(format, args);
  va_end(args);
  LogLine(message);
}

}  // namespace vt
