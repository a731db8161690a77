// vorel-theme: the iKuai WebUI theme switcher.
#include <signal.h>

#include <string>
#include <vector>

#include "cli/commands.h"

int main(int argc, char** argv) {
  // A closed standard output or a peer that went away must not kill the
  // process; writes report the failure instead.
  ::signal(SIGPIPE, SIG_IGN);
  return vt::cli::Main(std::vector<std::string>(argv, argv + argc));
}
