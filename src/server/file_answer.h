// Answering with a file of the theme store: the work on a worker thread
// finds its size (and, for the preview's banner, where its last "</body>"
// is) and hands the open file back; the connection server's I/O thread then
// writes it as fast as the client reads (http::FileAnswer), never more than
// one buffer of it at a time. Used on worker threads.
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
void SendFile(http::Exchange& ex, fs::File file, http::Response header, std::string insert = {});

}  // namespace vt::server
