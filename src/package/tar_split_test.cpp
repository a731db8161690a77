// A tar.gz unpacked in two halves at once (tar_split.h) leaves what
// unpacking it in order leaves, which extract does when measure made no plan.
#include "package/tar_split.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "package/archive_testutil.h"
#include "package/entry.h"
#include "package/package.h"
#include "util/fs.h"
#include "util/tempdir_testutil.h"
#include "util/text.h"

namespace vt::package {
namespace {

using testing::Gzip;
using testing::MakeDirs;
using testing::MakeTar;
using testing::ReadFileOr;
using testing::TarItem;
using testing::TempDir;
using testing::TreeListing;
using testing::WriteFile;

TarHeader header(std::string name, char typeflag, int64_t size = 0) {
  TarHeader h;
  h.name = std::move(name);
  h.typeflag = typeflag;
  h.size = size;
  return h;
}
TarHeader file(std::string name, int64_t size = 1) { return header(std::move(name), '0', size); }
TarHeader dir(std::string name) { return header(std::move(name), '5'); }

// The planner sees the first half's headers before the restart point is
// known, the second's after it.
TEST(TarSplitPlannerTest, SplitsOnlyWhenNoFileOfOneHalfIsNamedInTheOther) {
  const struct {
    const char* what;
    std::vector<TarHeader> first, second;
    bool split;
  } cases[] = {
      {"different files in shared directories",
       {dir("t/"), dir("t/www/"), file("t/www/a.css"), file("t/theme.json")},
       {dir("t/www/"), file("t/www/b.css"), dir("t/www/img/"), file("./t/www/img/c.png")},
       true},
      {"the same file", {file("t/a.css")}, {file("t/a.css")}, false},
      {"the same file, spelled otherwise", {file("./t/x/../a.css")}, {file("t//a.css")}, false},
      {"a file, then a directory of that name", {file("t/a")}, {dir("t/a/")}, false},
      {"a file, then a file below it", {file("t/a")}, {file("t/a/b")}, false},
      {"a directory, then a file of that name", {dir("t/a/")}, {file("t/a")}, false},
      {"a parent directory, then a file of that name", {file("t/a/b")}, {file("t/a")}, false},
      {"old-style directories are directories",
       {header("t/a/", '\0')},
       {dir("t/a/"), file("t/a/b")},
       true},
      {"names extract refuses or skips write nothing",
       {file("../a"), dir("./")},
       {file("../a"), dir("./"), file("a")},
       true},
  };
  for (const auto& c : cases) {
    TarSplitPlanner planner;
    int64_t at = 0;
    for (const TarHeader& h : c.first) planner.Add(h, at += 512, -1);
    const int64_t restart = at + 600;
    planner.Add(header("", 'g'), at += 512, restart);  // before the point
    planner.Add(header("", 'g'), at += 512, restart);  // the second half's start
    const int64_t second_at = at;
    for (const TarHeader& h : c.second) planner.Add(h, at += 512, restart);
    EXPECT_EQ(planner.At().has_value(), c.split) << c.what;
    if (c.split) {
      EXPECT_EQ(*planner.At(), second_at) << c.what;
    }
  }

  // What the first half writes: its files' declared sizes.
  TarSplitPlanner planner;
  planner.Add(file("a", 700), 0, -1);
  planner.Add(dir("d/"), 1536, -1);
  planner.Add(file("./", 5), 2048, -1);  // the root: skipped
  planner.Add(file("d/b", 50), 2560, -1);
  planner.Add(file("d/c", 9), 4096, 3000);
  ASSERT_TRUE(planner.At().has_value());
  EXPECT_EQ(*planner.At(), 4096);
  EXPECT_EQ(planner.WrittenBefore(), 750);

  TarSplitPlanner past_the_last;
  past_the_last.Add(file("a", 700), 0, 100);
  EXPECT_FALSE(past_the_last.At().has_value());
}

// Text that deflates to about a third, in many blocks.
std::string prose(size_t n, uint32_t seed) {
  static const char* const words[] = {"theme ", "router ", "static ", "index ",  "style ",
                                      "color ", "shadow ", "border ", "margin ", "\n"};
  std::string out;
  out.reserve(n + 8);
  while (out.size() < n) {
    seed = seed * 1103515245u + 12345u;
    out += words[(seed >> 16) % 10];
    if ((seed >> 8) % 7 == 0) out += static_cast<char>('a' + (seed >> 24) % 26);
  }
  out.resize(n);
  return out;
}

class TarSplitTest : public ::testing::Test {
 protected:
  TempDir tmp_;
  std::string pkg_ = tmp_ / "pkg.vtheme";
  std::string stage_ = tmp_ / "stage";

  struct Outcome {
    std::string error, tree;
  };
  // Unpacks with measure's split when given, else in one piece.
  Outcome unpack(const PackageSize& measured = {}) {
    EXPECT_TRUE(fs::RemoveAll(stage_).ok());
    MakeDirs(stage_);
    Outcome o{extract(pkg_, PackageFormat::TarGz(), stage_, measured).message(),
              TreeListing(stage_)};
    return o;
  }
};

// A theme of 4.5 MiB: directories in both halves, long names through pax
// and GNU records all around the middle, entries of 100-200 KiB, so that
// one straddles the restart point; `change` alters it for a case.
std::vector<TarItem> theme(const std::function<void(std::vector<TarItem>&)>& change = {}) {
  std::vector<TarItem> items;
  items.push_back({.name = "t/", .typeflag = '5'});
  items.push_back({.name = "t/www/", .typeflag = '5'});
  for (int i = 0; i < 30; ++i) {
    const std::string name = Sprintf("t/www/%s/%02d-", i % 3 == 0 ? "img" : "css", i) +
                             std::string(110, static_cast<char>('a' + i % 26));
    TarItem item{.name = name, .data = prose(100000 + 3331 * i, i)};
    if (i % 2 == 0) {
      item.name = "ignored";
      item.pax = {{"path", name}};
    } else {
      item.gnu_long_name = true;
    }
    items.push_back(item);
    if (i == 20) items.push_back({.name = "t/www/", .typeflag = '5'});
  }
  items.push_back({.name = "t/theme.json", .data = "{}"});
  if (change) change(items);
  return items;
}

TEST_F(TarSplitTest, UnpacksAsInOrder) {
  const std::string first_file = "t/www/css/01-" + std::string(110, 'b');
  const struct {
    const char* what;
    std::vector<TarItem> items;
    int members;
    bool split;
    std::string error;
    bool first_half_fails = false;
  } cases[] = {
      {"one member", theme(), 1, true, ""},
      {"three members, cut inside entries", theme(), 3, true, ""},
      {"the same name in both halves: the later wins", theme([&](auto& items) {
         items[25].pax = {{"path", first_file}};
       }),
       1, false, ""},
      {"a file in the first half where the second needs a directory", theme([&](auto& items) {
         items[28].pax = {{"path", first_file + "/x"}};
       }),
       1, false, "mkdir " + stage_ + "/" + first_file + ": not a directory"},
      {"a bad name late in the archive", theme([](auto& items) {
         items[28].pax = {{"path", "../../evil"}};
       }),
       1, true, "主题包内含越界路径，已拒绝: \"../../evil\""},
      {"bad names in both halves: the first half's is reported", theme([](auto& items) {
         items[5].pax = {{"path", "t\\early"}};
         items[28].pax = {{"path", "../../evil"}};
       }),
       1, true, "主题包内含非法路径（反斜杠）: \"t\\\\early\"", true},
      {"under 4 MiB: in one piece", theme([](auto& items) { items.resize(20); }), 1, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string tar = MakeTar(c.items);
    WriteFile(pkg_, Gzip(tar, c.members));
    auto m = measure(pkg_, PackageFormat::TarGz());
    ASSERT_TRUE(m.ok()) << m.error().message();
    const TarSplitPlan* p = m->split.get();
    ASSERT_EQ(p != nullptr, c.split);
    if (p) {
      // The point lies inside the entry before the second half, whose
      // first header is a long-name record.
      EXPECT_LT(p->point.out, p->at);
      EXPECT_LT(p->at - p->point.out, 200000 + 1536);
      EXPECT_TRUE(tar[p->at + 156] == 'x' || tar[p->at + 156] == 'L') << tar[p->at + 156];
    }
    Outcome halves = unpack(*m);
    Outcome in_order = unpack();
    EXPECT_EQ(halves.error, c.error);
    EXPECT_EQ(halves.error, in_order.error);
    // When the first half fails, what the second wrote meanwhile stays for
    // the caller to remove with the staging directory.
    if (!c.first_half_fails) {
      EXPECT_TRUE(halves.tree == in_order.tree);
    }
  }
  // The first case once more, file by file.
  WriteFile(pkg_, Gzip(MakeTar(theme()), 1));
  auto m = measure(pkg_, PackageFormat::TarGz());
  ASSERT_TRUE(m.ok() && m->split);
  ASSERT_EQ(unpack(*m).error, "");
  for (const TarItem& item : theme()) {
    const std::string name = item.pax.empty() ? item.name : item.pax[0].second;
    if (item.typeflag == '0') {
      EXPECT_TRUE(ReadFileOr(stage_ + "/" + name) == item.data) << name;
    }
  }
}

}  // namespace
}  // namespace vt::package
