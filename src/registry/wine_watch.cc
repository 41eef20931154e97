#include "registry/wine_watch.h"

#include <unistd.h>

#include <algorithm>

#include "runtime/error.h"

namespace kav {

WineWatch::WineWatch(std::string prefix, WineServerPlaces places,
                     std::function<std::string(const WineCheck&)> refusal, std::string proc)
    : prefix_(std::move(prefix)),
      places_(std::move(places)),
      refusal_(std::move(refusal)),
      proc_(std::move(proc)) {}

WineWatch::~WineWatch() = default;

void WineWatch::Before() {
  gate_.reset();
  WineCheck check;
  gate_.emplace(prefix_, places_);
  if (gate_->running()) {
    check.running = gate_->running();
  } else {
    // The lock files of the gated folders are held: only the processes are asked (opening and
    // closing a held lock file would let it go).
    WineServerScan scan = ScanWineServerProcesses(prefix_, proc_);
    if (!scan.servers.empty()) {
      check.running = RunningWineServer{scan.servers.front().folder, scan.servers.front().pid};
    } else {
      check.undecided = scan.undecided;
    }
  }
  if (check.running || !check.undecided.empty()) {
    gate_.reset();
    Raise(err::kPathFileAccess, refusal_(check));
  }
}

void WineWatch::After(HiveChange change) {
  std::vector<HiveChange> changes;
  changes.push_back(std::move(change));
  After(std::move(changes));
}

void WineWatch::After(std::vector<HiveChange> changes) {
  const unsigned long long ticks = BootTicksNow();
  for (HiveChange& change : changes) {
    change.done = ticks;
    if (change.in_place.tv_sec != 0) {
      // Back from now to when the file was put in place: the sync of its folder took a while,
      // and a server that started meanwhile loaded the new file.
      timespec now{};
      ::clock_gettime(CLOCK_REALTIME, &now);
      const double ago = static_cast<double>(now.tv_sec - change.in_place.tv_sec) +
                         static_cast<double>(now.tv_nsec - change.in_place.tv_nsec) / 1e9;
      const auto back = static_cast<unsigned long long>(
          std::max(0.0, ago) * static_cast<double>(::sysconf(_SC_CLK_TCK)));
      // File times run on the coarse clock, a little behind: one tick more is on the safe side.
      if (back < change.done) change.done -= back - 1;
    }
  }
  gate_.reset();
  for (HiveChange& change : changes) changes_.push_back(std::move(change));
  Look();
}

void WineWatch::Abandon() { gate_.reset(); }

void WineWatch::Look() {
  if (changes_.empty()) return;
  WineServerScan scan = ScanWineServerProcesses(prefix_, proc_);
  if (std::optional<RunningWineServer> server = FindRunningWineServer(prefix_, places_);
      server && scan.servers.empty()) {
    // Seen by its lock alone (its process hidden): when it started is not known.
    scan.servers.push_back({server->pid, server->folder, 0});
  }
  noted_.resize(changes_.size(), false);
  for (size_t i = 0; i < changes_.size(); ++i) {
    if (noted_[i]) continue;
    for (const WineServerProcess& server : scan.servers) {
      // A server that started after the new file was in place loaded it; the clock counts in
      // ticks, so one of the same tick may not have.
      if (server.start != 0 && server.start > changes_[i].done) continue;
      at_risk_.push_back({changes_[i], server.pid, {}});
      noted_[i] = true;
      break;
    }
    if (!noted_[i] && scan.servers.empty() && !scan.undecided.empty()) {
      at_risk_.push_back({changes_[i], 0, scan.undecided});
      noted_[i] = true;
    }
  }
}

std::vector<ChangeAtRisk> WineWatch::AtRisk() {
  Look();
  return at_risk_;
}

}  // namespace kav
