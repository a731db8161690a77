/*
 * Works on path text alone, with Clean as the common base: Join and Dir clean what they return,
 * and Rel cleans both arguments before comparing them element by element. Base and Within take the
 * text as given.
 */
#include "util/path.h"

namespace vt::path {

std::string Clean(std::string_view p) {
  if (p.empty()) return ".";
  const bool rooted = p[0] == '/';
  const size_t n = p.size();
  std::string out;
  out.reserve(n);
  size_t r = 0;
  size_t dotdot = 0;  // out[:dotdot] cannot be backtracked over
  if (rooted) {
    out += '/';
    r = dotdot = 1;
  }
  while (r < n) {
    if (p[r] == '/') {
      ++r;
    } else if (p[r] == '.' && (r + 1 == n || p[r + 1] == '/')) {
      ++r;
    } else if (p[r] == '.' && p[r + 1] == '.' && (r + 2 == n || p[r + 2] == '/')) {
      // p[r + 1] was in range in the test, as the branch before takes a "." at the end.
      r += 2;
      if (out.size() > dotdot) {
        // Drops the last element with its separator: "a/b" becomes "a", and "a" becomes empty. For
        // "/a" the walk stops at dotdot, 1, and keeps the root.
        size_t w = out.size() - 1;
        while (w > dotdot && out[w] != '/') --w;
        out.resize(w);
      } else if (!rooted) {
        if (!out.empty()) out += '/';
        out += "..";
        // Protects this ".." from the next one, so "../.." stays whole. A rooted path reaches
        // neither branch, so "/.." is "/".
        dotdot = out.size();
      }
    } else {
      if ((rooted && out.size() != 1) || (!rooted && !out.empty())) out += '/';
      for (; r < n && p[r] != '/'; ++r) out += p[r];
    }
  }
  if (out.empty()) return ".";
  return out;
}

std::string Join(std::initializer_list<std::string_view> elems) {
  std::string joined;
  bool any = false;
  for (std::string_view e : elems) {
    // An empty first element would otherwise turn "a" into "/a".
    if (e.empty()) continue;
    if (any) joined += '/';
    joined.append(e);
    any = true;
  }
  return any ? Clean(joined) : std::string();
}

std::string Base(std::string_view p) {
  if (p.empty()) return ".";
  while (!p.empty() && p.back() == '/') p.remove_suffix(1);
  if (p.empty()) return "/";
  size_t slash = p.rfind('/');
  if (slash != std::string_view::npos) p.remove_prefix(slash + 1);
  return std::string(p);
}

std::string Dir(std::string_view p) {
  size_t slash = p.rfind('/');
  // The slash is kept so that "/c" gives "/" and not "."; elsewhere Clean drops it.
  return Clean(slash == std::string_view::npos ? std::string_view() : p.substr(0, slash + 1));
}

Result<std::string> Rel(std::string_view basepath, std::string_view targpath) {
  std::string base = Clean(basepath);
  std::string targ = Clean(targpath);
  if (targ == base) return std::string(".");
  // An empty base has no element to climb out of, so a relative target comes back whole.
  if (base == ".") base.clear();
  const bool base_rooted = !base.empty() && base[0] == '/';
  const bool targ_rooted = !targ.empty() && targ[0] == '/';
  if (base_rooted != targ_rooted) {
    return Error::New("Rel: can't make " + std::string(targpath) + " relative to " +
                      std::string(basepath));
  }
  const size_t bl = base.size();
  const size_t tl = targ.size();
  // b0 and t0 start the first elements not yet matched, bi and ti end them. For "/s/x" and
  // "/s/y/z" the loop stops at "x" against "y" with b0 and t0 at 3, giving "../y/z". It must stop,
  // as equal paths have returned already.
  size_t b0 = 0, bi = 0, t0 = 0, ti = 0;
  for (;;) {
    while (bi < bl && base[bi] != '/') ++bi;
    while (ti < tl && targ[ti] != '/') ++ti;
    if (std::string_view(targ).substr(t0, ti - t0) != std::string_view(base).substr(b0, bi - b0)) {
      break;
    }
    if (bi < bl) ++bi;
    if (ti < tl) ++ti;
    b0 = bi;
    t0 = ti;
  }
  // Undoing a ".." would need the name of the directory it left, which the text does not hold.
  if (std::string_view(base).substr(b0, bi - b0) == "..") {
    return Error::New("Rel: can't make " + std::string(targpath) + " relative to " +
                      std::string(basepath));
  }
  if (b0 != bl) {
    std::string out = "..";
    // One ".." stands for the first element left in base, and each further slash adds another.
    for (size_t i = b0; i < bl; ++i) {
      if (base[i] == '/') out += "/..";
    }
    if (tl != t0) out += "/" + targ.substr(t0);
    return out;
  }
  return targ.substr(t0);
}

bool Within(std::string_view inner, std::string_view outer) {
  return inner == outer ||
         (inner.size() > outer.size() && inner.starts_with(outer) && inner[outer.size()] == '/');
}

}  // namespace vt::path
