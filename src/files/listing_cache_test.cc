/*
 * Checks the folder listing cache and the two time rules it rests on, OldEnough and FinelyStamped.
 * The rules are tried with made-up times, the cache with real files in temporary folders. The
 * cache tests change the disk, take the folder's stat and pass it to Match or MatchKnown;
 * NoteChange also needs the stat from before the change. Where a test must know that an answer
 * came without reading the folder, it first sets the folder's time far back and then asks through
 * MatchKnown.
 */
#include "files/listing_cache.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <ctime>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "files/posix_io.h"
#include "fixtures/temp_prefix.h"
#include "locale/code_page.h"

namespace kav {
namespace {

// Splits nanoseconds into seconds and the rest; `ns` must not be negative, or tv_nsec would be
// too.
timespec At(int64_t ns) { return {static_cast<time_t>(ns / 1'000'000'000), ns % 1'000'000'000}; }

struct AgeCase {
  const char* name;
  int64_t mtime_ns;
  int64_t read_start_ns;
  bool old_enough;
};

// A stamp with digits below the millisecond is old one nanosecond later. One of whole milliseconds
// must lie more than two seconds back: 100.005 s read at 102.005 s is still too young, and a
// nanosecond later it is old enough.
TEST(ListingCacheTest, ATimeIsOldEnoughOnceItsTickIsOver) {
  constexpr int64_t kSecond = 1'000'000'000;
  constexpr int64_t kFine = 100 * kSecond + 123'456'789;  // a stamp finer than milliseconds
  constexpr int64_t kCoarse = 100 * kSecond + 5'000'000;  // whole milliseconds
  const AgeCase cases[] = {
      {"fine, read after it", kFine, kFine + 1, true},
      {"fine, read in the same instant", kFine, kFine, false},
      {"fine, read before it", kFine, kFine - 1, false},
      {"coarse, read within two seconds", kCoarse, kCoarse + 2 * kSecond - 1, false},
      {"coarse, read two seconds on", kCoarse, kCoarse + 2 * kSecond, false},
      {"coarse, read after two seconds", kCoarse, kCoarse + 2 * kSecond + 1, true},
      {"whole seconds, read after two seconds", 100 * kSecond, 102 * kSecond + 1, true},
      {"whole seconds, read a second on", 100 * kSecond, 101 * kSecond, false},
  };
  for (const AgeCase& c : cases) {
    EXPECT_EQ(OldEnough(At(c.mtime_ns), At(c.read_start_ns)), c.old_enough) << c.name;
  }
}

TEST(ListingCacheTest, OnlyAStampJustAheadOfTheCoarseClockIsFine) {
  // These 4 ms stand if the clock's resolution cannot be told.
  timespec resolution{0, 4'000'000};
  ::clock_getres(CLOCK_REALTIME_COARSE, &resolution);
  // The limits follow the running kernel's tick: with 4 ms, a stamp 8,000,000 ns ahead still
  // counts as fine and one 8,000,001 ns ahead does not.
  const int64_t tick = resolution.tv_nsec + int64_t{resolution.tv_sec} * 1'000'000'000;
  const int64_t now = int64_t{1000} * 1'000'000'000;
  const std::pair<int64_t, bool> cases[] = {
      {-1, false}, {0, false}, {1, true}, {tick, true}, {2 * tick, true}, {2 * tick + 1, false},
  };
  for (const auto& [ahead, fine] : cases) {
    EXPECT_EQ(FinelyStamped(At(now + ahead), At(now)), fine) << "ahead by " << ahead << " ns";
  }
}

struct MatchCase {
  const char* name;
  const char* wanted;
  std::optional<std::string> found;
};

TEST(ListingCacheTest, MatchesNamesWithoutRegardToCase) {
  kav::testing::TempDir dir;
  // The first two names differ only in case, so the host folder must tell case apart. "Readme.TXT"
  // is the smaller, as 'R' (0x52) sorts before 'r' (0x72).
  for (const char* name : {"readme.txt", "Readme.TXT", "Setup.INI", "Ärger.txt", "plain"}) {
    std::ofstream(dir.path() + "/" + name) << "x";
  }
  const MatchCase cases[] = {
      {"exact", "plain", "plain"},
      {"other case", "PLAIN", "plain"},
      {"several match: the first in byte order", "README.TXT", "Readme.TXT"},
      {"several match, one exactly: still the first in byte order", "readme.txt", "Readme.TXT"},
      {"mixed case", "setup.ini", "Setup.INI"},
      {"beyond ASCII", "äRGER.TXT", "Ärger.txt"},
      {"none", "missing.txt", std::nullopt},
      {"the folder's own entries are no names", "..", std::nullopt},
  };
  ListingCache cache;
  struct stat st {};
  // One stat serves both rounds, since nothing changes the folder after it.
  ASSERT_EQ(::stat(dir.path().c_str(), &st), 0);
  // Twice: from a fresh read of the folder, and from the listing it left.
  for (int round = 0; round < 2; ++round) {
    for (const MatchCase& c : cases) {
      EXPECT_EQ(cache.Match(dir.path(), st, c.wanted), c.found) << c.name << ", round " << round;
    }
  }
}

TEST(ListingCacheTest, ChangesNotedAreSeenAtOnce) {
  kav::testing::TempDir dir;
  std::ofstream(dir.path() + "/Old.txt") << "x";
  ListingCache cache;
  auto folder_state = [&] {
    struct stat st {};
    // EXPECT, not ASSERT: a fatal check returns without a value, which a lambda that returns the
    // stat cannot do.
    EXPECT_EQ(::stat(dir.path().c_str(), &st), 0);
    return st;
  };
  // This first look makes the cache read the folder, so that the changes noted below have a
  // listing to update.
  EXPECT_EQ(cache.Match(dir.path(), folder_state(), "OLD.TXT"), "Old.txt");

  // Must be taken before the file is made: NoteChange is told the state the change started from.
  struct stat before = folder_state();
  std::ofstream(dir.path() + "/New.txt") << "x";
  const std::string added = "New.txt";
  cache.NoteChange(dir.path(), before, &added, nullptr);
  EXPECT_EQ(cache.Match(dir.path(), folder_state(), "new.txt"), "New.txt");

  before = folder_state();
  ASSERT_EQ(::unlink((dir.path() + "/Old.txt").c_str()), 0);
  const std::string removed = "Old.txt";
  cache.NoteChange(dir.path(), before, nullptr, &removed);
  EXPECT_EQ(cache.Match(dir.path(), folder_state(), "old.txt"), std::nullopt);
  EXPECT_EQ(cache.Match(dir.path(), folder_state(), "NEW.txt"), "New.txt");
}

TEST(ListingCacheTest, AChangeNotedWithTheStateAfterItIsKnownUntilTheFolderChangesAgain) {
  // The caller that holds the folder open tells its state after the change itself.
  struct AfterCase {
    const char* name;
    const char* theirs;  // a file another process adds after that state was taken, if any
    // Empty outside: the folder would have to be read first. Empty only inside would mean that the
    // listing is trusted and lacks the name.
    std::optional<std::optional<std::string>> known;
  };
  const AfterCase cases[] = {
      {"nothing else changes", nullptr, std::optional<std::string>("New.txt")},
      {"another process adds a file", "Theirs.txt", std::nullopt},
  };
  for (const AfterCase& c : cases) {
    kav::testing::TempDir dir;
    std::ofstream(dir.path() + "/Old.txt") << "x";
    // Folder times of old, another each time: the listing is trusted as it is read, and a
    // change behind the cache's back shows whatever the clock's grain.
    const auto age = [&](time_t stamp) {
      struct timespec times[2] = {{stamp, 0}, {stamp, 0}};
      ASSERT_EQ(::utimensat(AT_FDCWD, dir.path().c_str(), times, 0), 0);
    };
    age(1'000'000'000);
    ListingCache cache;
    struct stat before {};
    ASSERT_EQ(::stat(dir.path().c_str(), &before), 0);
    ASSERT_EQ(cache.Match(dir.path(), before, "old.txt"), "Old.txt") << c.name;
    std::ofstream(dir.path() + "/New.txt") << "x";
    struct stat after {};
    ASSERT_EQ(::stat(dir.path().c_str(), &after), 0);
    if (c.theirs != nullptr) {
      std::ofstream(dir.path() + "/" + c.theirs) << "x";
      // Gives the folder a time that differs from the one in `after`, so the listing must not
      // answer for the folder as it now stands.
      age(1'000'000'001);
    }
    const std::string added = "New.txt";
    cache.NoteChange(dir.path(), before, &added, nullptr, &after);
    struct stat now {};
    ASSERT_EQ(::stat(dir.path().c_str(), &now), 0);
    // Match would read the folder again and find the name in both cases; only MatchKnown shows
    // whether the listing was still trusted.
    EXPECT_EQ(cache.MatchKnown(dir.path(), now, "NEW.TXT"), c.known) << c.name;
  }
}

TEST(ListingCacheTest, AnswersForALargeFolderAsItsNamesStandThroughManyChanges) {
  // Thousands of names, some of them spelt twice in other cases, then many removed and added
  // through noted changes: every answer is the one a look at the folder's names gives.
  kav::testing::TempDir dir;
  // The stream is a temporary, closed at the end of the statement, so the file is complete before
  // the next stat.
  const auto put = [&](const std::string& name) { std::ofstream(dir.path() + "/" + name) << "x"; };
  const auto state = [&] {
    struct stat st {};
    EXPECT_EQ(::stat(dir.path().c_str(), &st), 0);
    return st;
  };
  constexpr int kNames = 3000;
  for (int i = 0; i < kNames; ++i) {
    put("F" + std::to_string(i) + ".txt");
    // F7.txt and f7.TXT, for one, fold alike, so removing one must leave the other to be found.
    if (i % 7 == 0) put("f" + std::to_string(i) + ".TXT");
  }
  struct timespec times[2] = {{1'000'000'000, 0}, {1'000'000'000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, dir.path().c_str(), times, 0), 0);
  ListingCache cache;
  ASSERT_EQ(cache.Match(dir.path(), state(), "f1.txt"), "F1.txt");
  // Makes the change on disk between two stats, then notes it with both; exactly one of `added`
  // and `removed` is set.
  const auto change = [&](const std::string& name, bool add) {
    const struct stat before = state();
    if (add) {
      put(name);
    } else {
      ASSERT_EQ(::unlink((dir.path() + "/" + name).c_str()), 0) << name;
    }
    const struct stat after = state();
    cache.NoteChange(dir.path(), before, add ? &name : nullptr, add ? nullptr : &name, &after);
  };
  for (int i = 0; i < kNames; i += 3) change("F" + std::to_string(i) + ".txt", false);
  for (int i = 0; i < kNames; i += 5) change("New" + std::to_string(i) + ".txt", true);
  // Puts back names removed above in another case. For 105, F105.txt is gone while f105.TXT and
  // f105.txt both stand, and the answer is f105.TXT, as 'T' sorts before 't'.
  for (int i = 0; i < kNames; i += 15) change("f" + std::to_string(i) + ".txt", true);
  // What a look at the folder itself answers: the smallest name that folds alike.
  std::vector<std::string> names;
  DirHandle listing(::opendir(dir.path().c_str()));
  ASSERT_TRUE(listing);
  while (dirent* entry = ::readdir(listing.get())) names.emplace_back(entry->d_name);
  const auto expected = [&](const std::string& wanted) {
    std::optional<std::string> best;
    for (const std::string& name : names) {
      if (FoldCase(name) == FoldCase(wanted) && (!best || name < *best)) best = name;
    }
    return best;
  };
  const struct stat now = state();
  // The last ten numbers were never used, so their names must be answered as missing, not as
  // unknown.
  for (int i = 0; i < kNames + 10; ++i) {
    for (const std::string& wanted :
         {"f" + std::to_string(i) + ".txt", "NEW" + std::to_string(i) + ".TXT"}) {
      // The expected value is always filled on the outside, so a listing that lost its trust on
      // the way fails here even for a name that does not exist.
      ASSERT_EQ(cache.MatchKnown(dir.path(), now, wanted),
                std::optional<std::optional<std::string>>(expected(wanted)))
          << wanted;
    }
  }
}

}  // namespace
}  // namespace kav
