/*
 * Runs dirSize, treeDigest and digestUi on real trees built in a temporary directory. The digest
 * tests work by difference: a local make lays the same tree under a new root, one change is
 * applied, and the result is compared with the digest of an untouched base, so no digest value is
 * written down here. Tables pair a change with the expected outcome, which makes a new rule about
 * what counts a new row.
 */
#include "theme/tree_walk.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "util/tempdir_testutil.h"

namespace vt::theme {
namespace {

using testing::MakeDirs;
using testing::MakeLink;
using testing::TempDir;
using testing::WriteFile;

// GoogleTest builds a new fixture object for each test, so two tests can both name a tree "base"
// without meeting.
class TreeWalkTest : public ::testing::Test {
 protected:
  TempDir tmp_;
};

TEST_F(TreeWalkTest, DirSize) {
  EXPECT_EQ(dirSize(tmp_ / "missing"), 0);
  MakeDirs(tmp_ / "empty");
  EXPECT_EQ(dirSize(tmp_ / "empty"), 0);
  WriteFile(tmp_ / "t/a", std::string(1000, 'a'));
  WriteFile(tmp_ / "t/sub/b", std::string(24, 'b'));
  MakeLink(tmp_ / "t/a", tmp_ / "t/link");
  MakeLink(tmp_ / "t/sub", tmp_ / "t/dirlink");
  // A fifo has a size of its own to report but is no regular file, so it must add nothing; the
  // walk only stats files, so it cannot block on opening one.
  ASSERT_EQ(::mkfifo((tmp_ / "t/fifo").c_str(), 0644), 0);
  int fd = ::open((tmp_ / "t/sparse").c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_EQ(::ftruncate(fd, 1 << 30), 0);  // apparent size counts, not blocks
  ::close(fd);
  // The sum is 1073742848: the two links and the fifo add nothing, and sub/b counts once although
  // dirlink leads to it too.
  EXPECT_EQ(dirSize(tmp_ / "t"), 1000 + 24 + (1 << 30));
  // The path itself is looked at with lstat, so a link given as the top counts 0 even though its
  // target holds 1000 bytes.
  EXPECT_EQ(dirSize(tmp_ / "t/link"), 0);
  EXPECT_EQ(dirSize(tmp_ / "t/a"), 1000);
}

// More entries than one read of the directory returns, at several levels.
TEST_F(TreeWalkTest, DirSizeOfLargeDirectories) {
  // The long names fill the buffer: a directory record takes about 224 bytes here, so 1500 of them
  // need some 336000 bytes against the 65536 of one read, at least six reads.
  const std::string long_name(200, 'n');
  int64_t want = 0;
  for (int i = 0; i < 1500; ++i) {
    // Sizes run from 0 to 6, so a lost or repeated batch of entries shifts the sum, which is 4495
    // for these files.
    WriteFile(tmp_ / ("big/" + long_name + std::to_string(i)), std::string(i % 7, 'x'));
    want += i % 7;
  }
  // The 40 subdirectories share the directory with the long names, and the walk reuses one buffer
  // for them, so their names must outlive its contents. They add 200 bytes.
  for (int i = 0; i < 40; ++i) {
    WriteFile(tmp_ / ("big/sub" + std::to_string(i) + "/deeper/f"), "12345");
    want += 5;
  }
  EXPECT_EQ(dirSize(tmp_ / "big"), want);
}

// Every change to what a tree holds changes its digest; times, the top
// directory's mode and where the tree lies do not.
TEST_F(TreeWalkTest, DigestFollowsContentOnly) {
  // The empty directory and the link are there because neither has file bytes: only their names,
  // kinds, modes and the link's text can reach the digest.
  auto make = [&](const std::string& root) {
    WriteFile(root + "/theme.json", R"({"name":"t"})");
    WriteFile(root + "/www/index.html", "<p>t</p>");
    WriteFile(root + "/www/static/ab/c", "same");
    MakeDirs(root + "/www/static/empty");
    MakeLink("index.html", root + "/www/home");
  };
  make(tmp_ / "base");
  const std::string base = treeDigest(tmp_ / "base");
  // SHA-1 gives five 32-bit words, each printed as eight hex digits.
  EXPECT_EQ(base.size(), 40u);

  struct Case {
    const char* what;
    std::function<void(const std::string&)> change;
    bool changes;
  };
  const std::vector<Case> cases = {
      {"content", [](auto& r) { WriteFile(r + "/www/index.html", "<p>u</p>"); }, true},
      {"content, same length", [](auto& r) { WriteFile(r + "/www/static/ab/c", "sane"); }, true},
      {"file added", [](auto& r) { WriteFile(r + "/www/static/new.css", ""); }, true},
      {"empty dir added", [](auto& r) { MakeDirs(r + "/www/json"); }, true},
      {"file removed", [](auto& r) { ::unlink((r + "/www/static/ab/c").c_str()); }, true},
      {"name split differently",
       [](auto& r) {
         ::unlink((r + "/www/static/ab/c").c_str());
         ::rmdir((r + "/www/static/ab").c_str());
         // The letters and the bytes stay those of ab/c and only the slash moves, so the digest
         // must tell the names apart, not just their joined text.
         WriteFile(r + "/www/static/a/bc", "same");
       },
       true},
      {"mode", [](auto& r) { ::chmod((r + "/www/index.html").c_str(), 0600); }, true},
      {"link target",
       [](auto& r) {
         ::unlink((r + "/www/home").c_str());
         // Only the link's text changes, from index.html to static; the digest reads that text and
         // does not walk into the directory it now names.
         MakeLink("static", r + "/www/home");
       },
       true},
      {"times", [](auto& r) { ::utimensat(AT_FDCWD, (r + "/theme.json").c_str(), nullptr, 0); },
       false},
      {"top directory mode", [](auto& r) { ::chmod(r.c_str(), 0700); }, false},
      {"nothing", [](auto&) {}, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    // A fresh root for each case keeps changes from adding up; the rows that expect no change also
    // show that the root's path is not digested.
    const std::string root = tmp_ / ("copy" + std::to_string(n++));
    make(root);
    c.change(root);
    EXPECT_EQ(treeDigest(root) != base, c.changes) << c.what;
  }
  EXPECT_EQ(treeDigest(tmp_ / "missing"), "");
  // A regular file is refused like a missing path, since the top is opened as a directory.
  EXPECT_EQ(treeDigest(tmp_ / "base/theme.json"), "");
}

// A UI's digest: the entry page and the static tree each on their own, the
// firmware's appmarket left out; no UI without a regular entry page and a
// static directory, neither reached through a link.
TEST_F(TreeWalkTest, UiDigestPartsAndWhatIsNoUi) {
  // json/menu.json lies outside both digested parts, so the overlay row can show that changing it
  // moves neither.
  auto make = [&](const std::string& root) {
    WriteFile(root + "/index.html", "<p>stock</p>");
    WriteFile(root + "/static/app.js", "app");
    WriteFile(root + "/static/appmarket/m.js", "market");
    WriteFile(root + "/json/menu.json", "menu");
  };
  make(tmp_ / "base");
  const std::optional<UiDigest> base = digestUi(tmp_ / "base");
  ASSERT_TRUE(base.has_value());
  EXPECT_NE(base->entry, base->statics);

  struct Case {
    const char* what;
    std::function<void(const std::string&)> change;
    // Both flags are checked for each row, so a change that leaks into the other half fails as
    // well.
    bool entry_changes, statics_change;
  };
  const std::vector<Case> cases = {
      {"entry page", [](auto& r) { WriteFile(r + "/index.html", "<p>new</p>"); }, true, false},
      {"static file", [](auto& r) { WriteFile(r + "/static/app.js", "app 2"); }, false, true},
      {"appmarket", [](auto& r) { WriteFile(r + "/static/appmarket/m.js", "2"); }, false, false},
      {"an overlay item", [](auto& r) { WriteFile(r + "/json/menu.json", "2"); }, false, false},
  };
  // The counter runs on into the second table, so the roots are ui0 to ui3 here and ui4 to ui8
  // there.
  int n = 0;
  for (const Case& c : cases) {
    const std::string root = tmp_ / ("ui" + std::to_string(n++));
    make(root);
    c.change(root);
    const std::optional<UiDigest> got = digestUi(root);
    ASSERT_TRUE(got.has_value()) << c.what;
    EXPECT_EQ(got->entry != base->entry, c.entry_changes) << c.what;
    EXPECT_EQ(got->statics != base->statics, c.statics_change) << c.what;
  }

  const std::vector<std::pair<const char*, std::function<void(const std::string&)>>> no_ui = {
      {"no entry page", [](auto& r) { ::unlink((r + "/index.html").c_str()); }},
      {"entry page a link",
       [](auto& r) {
         ::unlink((r + "/index.html").c_str());
         // The target is a regular file in the same tree, so the refusal can only come from not
         // following links.
         MakeLink("json/menu.json", r + "/index.html");
       }},
      {"entry page a directory",
       [](auto& r) {
         ::unlink((r + "/index.html").c_str());
         // A directory opens for reading without error; the check of its kind after fstat is what
         // refuses it.
         MakeDirs(r + "/index.html");
       }},
      {"no static tree",
       [](auto& r) { ASSERT_EQ(::rename((r + "/static").c_str(), (r + "/s").c_str()), 0); }},
      {"static tree a link",
       [](auto& r) {
         ASSERT_EQ(::rename((r + "/static").c_str(), (r + "/s").c_str()), 0);
         // The link resolves to the complete static tree under its new name, so only the link
         // itself is at fault.
         MakeLink("s", r + "/static");
       }},
  };
  for (const auto& [what, change] : no_ui) {
    const std::string root = tmp_ / ("ui" + std::to_string(n++));
    make(root);
    change(root);
    EXPECT_FALSE(digestUi(root).has_value()) << what;
  }
  EXPECT_FALSE(digestUi(tmp_ / "missing").has_value());
}

}  // namespace
}  // namespace vt::theme
