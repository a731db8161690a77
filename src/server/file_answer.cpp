/*
 * Answers a request with an open file, optionally with text put in at an offset found by searching
 * it. SendFile settles size and offset first, while an error can still become a 500, and then
 * moves file and header into the answer the exchange writes. The search reads at absolute offsets,
 * so it does not move the file's position.
 */
#include "server/file_answer.h"

#include <errno.h>
#include <unistd.h>

#include <cctype>
#include <vector>

namespace vt::server {

namespace {

constexpr size_t kChunk = 64 * 1024;

// A read cut short by a signal is repeated; 0 means the end of the file.
Result<size_t> ReadAt(const fs::File& file, char* buf, size_t n, int64_t at) {
  for (;;) {
    ssize_t got = ::pread(file.fd(), buf, n, at);
    if (got >= 0) return static_cast<size_t>(got);
    if (errno != EINTR) return PathError("read", file.path(), errno);
  }
}

// The caller makes sure that at + tag.size() stays within text.
bool MatchesAt(std::string_view text, size_t at, std::string_view tag) {
  for (size_t i = 0; i < tag.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[at + i])) != tag[i]) return false;
  }
  return true;
}

}  // namespace

Result<int64_t> FindLast(const fs::File& file, std::string_view tag) {
  // Each step keeps the tail of the one before, so a tag across two chunks
  // is found too.
  std::string window;
  int64_t window_at = 0, offset = 0, found = -1;
  std::vector<char> buf(kChunk);
  for (;;) {
    auto got = ReadAt(file, buf.data(), buf.size(), offset);
    if (!got.ok()) return got.error();
    if (*got == 0) return found;
    window.append(buf.data(), *got);
    offset += static_cast<int64_t>(*got);
    for (size_t i = 0; i + tag.size() <= window.size(); ++i) {
      if (MatchesAt(window, i, tag)) found = window_at + static_cast<int64_t>(i);
    }
    // One byte less than the tag, 6 for "</body>": enough to complete a split tag, too few to
    // match the same one twice.
    const size_t keep = std::min(window.size(), tag.size() - 1);
    window_at += static_cast<int64_t>(window.size() - keep);
    window.erase(0, window.size() - keep);
  }
}

void SendFile(http::Exchange& ex, fs::File file, http::Response header, std::string insert) {
  auto st = file.Stat();
  int64_t at = -1;
  if (st.ok() && !insert.empty()) {
    auto found = FindLast(file, "</body>");
    // A failed search goes into st, so it takes the same way out as a failed Stat.
    if (!found.ok()) st = found.error();
    // Without a tag the text goes to the end: a file of 120 bytes gives 120.
    at = found.ok() && *found >= 0 ? *found : st.ok() ? st->st_size : -1;
  }
  if (!st.ok()) {
    ex.Write(
        http::TextResponse(http::status::internal_server_error, "500 Internal Server Error\n"));
    return;
  }
  header.result(http::status::ok);
  http::FileAnswer answer{.header = std::move(header),
                          .file = std::move(file),
                          .size = st->st_size,
                          .insert_at = at,
                          .insert = std::move(insert)};
  ex.WriteFile(std::move(answer));
}

}  // namespace vt::server
