// The crash table of trial switches (as recover_test.cpp for the other
// changes): a trial switch, a confirm, a revert and the end of an expired
// trial are killed at each of their file operations in turn, and the next
// command's recovery must leave the web root and the store exactly as before
// or as after, with nothing of the change left behind.
#include <gtest/gtest.h>

#include <optional>
#include <sstream>

#include "theme/apply_testutil.h"
#include "theme/disk_names.h"
#include "theme/snapshot_testutil.h"
#include "util/crash_testutil.h"
#include "util/fs.h"
#include "util/path.h"

namespace vt::theme {
namespace {

using testing::Router;
using testing::Snapshot;
using testing::Take;
using testing::With;
using vt::testing::CrashesAt;
using vt::testing::WriteFile;

constexpr int64_t kStart = 1'700'000'000;

struct CrashCase {
  std::function<void(Router&)> setup;
  std::function<void(Router&)> op;  // killed part-way; the disk is judged, not its result
  bool backup_may_stay = false;     // a first switch's backup outlives its undo
};

void Clock(Router& r, int64_t now) {
  r.engine().Now = [now] { return now; };
}

// The web root's live names (a listing without the engine's scratch names):
// what the router's web server serves.
std::string Served(const std::string& listing) {
  std::istringstream lines(listing);
  std::string out;
  for (std::string line; std::getline(lines, line);) {
    const size_t from = line.find(' ') + 1;
    const std::string rel = line.substr(from, line.find(' ', from) - from);
    if (!InWebScratch(rel)) out += line + "\n";
  }
  return out;
}

void SurvivesAKillAtEveryStep(const CrashCase& c) {
  Router ref;
  c.setup(ref);
  const Snapshot before = Take(ref);
  c.op(ref);
  const Snapshot after = Take(ref);
  ASSERT_NE(before, after);
  std::vector<Snapshot> allowed{before, after};
  if (c.backup_may_stay) {
    // The empty overlay record is written before the backup, and both are
    // kept when the first switch is undone.
    Snapshot with_record = before;
    with_record.store[".laid"] = "[]\n";
    Snapshot with_backup = With(with_record, after, {"official", kStockDigestFile});
    allowed.push_back(with_record);
    allowed.push_back(with_backup);
  }
  int64_t n = 1;
  for (;; ++n) {
    Router r;
    c.setup(r);
    if (!CrashesAt(n, [&] { c.op(r); })) break;
    // A web root between two UIs is one a change's record describes, so
    // the recovery finishes or undoes it whole.
    const std::string served = Served(r.WebRootListing());
    if (served != Served(before.web) && served != Served(after.web)) {
      EXPECT_TRUE(vt::testing::Exists(r.store(kIntentFile)))
          << "killed at operation " << n << " with no change recorded:\n"
          << served;
    }
    Error err = r.engine().Recover();
    ASSERT_TRUE(err.ok()) << n << ": " << err.message();
    const Snapshot got = Take(r);
    EXPECT_NE(std::find(allowed.begin(), allowed.end(), got), allowed.end())
        << "killed at operation " << n << ", then recovered:\n"
        << got;
    EXPECT_EQ(r.Leftovers(), std::vector<std::string>{}) << n;
    c.op(r);
    EXPECT_EQ(Take(r), after) << "killed at operation " << n << ", recovered, run again";
  }
  EXPECT_GT(n, 3) << "the crash seam should have counted the operation's steps";
}

// The fault table beside it: each file operation of the change fails in turn
// (as a read or write error would), then the next command's recovery runs.
// Whatever the change answered must be true of what is then live: a change
// that succeeded is whole; one that failed left the state before or,
// having passed its point of no return, the state after; a record that
// could not be read was not taken for no record.
struct FaultCase {
  std::function<void(Router&)> setup;
  std::function<Error(Router&)> op;
  bool backup_may_stay = false;
  // A revert may also end in the stock UI, reported as such, when the theme
  // of before fails its switch (a read of its files that fails): the state
  // the op leaves when that switch's entry check fails.
  bool may_fall_back = false;
  // A failure's message must not begin so (a claim the case rules out).
  std::string untrue = "";
};

void SurvivesAFaultAtEveryStep(const FaultCase& c) {
  Router ref;
  c.setup(ref);
  const Snapshot before = Take(ref);
  ASSERT_TRUE(c.op(ref).ok());
  const Snapshot after = Take(ref);
  std::optional<Snapshot> fallback;
  if (c.may_fall_back) {
    Router fell;
    c.setup(fell);
    fell.router().entry_error = "the theme of before fails";
    if (c.op(fell).ok()) fallback = Take(fell);
  }
  int64_t n = 1;
  for (;; ++n) {
    Router r;
    c.setup(r);
    vt::fs::FailNth(n);
    Error err = c.op(r);
    const bool fired = vt::fs::FaultFired();
    vt::fs::FailNth(0);
    if (!fired) break;
    if (!err.ok() && !c.untrue.empty()) {
      EXPECT_NE(err.message().rfind(c.untrue, 0), 0u) << n << ": " << err.message();
    }
    Error recovered = r.engine().Recover();
    ASSERT_TRUE(recovered.ok()) << n << ": " << recovered.message();
    const Snapshot got = Take(r);
    if (err.ok()) {
      // Ensure applies the chosen theme again after such a fall-back: the
      // same UI, with the overlay record of the restore in between.
      const bool reapplied = c.may_fall_back && With(got, after, {".laid"}) == after;
      EXPECT_TRUE(got == after || got == fallback || reapplied)
          << "fault at operation " << n << " reported success:\n"
          << got;
    } else if (got != before && got != after && got != fallback) {
      const bool backup_only =
          c.backup_may_stay && With(got, before, {"official", ".laid", kStockDigestFile}) == before;
      EXPECT_TRUE(backup_only) << "fault at operation " << n << " (" << err.message()
                               << "), then recovered:\n"
                               << got;
    }
    EXPECT_EQ(r.Leftovers(), std::vector<std::string>{}) << n;
  }
  EXPECT_GT(n, 3) << "the fault seam should have counted the operation's steps";
}

// dark and blue, blue with an overlay item the web root lacks (in a
// directory it lacks) and one that replaces a stock file.
void Themes(Router& r) {
  Clock(r, kStart);
  r.AddTheme("dark");
  r.AddTheme("blue", /*menu=*/true, R"(["json/menu.json","json/menu-i18n.json","x/blue.txt"])");
  WriteFile(r.store("blue/www/x/blue.txt"), "blue only");
  WriteFile(r.store("blue/www/json/menu-i18n.json"), "blue i18n");
}

void DarkOnTrialOfBlue(Router& r) {
  Themes(r);
  ASSERT_TRUE(r.engine().Apply("dark").ok());
  ASSERT_TRUE(r.engine().ApplyTrial("blue", 60).ok());
}

TEST(TrialRecoverTest, TrialSwitchFromATheme) {
  SurvivesAKillAtEveryStep({
      .setup =
          [](Router& r) {
            Themes(r);
            ASSERT_TRUE(r.engine().Apply("dark").ok());
          },
      .op =
          [](Router& r) {
            r.engine().ApplyTrial("blue", 60).IgnoreError("killed part-way: the disk is judged");
          },
  });
}

TEST(TrialRecoverTest, FirstTrialSwitchFromStock) {
  SurvivesAKillAtEveryStep({
      .setup = Themes,
      .op =
          [](Router& r) {
            r.engine().ApplyTrial("blue", 60).IgnoreError("killed part-way: the disk is judged");
          },
      .backup_may_stay = true,
  });
}

TEST(TrialRecoverTest, Confirm) {
  SurvivesAKillAtEveryStep({
      .setup = DarkOnTrialOfBlue,
      .op =
          [](Router& r) {
            r.engine().ConfirmTrial().IgnoreError("killed part-way: the disk is judged");
          },
  });
}

TEST(TrialRecoverTest, RevertToATheme) {
  SurvivesAKillAtEveryStep({
      .setup = DarkOnTrialOfBlue,
      .op =
          [](Router& r) {
            r.engine().RevertTrial().IgnoreError("killed part-way: the disk is judged");
          },
  });
}

TEST(TrialRecoverTest, RevertToStock) {
  SurvivesAKillAtEveryStep({
      .setup =
          [](Router& r) {
            Themes(r);
            ASSERT_TRUE(r.engine().ApplyTrial("blue", 60).ok());
          },
      .op =
          [](Router& r) {
            r.engine().RevertTrial().IgnoreError("killed part-way: the disk is judged");
          },
  });
}

TEST(TrialRecoverTest, EndOfAnExpiredTrial) {
  SurvivesAKillAtEveryStep({
      .setup = DarkOnTrialOfBlue,
      .op =
          [](Router& r) {
            Clock(r, kStart + 60);
            r.engine().ExpireTrial().IgnoreError("killed part-way: the disk is judged");
          },
  });
}

TEST(TrialFaultTest, TrialSwitchFromATheme) {
  SurvivesAFaultAtEveryStep({
      .setup =
          [](Router& r) {
            Themes(r);
            ASSERT_TRUE(r.engine().Apply("dark").ok());
          },
      .op = [](Router& r) { return r.engine().ApplyTrial("blue", 60).error(); },
  });
}

TEST(TrialFaultTest, FirstTrialSwitchFromStock) {
  SurvivesAFaultAtEveryStep({
      .setup = Themes,
      .op = [](Router& r) { return r.engine().ApplyTrial("blue", 60).error(); },
      .backup_may_stay = true,
  });
}

TEST(TrialFaultTest, Confirm) {
  SurvivesAFaultAtEveryStep({
      .setup = DarkOnTrialOfBlue,
      .op = [](Router& r) { return r.engine().ConfirmTrial().error(); },
      .untrue = "试用已到期",
  });
}

TEST(TrialFaultTest, RevertToATheme) {
  SurvivesAFaultAtEveryStep({
      .setup = DarkOnTrialOfBlue,
      .op = [](Router& r) { return r.engine().RevertTrial().error(); },
      .may_fall_back = true,
  });
}

TEST(TrialFaultTest, RevertToStock) {
  SurvivesAFaultAtEveryStep({
      .setup =
          [](Router& r) {
            Themes(r);
            ASSERT_TRUE(r.engine().ApplyTrial("blue", 60).ok());
          },
      .op = [](Router& r) { return r.engine().RevertTrial().error(); },
  });
}

TEST(TrialFaultTest, EndOfAnExpiredTrial) {
  SurvivesAFaultAtEveryStep({
      .setup = DarkOnTrialOfBlue,
      .op =
          [](Router& r) {
            Clock(r, kStart + 60);
            return r.engine().ExpireTrial().error();
          },
      .may_fall_back = true,
  });
}

TEST(TrialFaultTest, EnsureEndsAnExpiredTrial) {
  SurvivesAFaultAtEveryStep({
      .setup = DarkOnTrialOfBlue,
      .op =
          [](Router& r) {
            Clock(r, kStart + 60);
            return r.engine().Ensure().error();
          },
      .may_fall_back = true,
  });
}

}  // namespace
}  // namespace vt::theme
