// Runs a piece of work in a child process under limits of CPU time, address space, file size
// and report size, and kills it when it overruns them or a wall-clock bound: a reader of an
// untrusted file that loops, eats memory or writes without end ends with a message instead.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace kav::jet {

struct ChildLimits {
  int cpu_seconds = 60;
  int wall_seconds = 120;
  uint64_t memory_bytes = uint64_t{2} << 30;   // address space (not applied under ASan)
  uint64_t file_bytes = uint64_t{8} << 30;     // the largest file the child may write
  uint64_t report_bytes = uint64_t{16} << 20;  // what it may hand back through its pipe
};

// Limits for reading a Jet file of `size` bytes: a second of CPU per megabyte above a base,
// output up to eight times the input.
ChildLimits LimitsForJetFile(uint64_t size);

struct ChildOutcome {
  bool exited = false;  // ended by itself (exit_code is then its status)
  int exit_code = -1;
  // Why it did not end by itself: "the time limit", "the memory limit", "a crash (signal 11)"...
  std::string overrun;
  std::string report;  // what it wrote to its report descriptor
};

// Forks; the child sets the limits, runs `work(report_fd)` and exits with its result (an
// exception leaving `work` is exit 70). The parent collects the report and the status.
ChildOutcome RunBounded(const std::function<int(int report_fd)>& work, const ChildLimits& limits);

}  // namespace kav::jet
