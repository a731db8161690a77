// Running a helper program and capturing what it prints. No shell is involved:
// the arguments reach the program exactly as given.
#pragma once

#include <string>
#include <vector>

#include "util/result.h"

namespace vt {

struct ProcessOutput {
  int exit_code;       // -1 when the program died from a signal
  std::string output;  // standard output, and standard error when combined
};

struct RunOptions {
  bool search_path = false;     // look argv[0] up on PATH
  bool combine_stderr = false;  // capture standard error too; else discard it
};

// Runs argv to its end. Fails only when the program cannot be started.
Result<ProcessOutput> RunProgram(const std::vector<std::string>& argv, RunOptions options);

}  // namespace vt
