/*
 * Checks that an entry page and the files it loads can be fetched. verifyEntryPage drives it: it
 * gets the page, has EntryReferences pick the scripts and stylesheets to check, turns each into a
 * full URL with ResolveReference and requests them one by one. The first failure ends the check
 * and becomes its error. All requests draw on one deadline.
 */
#include "router/entry_page.h"

#include <algorithm>

#include "http/client.h"
#include "theme/disk_names.h"
#include "theme/page_scan.h"
#include "util/path.h"
#include "util/text.h"

namespace vt::router {

namespace {

// Below the firmware's appmarket, which no theme ships.
bool FirmwarePath(std::string_view own) {
  // Compares whole path segments, so a longer name that merely contains the firmware's does not
  // match. After the last segment start is size + 1, which ends the loop.
  for (size_t start = 0; start <= own.size();) {
    const size_t slash = std::min(own.find('/', start), own.size());
    if (own.substr(start, slash - start) == theme::firmwareOwned.front()) return true;
    start = slash + 1;
  }
  return false;
}

std::string Trimmed(std::string_view s) {
  while (!s.empty() && IsHtmlSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsHtmlSpace(s.back())) s.remove_suffix(1);
  return std::string(s);
}

}  // namespace

std::vector<std::string> EntryReferences(std::string_view html) {
  std::vector<std::string> out;
  for (const theme::PageRef& ref : theme::ScanPage(html).refs) {
    if (ref.kind != theme::PageRef::Kind::kScript && ref.kind != theme::PageRef::Kind::kStylesheet)
      continue;
    const std::optional<std::string> own = theme::OwnPath(ref.url, ref.base);
    if (!own || FirmwarePath(*own)) continue;
    // As written, so that a message names what the page says; with a base,
    // as the base makes it.
    std::string fetched = theme::WithBase(ref.url, ref.base);
    // The fragment goes before the duplicate test, so a.js#x and a.js count as one file. Without a
    // '#', the length stays the same.
    fetched.resize(std::min(fetched.find('#'), fetched.size()));
    if (std::find(out.begin(), out.end(), fetched) != out.end()) continue;
    out.push_back(std::move(fetched));
  }
  return out;
}

std::string ResolveReference(const std::string& page_url, const std::string& ref) {
  const size_t scheme = page_url.find("://");
  const size_t host_start = scheme == std::string::npos ? 0 : scheme + 3;
  const size_t path_start = std::min(page_url.find_first_of("/?#", host_start), page_url.size());
  const std::string origin = page_url.substr(0, path_start);
  std::string page_path = page_url.substr(path_start);
  page_path = page_path.substr(0, page_path.find_first_of("?#"));
  if (page_path.empty() || page_path.front() != '/') page_path = "/" + page_path;

  // The query is set aside so that cleaning the path cannot alter slashes or dots in it. On the
  // page /ui/index.html, ../app.js?v=2 joins to /ui/../app.js, cleans to /app.js and gets ?v=2
  // back.
  const size_t q = ref.find('?');
  std::string ref_path = ref.substr(0, q);
  const std::string query = q == std::string::npos ? "" : ref.substr(q);
  std::string joined = ref_path.starts_with("/")
                           ? ref_path
                           : page_path.substr(0, page_path.rfind('/') + 1) + ref_path;
  std::string cleaned = path::Clean(joined);
  if (cleaned.empty() || cleaned.front() != '/') cleaned = "/" + cleaned;
  return origin + cleaned + query;
}

Error verifyEntryPage(const std::string& url, const EntryCheckPolicy& policy) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + policy.total;
  // With the default policy a request gets 4000 ms, but only 1000 once 5000 of the total 6000 are
  // spent. Past the deadline the result is negative, which the loop tests before each request.
  auto budget = [&] {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return std::min(policy.timeout, left);
  };

  http::ClientRequest page;
  page.url = url;
  auto got = http::HttpDo(page, budget(), policy.max_page_bytes);
  if (!got.ok()) return Error::Wrap("入口页面无法读取: ", got.error());
  if (got->status != 200) return Error::New(Sprintf("入口页面返回 HTTP %d", got->status));
  if (Trimmed(got->body).empty()) return Error::New("入口页面为空");

  std::vector<std::string> refs = EntryReferences(got->body);
  if (refs.size() > policy.max_references) refs.resize(policy.max_references);
  for (const std::string& raw : refs) {
    // The page is the theme's: what it names is shown with its controls
    // escaped.
    const std::string ref = EscapeControls(raw);
    const auto left = budget();
    if (left.count() <= 0) return Error::New("入口页面引用的 " + ref + " 未能在时限内校验");
    http::ClientRequest req;
    // Uses the reference as the page wrote it; the escaped form is for messages only and could
    // name another file.
    req.url = ResolveReference(url, raw);
    auto res = http::HttpDo(req, left, 0);
    if (!res.ok()) return Error::Wrap("入口页面引用的 " + ref + " 无法读取: ", res.error());
    if (res->status != 200) {
      return Error::New(Sprintf("入口页面引用的 %s 返回 HTTP %d", ref.c_str(), res->status));
    }
  }
  return {};
}

}  // namespace vt::router
