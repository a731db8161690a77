/*
 * Checks the page scan, the style sheet scan and the URL resolution, mostly through tables that
 * pair an input text with its expected result. Show flattens a list of references into one string,
 * so a single comparison covers kind, URL, base and document order. ResolveTarget, OwnPath and
 * WithBase are fed plain strings, so a failure there points at the resolution and not at the scan.
 * Rows share no state and are checked with EXPECT, so their order is free and a failing row does
 * not stop the ones after it.
 */
#include "theme/page_scan.h"

#include <gtest/gtest.h>

namespace vt::theme {
namespace {

using K = PageRef::Kind;

// "js:a.js css:b.css img:c.png url:d.png import:e.css", each with "@base"
// when a <base href> stands before it.
std::string Show(const std::vector<PageRef>& refs) {
  std::string out;
  for (const PageRef& r : refs) {
    // The separator goes before every reference but the first, so an empty list gives "", which is
    // how the tables say that nothing is loaded.
    if (!out.empty()) out += ' ';
    // There is no default: a kind added to PageRef without a case here would print its URL with no
    // label.
    switch (r.kind) {
      case K::kScript:
        out += "js:";
        break;
      case K::kStylesheet:
        out += "css:";
        break;
      case K::kImage:
        out += "img:";
        break;
      case K::kStyleUrl:
        out += "url:";
        break;
      case K::kStyleImport:
        out += "import:";
        break;
    }
    // The URL is printed as the scanner stored it, so expected strings hold the decoded and
    // stripped form: "&#x2F;static&sol;a&#46;js&Tab;" in a page is "/static/a.js" here.
    out += r.url;
    if (!r.base.empty()) out += "@" + r.base;
  }
  return out;
}

// Each case hides or exposes a reference as a browser's tokenizer does.
TEST(ScanPageTest, WhatABrowserLoads) {
  // In many rows a "no.js" stands where it must stay hidden and an "a.js" follows it, which proves
  // both that the scanner skipped the first and that it resumed at the right place. In the srcset
  // row a comma inside a URL belongs to it while one after a descriptor ends the candidate, so
  // "b.png 2x, c,d.png 100w,e.png" gives b.png, c,d.png and e.png. The row delimited with R"h(
  // needs the longer delimiter because its HTML contains )" itself.
  const struct {
    std::string html, want;
  } cases[] = {
      {R"(<script src="/static/a.js"></script><link rel="stylesheet" href="b.css">)",
       "js:/static/a.js css:b.css"},
      {R"(<SCRIPT SRC='x.js' defer></SCRIPT ><LINK HREF=y.css REL="Preload StyleSheet">)",
       "js:x.js css:y.css"},
      {R"(<link rel="icon" href="f.ico"><link rel=stylesheet><script async></script>)", ""},
      {"<scriptx src=a.js><linked rel=stylesheet href=b.css>", ""},
      {"<script/src=a.js></script>", "js:a.js"},

      // Comments, as a browser ends them.
      {R"(<!-- <script src="old.js"></script> --><script src="new.js"></script>)", "js:new.js"},
      {R"(<!--><script src="a.js"></script>)", "js:a.js"},
      {R"(<!---><script src="a.js"></script>)", "js:a.js"},
      {R"(<!----><script src="a.js"></script>)", "js:a.js"},
      {R"(<!-- x --!><script src="a.js"></script>)", "js:a.js"},
      {R"(<!-- x -- ><script src="no.js"></script> --><script src="a.js"></script>)", "js:a.js"},
      {R"(<!-- unclosed <script src="no.js"></script>)", ""},
      {R"(<!x <script src="no.js"> ><script src="a.js"></script>)", "js:a.js"},
      {R"(</ x <script src="no.js"> ><script src="a.js"></script>)", "js:a.js"},
      {R"(<?php <script src="no.js"> ?><script src="a.js"></script>)", "js:a.js"},
      {R"(<!DOCTYPE html><![CDATA[<script src="no.js">]]><script src="a.js"></script>)", "js:a.js"},
      {R"(< script src="no.js"></script>)", ""},

      // Raw text and RCDATA: no markup inside, up to the matching end tag.
      {R"(<script>var s = "<script src='no.js'></script>";</script><script src=a.js></script>)",
       R"(js:a.js)"},
      {R"(<script>x = "</SCRIPT >"; <script src="a.js"></script>)", "js:a.js"},
      {R"(<script>x = "</scripts>"; <script src="no.js"></script>)", ""},
      {R"(<script></script foo=">"><script src="a.js"></script>)", "js:a.js"},
      {R"(<textarea><script src="no.js"></script></textarea><script src="a.js"></script>)",
       "js:a.js"},
      {R"(<title><script src="no.js"></script></TITLE><script src="a.js"></script>)", "js:a.js"},
      {R"(<noscript><script src="no.js"></script></noscript><script src=a.js></script>)",
       "js:a.js"},
      {R"(<xmp><script src=no.js></xmp><iframe><script src=no.js></iframe><script src=a.js>)",
       "js:a.js"},
      {R"(<noembed><img src=no.png></noembed><noframes><img src=no.png></noframes>)", ""},
      {R"(<textarea><!--</textarea><script src="a.js"></script>-->)", "js:a.js"},
      {R"(<plaintext></plaintext><script src="no.js"></script>)", ""},
      {R"(<style>a::after{content:"<link rel=stylesheet href=no.css>"}</style>)", ""},

      // Script data escapes: "<!--" with a nested "<script" keeps the first
      // "</script>" inside the script, until "-->".
      {R"(<script><!-- <script></script> --></script><script src="a.js"></script>)", "js:a.js"},
      {R"(<script><!--<script></script><script src="no.js"></script>)", ""},
      {R"(<script><!-- x --></script><script src="a.js"></script>)", "js:a.js"},
      {R"(<script><!-- </script><script src="a.js"></script>)", "js:a.js"},

      // Template content is inert; its end closes it.
      {R"(<template><script src="no.js"></script><img src=no.png></template><script src=a.js>)",
       "js:a.js"},
      {R"(<template><template></template><script src="no.js"></script></template>)", ""},

      // Attributes: case, quoting, duplicates, character references, URL
      // whitespace, and a tag the text ends inside.
      {R"(<script src = "spaced.js" ></script><script src="a.js" src="b.js"></script>)",
       "js:spaced.js js:a.js"},
      {R"(<script src="a.js?v=1&amp;t=2&ampx=3&amp=4"></script>)", "js:a.js?v=1&t=2&ampx=3&amp=4"},
      {"<script src='&#x2F;static&sol;a&#46;js&Tab;'></script>", "js:/static/a.js"},
      {"<script src=\" \x01/static/a\n.js \x1f\"></script>", "js:/static/a.js"},
      {"<script src=\"&#0;&#128;\"></script>", "js:\xEF\xBF\xBD\xE2\x82\xAC"},
      {R"(<script src="unclosed.js></script>)", ""},
      {R"(<script src=""></script><img src=" ">)", ""},
      {"<script\nsrc\n=\na.js\n></script>", "js:a.js"},

      // Scripts of other types, or for browsers without modules, are not
      // fetched.
      {R"(<script type="text/template" src="no.js"></script>)", ""},
      {R"(<script type="text/javascript; charset=utf-8" src="no.js"></script>)", ""},
      {R"(<script type=" Module " src="m.js"></script><script type="" src="a.js"></script>)",
       "js:m.js js:a.js"},
      {R"(<script nomodule src="no.js"></script><script language="vbscript" src=no.vbs>)", ""},

      // Images and style sheets' urls.
      {R"(<img src="a.png" srcset="b.png 2x, c,d.png 100w,e.png">)",
       "img:a.png img:b.png img:c,d.png img:e.png"},
      {R"h(<div style="background: URL( 'bg.png' ) ; x: url(&quot;q.png&quot;)"></div>)h",
       "url:bg.png url:q.png"},
      {R"(<style>@import "a.css"; @import url(b.css) screen; .x{background:url(c.png)}</style>)",
       "import:a.css import:b.css url:c.png"},

      // <base href>: the first, outside a template, for what follows it.
      {R"(<script src=a.js></script><base href="/ui/"><base href="/no/"><script src=b.js>)",
       "js:a.js js:b.js@/ui/"},
      {R"(<template><base href="/no/"></template><script src=a.js>)", "js:a.js"},
  };
  // Only refs is compared here; the page's own base field is left to the FirstBase test.
  for (const auto& c : cases) EXPECT_EQ(Show(ScanPage(c.html).refs), c.want) << c.html;
}

TEST(ScanPageTest, FirstBase) {
  // A <base> without an href does not use up the first place, so the second element wins and the
  // third is ignored. The value comes back without its outer spaces, and it is reported although
  // the page holds no reference to apply it to.
  EXPECT_EQ(ScanPage(R"(<base target=_top><base href=" /ui/ "><base href="/x/">)").base, "/ui/");
  EXPECT_EQ(ScanPage("<p>").base, "");
}

TEST(ScanPageTest, Bounded) {
  std::string html;
  // The count has to stay above kMaxPageRefs, now 1000, or the text would run out before the limit
  // is reached.
  for (int i = 0; i < 2000; ++i) html += "<script src=a.js></script>";
  // Equality also shows that the scan fills the limit and does not stop short of it.
  EXPECT_EQ(ScanPage(html).refs.size(), kMaxPageRefs);
}

TEST(ScanStyleSheetTest, UrlsAndImports) {
  // Two rows rest on escapes. In '\66 .woff' the hex digits give 0x66, the letter f, and the one
  // space after them is swallowed as the escape's end, leaving f.woff; in a\.png the dot is no hex
  // digit and is taken as it is. In url(a b.png) the bare text stops at the space, and since ")"
  // does not follow, the scanner drops the URL and skips to the parenthesis, so the data: URL
  // after it is still found.
  const struct {
    std::string css, want;
  } cases[] = {
      {R"(@charset "utf-8"; @IMPORT 'a.css'; @import url("b.css");)", "import:a.css import:b.css"},
      // An @import after a rule is dropped by the browser.
      {R"(p{color:red} @import "no.css"; q{background:url(a.png)})", "url:a.png"},
      {R"h(/* url(no.png) */ a{content:"url(no.png)"} b{background:url(/static/a\.png)})h",
       "url:/static/a.png"},
      {R"(x{background:myurl(no.png); b: url( spaced.png )})", "url:spaced.png"},
      {R"(@font-face{src:url(f.woff2) format("woff2"),url('\66 .woff')})",
       "url:f.woff2 url:f.woff"},
      {R"(x{background:url(a b.png)} y{background:url(data:image/png;base64,AA==)})",
       "url:data:image/png;base64,AA=="},
      {"x{background:url(\"a\n.png\")}", ""},  // a newline cuts the string
  };
  // ScanStyleSheet leaves base empty, so no expected string carries an "@" suffix.
  for (const auto& c : cases) EXPECT_EQ(Show(ScanStyleSheet(c.css)), c.want) << c.css;
  // With imports false the word import never arms import_next_, so the string 'a.css' is read and
  // dropped, while the url() after it still counts.
  EXPECT_EQ(Show(ScanStyleSheet("@import 'a.css'; x: url(b.png)", false)), "url:b.png");
}

TEST(ResolveTargetTest, Table) {
  using W = RefTarget::Where;
  // The path is "" in each row whose place is not kOwnPath. "/static/a%5cb.js" passes the check on
  // the raw text and is caught only after decoding, where %5c becomes a backslash. For a base of
  // "/ui/page.html?q" the query is cut first and then all after the last slash, so a.js becomes
  // /ui/a.js; the base "ui" has no slash and adds nothing. "#x" is settled before the base is
  // looked at, whereas "/a.js" still follows a base on another host.
  const struct {
    std::string url, base;
    W where;
    std::string path;
  } cases[] = {
      {"/static/js/app.js", "", W::kOwnPath, "static/js/app.js"},
      {"static/js/app.js", "", W::kOwnPath, "static/js/app.js"},
      {"./static/a.css?v=3#x", "", W::kOwnPath, "static/a.css"},
      {"../../static/a.css", "", W::kOwnPath, "static/a.css"},  // cannot climb above the root
      {"/static//js/./a%20b.js", "", W::kOwnPath, "static/js/a b.js"},
      {"  /a.js ", "", W::kOwnPath, "a.js"},
      {"https://cdn.example/a.js", "", W::kElsewhere, ""},
      {"http://192.168.1.1/static/js/app.js", "", W::kElsewhere, ""},
      {"HTTP://192.168.1.1/static/js/app.js", "", W::kElsewhere, ""},
      {"//cdn.example/a.js", "", W::kElsewhere, ""},
      {"file:///static/a.js", "", W::kElsewhere, ""},
      {"javascript:void(0)", "", W::kElsewhere, ""},
      {"\\static\\a.js", "", W::kBackslash, ""},
      {"/static/a%5cb.js", "", W::kBackslash, ""},
      {"data:text/javascript,1", "", W::kNowhere, ""},
      {"#top", "", W::kNowhere, ""},
      {"", "", W::kNowhere, ""},
      {"/", "", W::kNowhere, ""},
      {"?x=1", "", W::kNowhere, ""},
      // With a <base href>, itself relative to the page at the top.
      {"a.js", "/ui/", W::kOwnPath, "ui/a.js"},
      {"a.js", "/ui/page.html?q", W::kOwnPath, "ui/a.js"},
      {"a.js", "ui", W::kOwnPath, "a.js"},
      {"../a.js", "ui/x/", W::kOwnPath, "ui/a.js"},
      {"/a.js", "/ui/", W::kOwnPath, "a.js"},
      {"?v=1", "/ui/x.css", W::kOwnPath, "ui/x.css"},
      {"a.js", "http://192.168.1.1/", W::kElsewhere, ""},
      {"a.js", "//cdn/", W::kElsewhere, ""},
      {"a.js", "\\ui\\", W::kBackslash, ""},
      {"/a.js", "http://cdn/", W::kElsewhere, ""},
      {"#x", "/ui/", W::kNowhere, ""},
  };
  for (const auto& c : cases) {
    const RefTarget t = ResolveTarget(c.url, c.base);
    EXPECT_EQ(t.where, c.where) << c.url << " @ " << c.base;
    EXPECT_EQ(t.path, c.path) << c.url << " @ " << c.base;
    // OwnPath must agree with ResolveTarget on the same row. The root itself resolves to kNowhere
    // and not to an empty own path, so "" can stand for nullopt here.
    EXPECT_EQ(OwnPath(c.url, c.base).value_or(""), c.path) << c.url << " @ " << c.base;
  }
}

TEST(WithBaseTest, Table) {
  // Each row is ((url, base), expected). The result keeps the reference's own query and never the
  // base's: "?v=2" against "/ui/x.css?v=1" keeps the base's file name and swaps the query, giving
  // "/ui/x.css?v=2". A rooted URL comes back unchanged.
  const std::pair<std::pair<std::string, std::string>, std::string> cases[] = {
      {{"a.js?v=1", ""}, "a.js?v=1"},
      {{"a.js?v=1", "/ui/x.html"}, "/ui/a.js?v=1"},
      {{"a.js", "sub/"}, "sub/a.js"},
      {{"/a.js", "/ui/"}, "/a.js"},
      {{"?v=2", "/ui/x.css?v=1"}, "/ui/x.css?v=2"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(WithBase(in.first, in.second), want);
}

}  // namespace
}  // namespace vt::theme
