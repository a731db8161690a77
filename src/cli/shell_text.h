// Messages of the commands beyond the router's own (install, remove, check,
// pack) as a Chinese reader at a shell sees them: the causes that libraries
// and the system word in English are put in Chinese. Only the text after a
// message's fixed part is touched: an errno reason and its operation
// ("open /x: no such file or directory"), a JSON decoder's position and
// type complaints. Anything else passes unchanged. Pure; any thread.
#pragma once

#include <string>

namespace vt::cli {

std::string ForShell(const std::string& message);

}  // namespace vt::cli
