// The stock backup follows the firmware: a firmware upgrade rebuilds the web
// root with a new stock UI (at boot, over whatever theme was live), and the
// backup taken by the first switch would otherwise bring back the old UI
// against the new firmware. Before a change of the web root, and in ensure,
// FollowFirmware looks for such a UI and makes it the backup.
//
// A web root holds a new stock UI when it has an entry page and a static
// tree (digestUi), neither of which is ours, and both differ from the
// backup's (one part as the backup's is the old UI rebuilt in part).
// Ours: the entry page or the static tree that the last committed switch
// laid (kWebDigestFile), the entry page of a stored theme (its bytes), or a
// static tree holding every file name of a stored theme that ships an entry
// page (ensure judges a theme in place by names too). Telling the web root
// from the backup costs one read of the web root: the backup's digest is
// kept in kStockDigestFile.
//
// The replacement is crash-safe without an intent record: the new copy is
// made under a staging name and flushed, then the backup is renamed aside
// (kStockBackupAside) and the copy into its place, and the aside removed. The
// recovery, before anything else, puts the aside back when the backup is
// missing (RecoverStockBackup), so a kill at any step leaves a whole backup,
// the previous one or the new one. Under the store lock, from one thread.
#pragma once

#include <string>

#include "theme/web_change.h"
#include "util/result.h"

namespace vt::theme {

// Replaces the stock backup with the web root when it holds a new stock UI,
// and logs "固件已更新设备原始主题，更新原始主题备份"; true when it did.
// Nothing when there is no backup yet (the first switch takes one). Fails
// when the copy cannot be made or put in place; the previous backup stays.
Result<bool> FollowFirmware(const ChangeEnv& env);

// The recovery's part: a previous backup left aside is renamed back when
// there is no backup, else removed. Returns what it did for the recovery's
// log line, empty when there was nothing.
Result<std::string> RecoverStockBackup(const Store& store);

}  // namespace vt::theme
