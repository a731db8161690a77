/*
 * Runs tables of HTML snippets and URLs through the reference scanner and the path mapping, and
 * checks the scanner's limit with an oversized page.
 */
#include "theme/entry_refs.h"

#include <gtest/gtest.h>

namespace vt::theme {
namespace {

using K = PageRef::Kind;

// Flattens the list into one string, so that a single comparison covers kind, URL, order and
// count. Each entry ends in a space, hence the trailing spaces in the expected values.
std::string Show(const std::vector<PageRef>& refs) {
  std::string out;
  for (const PageRef& r : refs) out += (r.kind == K::kScript ? "js:" : "css:") + r.url + " ";
  return out;
}

// Among the edge cases, the first of two src attributes wins, an unclosed quote runs to the end of
// the text, and names that merely begin with "script" or "link" are ignored.
TEST(EntryPageRefsTest, Table) {
  const struct {
    std::string html, want;
  } cases[] = {
      {R"(<script src="/static/a.js"></script><link rel="stylesheet" href="b.css">)",
       "js:/static/a.js css:b.css "},
      {R"(<SCRIPT SRC='x.js' defer></SCRIPT><LINK HREF=y.css REL="Preload StyleSheet">)",
       "js:x.js css:y.css "},
      // Inline scripts and styles are not markup; comments are skipped.
      {R"(<script>var s = "<script src='no.js'></script>";</script><script src=yes.js></script>)",
       "js:yes.js "},
      {R"(<style>a::after{content:"<link rel=stylesheet href=no.css>"}</style>)", ""},
      {R"(<!-- <script src="old.js"></script> --><script src="new.js"></script>)", "js:new.js "},
      {R"(<link rel="icon" href="f.ico"><link rel=stylesheet><script async></script>)", ""},
      {R"(<script src="a.js?v=1&amp;t=2"></script>)", "js:a.js?v=1&t=2 "},
      {R"(<script src = "spaced.js" ></script><script src="a.js" src="b.js"></script>)",
       "js:spaced.js js:a.js "},
      {R"(<script src="unclosed.js)", "js:unclosed.js "},
      {"<scriptx src=a.js><linked rel=stylesheet href=b.css>", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Show(EntryPageRefs(c.html)), c.want) << c.html;
}

TEST(EntryPageRefsTest, Bounded) {
  std::string html;
  // Twice the limit of 1000, with one URL throughout, so this also shows that duplicates are not
  // merged.
  for (int i = 0; i < 2000; ++i) html += "<script src=a.js></script>";
  EXPECT_EQ(EntryPageRefs(html).size(), kMaxPageRefs);
}

// "?x=1" and "#top" are empty once the query or fragment is cut, so they name no file, just like
// "".
TEST(OwnPathTest, Table) {
  const struct {
    std::string url;
    std::optional<std::string> want;
  } cases[] = {
      {"/static/js/app.js", "static/js/app.js"},
      {"static/js/app.js", "static/js/app.js"},
      {"./static/a.css?v=3#x", "static/a.css"},
      {"../../static/a.css", "static/a.css"},  // cannot climb above the root
      {"/static//js/./a%20b.js", "static/js/a b.js"},
      {"\\static\\a.js", "static/a.js"},
      {"  /a.js ", "a.js"},
      {"https://cdn.example/a.js", std::nullopt},
      {"//cdn.example/a.js", std::nullopt},
      {"data:text/javascript,1", std::nullopt},
      {"#top", std::nullopt},
      {"", std::nullopt},
      {"/", std::nullopt},
      {"?x=1", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(OwnPath(c.url), c.want) << c.url;
}

}  // namespace
}  // namespace vt::theme
