/*
 * Runs a program to its end and returns its exit code with what it wrote. The child is spawned
 * with its input from /dev/null and its output into a pipe, which is read until it closes before
 * the child is waited for. Small holder types release the descriptors and spawn settings on every
 * return. There is no time limit, and a grandchild that keeps the pipe open prolongs the call.
 */
#include "util/proc.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace vt {

namespace {

// Closes the descriptors it holds when it goes.
struct Fds {
  int fd[2] = {-1, -1};
  ~Fds() {
    for (int f : fd) {
      if (f >= 0) ::close(f);
    }
  }
  void Close(int i) {
    if (fd[i] >= 0) ::close(fd[i]);
    // Keeps the destructor from closing the number again, when it may belong to another file.
    fd[i] = -1;
  }
};

// Children start with SIGPIPE at its default and no signal blocked, whatever
// this process does (the daemon blocks the signals it reads from a
// descriptor, util/signals.h).
struct SpawnAttr {
  posix_spawnattr_t attr;
  SpawnAttr() {
    posix_spawnattr_init(&attr);
    sigset_t def;
    sigemptyset(&def);
    sigaddset(&def, SIGPIPE);
    posix_spawnattr_setsigdefault(&attr, &def);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    // Without these flags the two signal sets above would be ignored.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  }
  ~SpawnAttr() { posix_spawnattr_destroy(&attr); }
};

struct SpawnActions {
  posix_spawn_file_actions_t actions;
  SpawnActions() { posix_spawn_file_actions_init(&actions); }
  ~SpawnActions() { posix_spawn_file_actions_destroy(&actions); }
};

}  // namespace

Result<ProcessOutput> RunProgram(const std::vector<std::string>& argv, RunOptions options) {
  if (argv.empty()) return Error::New("exec: no command");
  for (const std::string& a : argv) {
    // The program would see the argument cut at the NUL: another argument.
    if (a.find('\0') != std::string::npos) {
      return Error::New("fork/exec " + argv[0] + ": " + ErrnoText(EINVAL));
    }
  }
  Fds pipe_fds;
  // Close-on-exec leaves the child only the copies made by dup2, and keeps programs started
  // meanwhile by other threads from holding the write end open.
  if (::pipe2(pipe_fds.fd, O_CLOEXEC) != 0) return PathError("pipe", argv[0], errno);

  SpawnActions sa;
  posix_spawn_file_actions_addopen(&sa.actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&sa.actions, pipe_fds.fd[1], 1);
  if (options.combine_stderr) {
    posix_spawn_file_actions_adddup2(&sa.actions, pipe_fds.fd[1], 2);
  } else {
    posix_spawn_file_actions_addopen(&sa.actions, 2, "/dev/null", O_WRONLY, 0);
  }

  std::vector<char*> args;
  // The pointers refer to the strings of argv, which outlive the spawn.
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  SpawnAttr attr;
  pid_t pid;
  int rc =
      options.search_path
          ? ::posix_spawnp(&pid, argv[0].c_str(), &sa.actions, &attr.attr, args.data(), environ)
          : ::posix_spawn(&pid, argv[0].c_str(), &sa.actions, &attr.attr, args.data(), environ);
  // The spawn calls return the error number instead of setting errno.
  if (rc != 0) return Error::New("fork/exec " + argv[0] + ": " + ErrnoText(rc));
  // While this process held the write end, the read below would never see the end of the output.
  pipe_fds.Close(1);

  ProcessOutput out{0, {}};
  char buf[4096];
  for (;;) {
    // Reading comes before waitpid, as a child that fills the pipe blocks until someone reads and
    // would never exit.
    ssize_t n = ::read(pipe_fds.fd[0], buf, sizeof buf);
    if (n > 0) {
      out.output.append(buf, static_cast<size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child killed by a signal has no exit status and gives -1.
  out.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return out;
}

}  // namespace vt
