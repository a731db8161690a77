// The texts the preview listener adds of its own: the banner put into a
// previewed index.html, and the small page for a request that previews no
// theme. Both are built as text from fixed markup and escaped values; no
// theme data ever becomes markup. Pure functions; any thread.
#pragma once

#include <string>
#include <string_view>

namespace vt::server {

// The banner: "预览：<label>（尚未切换）", that actions are real, a link
// "切换到此主题" to the switcher with "?trial=<theme>" (the switcher asks,
// then starts a trial switch of the theme; for the stock backup, "official",
// the link is "返回切换器" without the query), and one that ends the preview.
std::string PreviewBanner(std::string_view label, std::string_view switcher_url,
                          std::string_view theme);

// A whole HTML page showing `message` with a link back to the switcher.
std::string PreviewNotice(std::string_view message, std::string_view switcher_url);

// The path that ends the preview (its cookie goes) and leads to the switcher.
inline constexpr char kEndPreviewPath[] = "/?theme=";

inline constexpr char kNoPreviewMessage[] =
    "尚未选择要预览的主题。请在主题切换器中点击主题旁的「预览」。";

}  // namespace vt::server
