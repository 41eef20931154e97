#include "files/file_times.h"

#include <cstdint>

namespace kav {
namespace {

int64_t Nanoseconds(const timespec& t) {
  return static_cast<int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

}  // namespace

timespec CoarseNow() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
  return now;
}

// Once the stamp's tick is over, a change cannot keep the time. File systems whose stamps have
// whole milliseconds or seconds (FAT, old ones) wait two seconds.
bool OldEnough(const timespec& stamp, const timespec& read_start) {
  bool fine = stamp.tv_nsec % 1000000 != 0;
  int64_t margin_ns = fine ? 0 : 2'000'000'000;
  return Nanoseconds(stamp) + margin_ns < Nanoseconds(read_start);
}

// Only a file system that stamps changes finely once their times have been read (Linux 6.13 and
// later) makes such stamps, and on it a change after a stat always shows a time of its own.
bool FinelyStamped(const timespec& stamp, const timespec& coarse_now) {
  timespec resolution{0, 4'000'000};
  ::clock_getres(CLOCK_REALTIME_COARSE, &resolution);
  int64_t ahead = Nanoseconds(stamp) - Nanoseconds(coarse_now);
  return ahead > 0 && ahead <= 2 * Nanoseconds(resolution);
}

}  // namespace kav
