// An SQLite VFS over the default one that ticks a BusyPump at every read and write of a file and
// runs its syncs, truncations and deletions through BusyPump::Wait, so that the engine's I/O
// inside one SQLite step (a cache spill writing a few hundred pages, a commit and its journal's
// deletion) lets a window repaint. The pump is the one of the TickScope open on this thread, if
// any; the VFS itself holds no state of its own.
#pragma once

#include "runtime/busy_pump.h"

namespace kav {

// The VFS's name for sqlite3_open_v2 (registered on first use, not as the default).
const char* TickingVfsName();

// Ticks the pump of the TickScope open on this thread, if any.
void TickCurrentPump();

// Makes `pump` the one ticked on this thread for as long as the scope lives (nullptr: none);
// scopes nest.
class TickScope {
 public:
  explicit TickScope(BusyPump* pump);
  ~TickScope();
  TickScope(const TickScope&) = delete;
  TickScope& operator=(const TickScope&) = delete;

 private:
  BusyPump* outer_;
};

}  // namespace kav
