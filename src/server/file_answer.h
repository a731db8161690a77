// Answering with a file of the theme store, streamed from its descriptor on
// a worker thread: never more than one buffer of it in memory. Optionally
// with a text put in before the file's last "</body>" (for the preview's
// banner). Used on worker threads only (they block on the file and the
// client).
#pragma once

#include <string>
#include <string_view>

#include "http/exchange.h"
#include "util/fs.h"

namespace vt::server {

// The offset of the last `tag` in the file, letters compared regardless of
// case (tag given in lower case); -1 when there is none.
Result<int64_t> FindLast(const fs::File& file, std::string_view tag);

// Answers 200 with the file's bytes, `insert` put in before its last
// "</body>" (at the end when it has none); the header's own fields (type,
// caching) come from `header`. A file that changes size while it is sent
// ends the connection after what was sent.
void SendFile(http::Exchange& ex, const fs::File& file, http::Response header,
              std::string_view insert = {});

}  // namespace vt::server
