// The clock port.
#pragma once

#include <chrono>

namespace kav {

class Clock {
 public:
  virtual ~Clock() = default;
  // Seconds on a monotonic scale; only differences mean anything.
  virtual double Seconds() = 0;
  // The wall-clock time, for dates stored in the registry.
  virtual std::chrono::system_clock::time_point Now() = 0;
};

class SystemClock : public Clock {
 public:
  double Seconds() override {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
  std::chrono::system_clock::time_point Now() override { return std::chrono::system_clock::now(); }
};

}  // namespace kav
