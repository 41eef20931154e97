// When a file's or folder's time stamps can be trusted to show the next change: stamps come from
// the kernel's coarse clock, so a change within the same tick as the last one may keep the time.
#pragma once

#include <ctime>

namespace kav {

inline bool SameTime(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// The coarse clock, which file time stamps are taken from.
timespec CoarseNow();

// Whether a time stamp lay far enough before `read_start` (by the coarse clock, taken before the
// file or folder was read) that any later change must show a later time.
bool OldEnough(const timespec& stamp, const timespec& read_start);

// Whether a time stamp lies just ahead of the coarse clock's `coarse_now`, which only a file
// system that stamps every change finely makes.
bool FinelyStamped(const timespec& stamp, const timespec& coarse_now);

}  // namespace kav
