// The registry of a prefix, kept as Wine keeps it: HKEY_LOCAL_MACHINE in <prefix>/system.reg,
// HKEY_CURRENT_USER in <prefix>/user.reg (see wine_registry.h for the format).
//
// A missing file is an empty hive. A hive is parsed once and kept while its file stays the same
// (device, inode, size and times), so a value another process wrote is seen at once while a file
// that did not change costs one stat per read. A file changed by someone else just before it was
// read (in the same tick of the clock, or two seconds where the file system keeps whole seconds
// or milliseconds) may change again without new times, so its bytes are compared as well;
// a file this store wrote is trusted by its times (every writer that keeps to the lock replaces
// the file).
// Every change loads, changes and writes back the whole file under an exclusive advisory lock
// (flock on <prefix>/.registry.lock), so that two converters writing into one prefix never lose
// each other's values; the file is written under a temporary name in its folder
// ("~kav-system.reg.<pid>.<random>.tmp", or unnamed while it is new), synced and renamed over the
// old one, so a crash never leaves half a file (the next write removes such a leftover). Keys that
// a change does not touch keep their bytes (see wine_registry.h). A malformed file raises its error
// (75, "<path>:<line>: <what>") and is never rewritten. A missing prefix folder reads as empty
// hives; a write into it raises 76. A hive that is no regular file (a FIFO, a device, a folder, a
// link to one) or is larger than 256 MB raises 75 and is never read nor rewritten.
#pragma once

#include <sys/stat.h>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "registry/registry_store.h"
#include "registry/wine_registry.h"
#include "registry/wine_watch.h"
#include "runtime/busy_pump.h"
#include "runtime/clock.h"

namespace kav {

class FileRegistryStore : public RegistryStore {
 public:
  // `prefix` is the prefix's host folder. Times of changed keys come from the system clock, or
  // from `clock` when one is given (it must outlive the store).
  explicit FileRegistryStore(std::string prefix);
  FileRegistryStore(std::string prefix, Clock& clock);
  FileRegistryStore(const FileRegistryStore&) = delete;
  FileRegistryStore& operator=(const FileRegistryStore&) = delete;

  std::optional<std::string> Read(Hive hive, std::string_view key, std::string_view name) override;
  void Write(Hive hive, std::string_view key, std::string_view name,
             std::string_view value) override;
  // All values in one rewrite of the file: all of them or none.
  void WriteValues(Hive hive, std::string_view key,
                   std::span<const RegistryString> values) override;
  // All keys' values in one rewrite of the file (one sync of it and of its folder, one pass of
  // the Wine watch): all of them or none.
  void WriteKeyValues(Hive hive, std::span<const RegistryKeyValues> keys) override;
  void DeleteKey(Hive hive, std::string_view key) override;
  // True when system.reg says "#arch=win64", or is missing (the writer makes a win64 hive).
  bool HasThirtyTwoBitView() override;

  // The host path of a hive's file.
  std::string HivePath(Hive hive) const;
  // The hive as its file holds it now (empty when the file is missing).
  WineRegistry Load(Hive hive) const;
  // Applies `change` to the hive under the lock and writes the file back when it returns true.
  // Raises what `change` raises, and on a failed write; the file is then as it was. `what`
  // describes the change to the Wine watch (its hive is set here).
  void Modify(Hive hive, const std::function<bool(WineRegistry&)>& change, HiveChange what = {});
  // Every rewrite is made between the watch's Before and After (nullptr: none); it must
  // outlive the store.
  void set_wine_watch(WineWatch* watch) { watch_ = watch; }
  // A rewrite waits for the disk twice (file and folder synced) and the watch looks through the
  // processes twice: with a pump, on its worker thread while the calling thread pumps (nullptr:
  // in place). It must outlive every write.
  void set_busy_pump(BusyPump* pump) { pump_ = pump; }
  // How often a hive file has been parsed by this store (what the kept hives save).
  int parse_count() const { return parse_count_; }

 private:
  // A parsed hive and the file it came from.
  struct Kept {
    struct stat file {};
    bool settled = false;  // the file's times were old enough to show any later change
    std::shared_ptr<const std::string> bytes;  // as read; none for a file this store wrote
    std::optional<WineRegistry> hive;
  };
  // `read_at` is when reading the file began, by the coarse clock.
  void Keep(Kept& kept, const struct stat& file, std::shared_ptr<const std::string> bytes,
            bool written_here, const timespec& read_at);
  // The hive as its file holds it now: the kept one while the file is unchanged, else parsed
  // afresh and kept. Call it under mutex_.
  const WineRegistry& Current(Hive hive);
  // Modify for a change of several keys, each described to the watch by one of `what`.
  void ModifyKeys(Hive hive, const std::function<bool(WineRegistry&)>& change,
                  std::vector<HiveChange> what);
  // Runs `write` (the rewrite of a hive's file between the watch's Before and After) through the
  // pump if there is one; `held` is the lock of mutex_, let go while the pump runs.
  void Rewrite(const std::function<void()>& write, std::unique_lock<std::mutex>& held);

  std::string prefix_;
  WineWatch* watch_ = nullptr;
  BusyPump* pump_ = nullptr;
  SystemClock system_clock_;
  Clock& clock_;
  std::mutex mutex_;
  Kept kept_[2];
  int parse_count_ = 0;
};

}  // namespace kav
