// The daemon's process logger: one line per event, "YYYY/MM/DD HH:MM:SS
// message" in local time, always written to standard error and, after
// redirectLog, first to a second writer (the log file). Any thread may log;
// each line is written whole and lines never interleave. Control characters
// in a message (line breaks above all) are written as escapes.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace vt {

// Writes one whole line; false when it could not be written.
using LogWriter = std::function<bool(std::string_view line)>;

// From now on every line goes to `writer` and then to standard error; a line
// that `writer` fails to take is not written to standard error either.
// Call before serving starts.
void redirectLog(LogWriter writer);

// A writer that appends to the open file descriptor fd (not owned).
LogWriter FdWriter(int fd);

// Formats one line printf-style and logs it; the time stamp and the newline
// are added here.
void logf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Logs a finished message.
void LogLine(std::string_view message);

}  // namespace vt
