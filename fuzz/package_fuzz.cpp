// libFuzzer target for the package intake: arbitrary bytes, written to a
// file, go through sniffFormat, measure, extract into a fresh staging
// directory and packageRoot, as an install would take them. Whatever the
// bytes, nothing may be written outside the staging directory, nothing but
// directories and regular files may appear in it, and the package file must
// stay as it was.
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "package/package.h"
#include "theme/disk_names.h"
#include "util/fs.h"
#include "util/path.h"

namespace {

using vt::package::maxEntries;
using vt::package::maxUnpackedBytes;

// Levels between the run's directory and the staging directory. An entry
// that climbed out of the staging directory by up to this many levels lands
// in one of them, where the check below sees it.
constexpr int kDepth = 8;

[[noreturn]] void fail(const std::string& what) {
  fprintf(stderr, "package_fuzz: %s\n", what.c_str());
  abort();
}

// The directory holding every run, made once per process.
const std::string& baseDir() {
  static const std::string base = [] {
    const char* tmp = getenv("TMPDIR");
    std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/vorel-fuzz-XXXXXX";
    if (mkdtemp(tmpl.data()) == nullptr) fail("mkdtemp");
    // Runs remove their own directories; this one goes at a normal exit (a
    // crash leaves everything for a look). The handler keeps its own copy of
    // the name, as the string may be gone by then.
    static char name[4096];
    snprintf(name, sizeof name, "%s", tmpl.c_str());
    atexit([] { rmdir(name); });
    return tmpl;
  }();
  return base;
}

// The directory must hold exactly the names given, in byte order.
void expectEntries(const std::string& dir, std::initializer_list<std::string_view> want) {
  auto entries = vt::fs::ReadDir(dir);
  if (!entries.ok()) fail(entries.error().message());
  std::string got, expected;
  for (const auto& e : *entries) got += e.name + " ";
  for (std::string_view w : want) expected += std::string(w) + " ";
  if (got != expected) fail(dir + " holds [" + got + "], expected [" + expected + "]");
}

void expectPlainTree(const std::string& dir) {
  auto entries = vt::fs::ReadDir(dir);
  if (!entries.ok()) fail(entries.error().message());
  for (const auto& e : *entries) {
    std::string p = dir + "/" + e.name;
    auto st = vt::fs::Lstat(p);
    if (!st.ok()) fail(st.error().message());
    if (S_ISDIR(st->st_mode)) {
      expectPlainTree(p);
    } else if (!S_ISREG(st->st_mode)) {
      fail(p + " is neither a directory nor a regular file");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto run = vt::fs::MkdirTemp(baseDir(), "run-", 0700);
  if (!run.ok()) fail(run.error().message());
  const std::string pkg = *run + "/pkg";
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  {
    auto f = vt::fs::File::Open(pkg, O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (!f.ok() || !f->Write(bytes.data(), bytes.size()).ok()) fail("write package");
  }
  std::string stage = *run;
  for (int i = 0; i < kDepth; ++i) stage += "/l" + std::to_string(i);
  stage += "/stage";
  if (!vt::fs::MkdirAll(stage, 0700).ok()) fail("mkdir staging");

  auto format = vt::package::sniffFormat(pkg);
  if (format.ok()) {
    auto size_of = vt::package::measure(pkg, *format);
    // The limits an install checks before unpacking.
    if (size_of.ok() && size_of->total <= maxUnpackedBytes && size_of->entries <= maxEntries) {
      vt::Error err = vt::package::extract(pkg, *format, stage);
      if (err.ok()) {
        auto root = vt::package::packageRoot(stage, vt::theme::kManifestFile);
        if (root.ok() && *root != stage && vt::path::Dir(*root) != stage) {
          fail("package root " + *root + " is not inside " + stage);
        }
      }
    }
  }

  // Nothing outside the staging directory, up to the base directory.
  expectEntries(baseDir(), {vt::path::Base(*run)});
  expectEntries(*run, {"l0", "pkg"});
  std::string level = *run;
  for (int i = 0; i < kDepth; ++i) {
    level += "/l" + std::to_string(i);
    expectEntries(level, {i + 1 < kDepth ? "l" + std::to_string(i + 1) : std::string("stage")});
  }
  expectPlainTree(stage);
  auto after = vt::fs::ReadFile(pkg);
  if (!after.ok() || *after != bytes) fail("the package file changed");

  if (!vt::fs::RemoveAll(*run).ok()) fail("remove run directory");
  return 0;
}
