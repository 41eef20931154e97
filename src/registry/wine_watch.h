// Watches for a Wine that starts while the converter rewrites a prefix's hive files. Wine loads
// the hives when its server starts and writes them back over the files when it saves: a rewrite
// is lost to a server that started before the new file was in place.
//
// Before each rewrite the watch holds the server lock of the prefix (see WineServerGate), so a
// Wine of this machine's TMPDIRs cannot start during it, and looks for a wineserver of the
// prefix anywhere (the lock or socket, then /proc): one that runs, or a check that cannot be
// decided, refuses the rewrite with the refusal text. After the rewrite, and at the end of the
// run, it looks again: a wineserver that started before a rewrite was in place puts what that
// rewrite wrote at risk.
#pragma once

#include <time.h>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "registry/registry_store.h"
#include "registry/wine_server.h"

namespace kav {

// What one rewrite of a hive file wrote.
struct HiveChange {
  Hive hive = Hive::kLocalMachine;
  std::string key;
  std::vector<std::pair<std::string, std::string>> values;  // name, text
  bool key_removed = false;
  timespec in_place{};          // when the new file was put in place (real time), if known
  unsigned long long done = 0;  // the same in boot ticks (set by the watch)
};

// A rewrite a running Wine may have missed, and the server that may miss it.
struct ChangeAtRisk {
  HiveChange change;
  long pid = 0;        // the wineserver, 0 when unknown
  std::string reason;  // set when it could not be told whether one runs
};

class WineWatch {
 public:
  // `refusal` gives the text of the error raised before a rewrite (number 75) from what was
  // found. `proc` is where /proc is mounted.
  WineWatch(std::string prefix, WineServerPlaces places,
            std::function<std::string(const WineCheck&)> refusal, std::string proc = "/proc");
  WineWatch(const WineWatch&) = delete;
  WineWatch& operator=(const WineWatch&) = delete;
  ~WineWatch();

  // Before a rewrite: raises the refusal when Wine runs for the prefix or that cannot be told;
  // else holds the server lock until After or Abandon.
  void Before();
  // The rewrite is in place: lets the lock go and looks again.
  void After(HiveChange change);
  // The same for a rewrite that made several changes (of several keys) at once.
  void After(std::vector<HiveChange> changes);
  // The rewrite failed: lets the lock go.
  void Abandon();
  // Looks once more and gives every rewrite a wineserver of the prefix may have missed.
  std::vector<ChangeAtRisk> AtRisk();

 private:
  void Look();

  std::string prefix_;
  WineServerPlaces places_;
  std::function<std::string(const WineCheck&)> refusal_;
  std::string proc_;
  std::optional<WineServerGate> gate_;
  std::vector<HiveChange> changes_;
  std::vector<bool> noted_;  // per change: in at_risk_ already
  std::vector<ChangeAtRisk> at_risk_;
};

}  // namespace kav
