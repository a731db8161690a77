// Recovery of interrupted changes, from the store and the web root alone:
// finishes or undoes, as its intent record says, the change of a process
// that died (a kill, a power cut), then removes the staging entries of the
// store whose process is gone. Runs under the store lock, before every
// operation that changes something; the engine then settles the trial
// record (ending a trial takes a switch, which is the engine's).
#pragma once

#include "theme/web_change.h"
#include "util/error.h"

namespace vt::theme {

// Logs one line, "恢复中断的操作: ...", when there was anything to do. Fails
// with "恢复中断的操作失败: ..." when something could not be put back; the
// record then stays for the next try.
Error RecoverChanges(const ChangeEnv& env);

}  // namespace vt::theme
