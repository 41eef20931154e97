// Keeps a window responsive through long work that has no place of its own to pump: the database
// engine's SQL, record loops and file I/O, and the file system's large copies call Tick() often,
// and Tick() lets the user interface take its waiting events when `interval` has passed since it
// last did. Work that blocks in one call for long (a sync that waits for the disk, a large copy)
// runs through Wait(), on the pump's worker thread, while the calling thread goes on ticking.
#pragma once

#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>

#include "runtime/user_interface.h"

namespace kav {

class BusyPump {
 public:
  // Short enough that the interval, a pass of the loop and the time to the next tick stay
  // within a frame at 60 Hz; a pass costs a tenth of a millisecond when nothing repaints.
  static constexpr std::chrono::milliseconds kInterval{8};

  explicit BusyPump(UserInterface& ui, std::chrono::steady_clock::duration interval = kInterval);
  ~BusyPump();
  BusyPump(const BusyPump&) = delete;
  BusyPump& operator=(const BusyPump&) = delete;

  // Pumps once when the interval has passed; otherwise only reads the clock. A Tick from work
  // that the pumped events started does not pump again inside the pump.
  void Tick() {
    const auto now = std::chrono::steady_clock::now();
    if (now - last_ < interval_ || pumping_) return;
    Pump();
  }

  // Runs `work` on the worker thread and ticks until it is done; returns what it returns and
  // raises what it raises. `work` must not touch what the pumped events may touch (it runs
  // while they are handled here): the file of one call, nothing of the user interface. A Wait
  // from inside the pumped events runs its work in place.
  template <typename Work>
  auto Wait(Work&& work) -> decltype(work()) {
    using Result = decltype(work());
    if (pumping_) return work();
    // The result or the error is kept here and the worker only fills it in, so that both are
    // made before the worker says it is done and are taken apart on this thread alone.
    std::optional<std::conditional_t<std::is_void_v<Result>, char, Result>> result;
    std::exception_ptr error;
    Run([&] {
      try {
        if constexpr (std::is_void_v<Result>) {
          work();
        } else {
          result.emplace(work());
        }
      } catch (...) {
        error = std::current_exception();
      }
    });
    if (error) std::rethrow_exception(error);
    if constexpr (!std::is_void_v<Result>) {
      return std::move(*result);
    }
  }

  // How often it has pumped so far.
  long pumps() const { return pumps_; }

 private:
  // How long until the next pump is due: a Wait sleeps that long, so it pumps on time rather
  // than up to a polling step late.
  std::chrono::steady_clock::duration UntilDue() const;
  void Pump();
  // Hands `job` to the worker thread (started on first use) and ticks until the worker has
  // run it and let go of it. `job` raises nothing.
  void Run(std::function<void()> job);

  UserInterface& ui_;
  std::chrono::steady_clock::duration interval_;
  std::chrono::steady_clock::time_point last_;
  bool pumping_ = false;
  long pumps_ = 0;

  std::mutex mutex_;
  std::condition_variable wake_;  // for the worker: a job or the end
  std::condition_variable done_;  // for Run: the job is done
  std::function<void()> job_;
  bool finished_ = false;
  bool stop_ = false;
  std::thread worker_;
};

}  // namespace kav
