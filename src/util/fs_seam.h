// The fault and crash seams of util/fs, and its openat, for the files of
// util that make file-system calls of their own (fs_dir.cpp,
// fs_beneath.cpp). Not for use outside util.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "util/error.h"

namespace vt::fs {

// Counts one operation; true when the armed fault is due now. Ends the
// process when the crash seam is due.
bool Due();
// The error of an injected fault: "<op> <path>: injected fault".
Error Injected(std::string_view op, std::string_view path);
// A path holding a NUL, which a C call would cut short.
bool HasNul(std::string_view path);
// openat(2) of name in the directory open at dir (or AT_FDCWD), close-on-exec
// and never a controlling terminal, again on EINTR; -1 and errno on failure.
int OpenAt(int dir, const std::string& name, int flags, mode_t mode = 0);

}  // namespace vt::fs
