/*
 * Checks the temporary names, the replacement of whole files and the whole reads, the latter two
 * against real files in a TempDir. The naming tests run tables of strings through the parser and
 * the matcher, and also feed freshly made names back into both. The replacement tests write
 * through ReplaceFile or ReplaceFileIn, then inspect the folder with Entries, Get and ModeOf,
 * which read the disk by separate plain calls. Comparing the full listing proves two things at
 * once: the target is there, and no temporary stayed beside it.
 */
#include "files/posix_io.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "fixtures/temp_prefix.h"
#include "runtime/error.h"

namespace kav {
namespace {

// Sorted because readdir promises no order, so that a listing can be compared with a fixed vector.
std::vector<std::string> Entries(const std::string& folder) {
  std::vector<std::string> names;
  DirHandle dir(::opendir(folder.c_str()));
  while (dirent* e = ::readdir(dir.get())) {
    std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// A missing file gives the same empty string as an empty one, so absence has to be checked through
// Entries.
std::string Get(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The mask keeps the set-id and sticky bits along with the permissions, so that 02755 does not
// pass for 0755.
mode_t ModeOf(const std::string& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_mode & 07777;
}

struct OwnerCase {
  std::string name;
  std::optional<pid_t> owner;
};

TEST(PosixIoTest, TemporaryNamesTellTheirWriter) {
  // The parser searches for its dots from the right, so dots in the target's name do no harm: in
  // "a.b.c.2147483.abcdef01" only the last two parts count. Upper-case hex digits are accepted
  // although TemporaryNameFor writes lower case. Nine digits are the most a pid may have, which
  // keeps the value within 32 bits.
  const OwnerCase cases[] = {
      {"~kav-Form1.frm.4242.0badf00d.tmp", 4242},
      {"~kav-a.b.c.2147483.abcdef01.tmp", 2147483},
      {"~kav-.1.ABCDEF01.tmp", 1},
      {"~kav-x.frm.999999999.0badf00d.tmp", 999999999},
      {"~kav-x.frm.1234567890.0badf00d.tmp", std::nullopt},  // more digits than a pid has
      {"~kav-x.frm.tmp", std::nullopt},
      {"~kav-x.frm.12.xyz.tmp", std::nullopt},
      {"~kav-x.frm.12.0badf00.tmp", std::nullopt},  // seven hex digits
      {"~kav-x.frm..0badf00d.tmp", std::nullopt},
      {"~kav-x.frm.1a.0badf00d.tmp", std::nullopt},
      {"~kav-12.0badf00d.tmp", std::nullopt},  // no name before the pid
      {"kav-x.12.0badf00d.tmp", std::nullopt},
      {"~kav-x.12.0badf00d.tm", std::nullopt},
      {"notes.tmp", std::nullopt},
      {"", std::nullopt},
  };
  for (const OwnerCase& c : cases) EXPECT_EQ(TemporaryOwner(c.name), c.owner) << c.name;
}

TEST(PosixIoTest, TemporaryNamesNameTheirTargetCutToOneComponent) {
  const std::string long_ascii(300, 'a');
  // 'é' is two bytes: byte 200 falls inside one, so the cut goes before it.
  const std::string long_utf8 = std::string(199, 'a') + "\xc3\xa9" + std::string(50, 'b');
  const std::string names[] = {"Form1.frm", "system.reg", "", long_ascii, long_utf8};
  // The greedy first group takes all dots but the last ones, so it yields the whole kept name even
  // where that contains dots itself.
  const std::regex form("~kav-(.*)\\.([0-9]+)\\.([0-9a-f]{8})\\.tmp");
  for (const std::string& target : names) {
    const std::string temp = TemporaryNameFor(target);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(temp, m, form)) << temp;
    EXPECT_LE(temp.size(), 255u) << target;
    const std::string kept = m[1];
    EXPECT_EQ(target.substr(0, kept.size()), kept) << target;
    EXPECT_EQ(kept.size(),
              target.size() > 200 ? (target == long_utf8 ? 199u : 200u) : target.size())
        << target;
    EXPECT_EQ(TemporaryOwner(temp), ::getpid()) << temp;
    EXPECT_TRUE(IsTemporaryFor(temp, target)) << temp;
  }
  // Process and target are the same here, so only the random word can tell the two names apart.
  EXPECT_NE(TemporaryNameFor("a"), TemporaryNameFor("a"));
}

struct ForCase {
  const char* name;
  const char* target;
  bool is_for;
};

TEST(PosixIoTest, TemporariesBelongToTheirTargetAlone) {
  // After the kept name exactly three dots must remain. For target "system" the rest is
  // ".reg.12.0badf00d.tmp" with four, so the temporary of "system.reg" is not taken for one of
  // "system".
  const ForCase cases[] = {
      {"~kav-system.reg.12.0badf00d.tmp", "system.reg", true},
      {"~kav-system.reg.12.0badf00d.tmp", "system", false},
      {"~kav-system.reg.bak.12.0badf00d.tmp", "system.reg", false},
      {"~kav-system.reg.12.0badf00d.tmp", "system.reg.bak", false},
      {"~kav-user.reg.12.0badf00d.tmp", "system.reg", false},
      {"~kav-System.reg.12.0badf00d.tmp", "system.reg", false},
      {"~kav-system.reg.12.xyz.tmp", "system.reg", false},
      {"system.reg.writing-Ab12Cd", "system.reg", false},
  };
  for (const ForCase& c : cases) {
    EXPECT_EQ(IsTemporaryFor(c.name, c.target), c.is_for) << c.name << " for " << c.target;
  }
}

// Each case: whether the file exists before, the mode asked for, whether the write is durable,
// and whether filling it fails half-way.
struct ReplaceCase {
  const char* name;
  bool exists;
  // Without a value the resulting mode is not checked.
  std::optional<mode_t> mode;
  bool durable;
  bool fails;
};

TEST(PosixIoTest, ReplacesAFileWholeOrNotAtAll) {
  const ReplaceCase cases[] = {
      {"new", false, std::nullopt, false, false},
      {"new with a mode", false, 0640, false, false},
      {"new, durable", false, 0644, true, false},
      {"existing", true, 0600, false, false},
      {"existing, durable", true, 0600, true, false},
      {"new, failing", false, std::nullopt, false, true},
      {"existing, failing", true, 0600, true, true},
      // Modes that the umask would cut, that lack the owner's write access, or have more bits.
      {"new, writable by all", false, 0666, false, false},
      {"new, executable by all", false, 0777, false, false},
      {"new, read-only", false, 0444, false, false},
      {"new, set-group-id", false, 02755, false, false},
      {"existing, writable by all", true, 0666, false, false},
  };
  // The usual umask, whatever the test runs under, so that it takes bits off the modes above.
  const mode_t umask_before = ::umask(022);
  // Each case by the folder's path, and relative to the folder held open (by a path-only
  // descriptor, as the Linux file system holds the folder it copies into).
  for (const bool held : {false, true}) {
    for (const ReplaceCase& c : cases) {
      SCOPED_TRACE(held ? "relative to the open folder" : "by the folder's path");
      kav::testing::TempDir dir;
      const std::string path = dir.path() + "/file.txt";
      if (c.exists) std::ofstream(path) << "old content";
      Replacement how;
      // Chooses the route: a new file is tried as an unnamed file that gets linked in, an existing
      // one is replaced by a rename.
      how.is_new = !c.exists;
      how.mode = c.mode;
      how.durable = c.durable;
      std::string message;
      const auto fill = [&](int fd, const std::string&) {
        // The content goes out in two parts with the failure between them, so a failing case has
        // already written "new " when it raises.
        WriteAll(fd, "new ", "file.txt");
        if (c.fails) Raise(err::kDiskFull, "Disk full: file.txt");
        WriteAll(fd, "content", "file.txt");
      };
      Descriptor folder(::open(dir.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
      ASSERT_GE(folder.get(), 0);
      try {
        if (held) {
          ReplaceFileIn(folder.get(), ".", "file.txt", how, fill, "file.txt");
        } else {
          ReplaceFile(dir.path(), "file.txt", how, fill, "file.txt");
        }
      } catch (const RuntimeError& e) {
        message = e.description();
      }
      // Only a new file whose filling failed leaves the folder empty; in the other cases the
      // target alone remains.
      EXPECT_EQ(Entries(dir.path()), (c.exists || !c.fails ? std::vector<std::string>{"file.txt"}
                                                           : std::vector<std::string>{}))
          << c.name;
      if (c.fails) {
        EXPECT_EQ(message, "Disk full: file.txt") << c.name;
        if (c.exists) {
          EXPECT_EQ(Get(path), "old content") << c.name;
        }
        continue;
      }
      EXPECT_EQ(message, "") << c.name;
      EXPECT_EQ(Get(path), "new content") << c.name;
      // Under umask 022 a file created with 0666 starts as 0644 and needs the later fchmod, while
      // 0640 loses nothing. 0444 and 02755 are not given at creation: the file starts as 0600 and
      // gets its mode after the content.
      if (c.mode) {
        EXPECT_EQ(ModeOf(path), *c.mode) << c.name;
      }
    }
  }
  ::umask(umask_before);
}

TEST(PosixIoTest, AReplacementNamedNewThatExistsMeanwhileReplacesIt) {
  kav::testing::TempDir dir;
  const std::string path = dir.path() + "/file.txt";
  Replacement how;
  how.is_new = true;
  ReplaceFile(
      dir.path(), "file.txt", how,
      [&](int fd) {
        // The target appears while the content is still being written. Linking the unnamed file
        // then fails with EEXIST, so it is linked under a temporary name and renamed over the
        // other file.
        std::ofstream(path) << "written by another";
        WriteAll(fd, "ours", "file.txt");
      },
      "file.txt");
  EXPECT_EQ(Get(path), "ours");
  EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"file.txt"});
}

TEST(PosixIoTest, AReplacementInAnOpenFolderLandsThereAfterTheFolderMoved) {
  // The held folder is the folder itself, not its name: the caller checks that the name still
  // leads there before it writes.
  kav::testing::TempDir dir;
  ASSERT_EQ(::mkdir((dir.path() + "/a").c_str(), 0755), 0);
  Descriptor folder(::open((dir.path() + "/a").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  ASSERT_GE(folder.get(), 0);
  ASSERT_EQ(::rename((dir.path() + "/a").c_str(), (dir.path() + "/b").c_str()), 0);
  Replacement how;
  // New comes first, since the second round needs the file that the first one made; together they
  // cover linking and renaming.
  for (const bool is_new : {true, false}) {
    how.is_new = is_new;
    ReplaceFileIn(
        folder.get(), ".", "file.txt", how,
        [&](int fd, const std::string&) { WriteAll(fd, is_new ? "new" : "again", "file.txt"); },
        "file.txt");
    EXPECT_EQ(Get(dir.path() + "/b/file.txt"), is_new ? "new" : "again");
    EXPECT_EQ(Entries(dir.path() + "/b"), std::vector<std::string>{"file.txt"});
  }
  // Nothing was created again under the old name "a".
  EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"b"});
}

TEST(PosixIoTest, ReadsWholeFiles) {
  kav::testing::TempDir dir;
  const std::string path = dir.path() + "/f.bin";
  // Must run before the loop creates the file: a missing file is nullopt, an empty one is an empty
  // string.
  EXPECT_EQ(ReadWhole(path, "f.bin"), std::nullopt);
  // Without a hint the buffer starts at 4096 bytes and doubles. 65536 bytes fill it exactly, so it
  // must grow once more to see the end, while 65535 leave one byte free for that.
  for (size_t size : {size_t{0}, size_t{1}, size_t{65535}, size_t{65536}, size_t{200000}}) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 7);
    std::ofstream(path, std::ios::binary) << bytes;
    EXPECT_EQ(ReadWhole(path, "f.bin"), bytes) << size;
    Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    // With the exact size as hint the buffer has at least one byte to spare, so it never grows.
    EXPECT_EQ(ReadAll(fd.get(), "f.bin", size), bytes) << size;
  }
  try {
    // A path below a regular file fails with ENOTDIR, not ENOENT, so it raises instead of giving
    // nullopt. The message carries the name passed as `what`, not the host path.
    ReadWhole(dir.path() + "/f.bin/below", "f.bin\\below");
    ADD_FAILURE() << "read below a file";
  } catch (const RuntimeError& e) {
    EXPECT_EQ(e.description(), "Path not found: f.bin\\below");
  }
}

}  // namespace
}  // namespace kav
