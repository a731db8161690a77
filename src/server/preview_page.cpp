/*
 * Joins fixed markup with values passed through HtmlEscape, so labels, themes, messages and URLs
 * come in raw and must not be escaped by the caller. The banner is a fragment that sits inside a
 * theme's own page, so its styling is inline; the notice is a complete document.
 */
#include "server/preview_page.h"

#include <cctype>

#include "http/route_table.h"
#include "theme/disk_names.h"
#include "util/text.h"

namespace vt::server {

namespace {

// Both style strings go into double-quoted attributes unescaped, so neither may contain a double
// quote.
constexpr char kBannerStyle[] =
    "position:fixed;left:0;right:0;bottom:0;z-index:2147483647;margin:0;padding:8px 12px;"
    "background:#1f2937;color:#f9fafb;font:14px/1.5 system-ui,sans-serif;text-align:center;"
    "box-shadow:0 -2px 8px rgba(0,0,0,.35)";
constexpr char kLinkStyle[] = "color:#93c5fd;margin:0 .4em";

}  // namespace

std::string PreviewBanner(std::string_view label, std::string_view switcher_url,
                          std::string_view theme) {
  // This ends the href value and the opening tag for both anchors, so the text before it must
  // leave the quote open.
  const std::string link = std::string("\" style=\"") + kLinkStyle + "\">";
  const bool stock = theme == theme::kOfficial;
  // Two encodings stack here: the name is percent-encoded for the query, then the whole URL is
  // HTML-escaped for the attribute. The theme "暗 x" gives "?trial=%E6%9A%97%20x".
  const std::string to_switcher =
      stock ? std::string(switcher_url)
            : std::string(switcher_url) + "?trial=" + http::EscapeValue(theme);
  return std::string("<div id=\"vorel-preview-banner\" role=\"status\" style=\"") + kBannerStyle +
         "\"><strong>预览：" + HtmlEscape(label) +
         "（尚未切换）</strong> 此界面中的操作都是对设备的真实操作。<a href=\"" +
         HtmlEscape(to_switcher) + link + (stock ? "返回切换器" : "切换到此主题") +
         "</a><a href=\"" + kEndPreviewPath + link + "结束预览</a></div>\n";
}

std::string PreviewNotice(std::string_view message, std::string_view switcher_url) {
  return "<!doctype html>\n<html lang=\"zh-CN\"><head><meta charset=\"utf-8\">"
         "<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\">"
         "<title>主题预览</title></head>\n<body style=\"font:15px/1.6 system-ui,sans-serif;"
         "max-width:36em;margin:3em auto;padding:0 1em\"><h1 "
         "style=\"font-size:1.3em\">主题预览</h1>"
         "<p>" +
         HtmlEscape(message) + "</p><p><a href=\"" + HtmlEscape(switcher_url) +
         "\">返回主题切换器</a></p></body></html>\n";
}

}  // namespace vt::server
