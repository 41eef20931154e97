#include "runtime/busy_pump.h"

namespace kav {

BusyPump::BusyPump(UserInterface& ui, std::chrono::steady_clock::duration interval)
    : ui_(ui), interval_(interval), last_(std::chrono::steady_clock::now()) {}

BusyPump::~BusyPump() {
  if (!worker_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  wake_.notify_one();
  worker_.join();
}

std::chrono::steady_clock::duration BusyPump::UntilDue() const {
  // Not less, so that a zero interval does not spin.
  constexpr std::chrono::steady_clock::duration kLeast = std::chrono::microseconds(200);
  const auto left = interval_ - (std::chrono::steady_clock::now() - last_);
  return left > kLeast ? left : kLeast;
}

void BusyPump::Pump() {
  pumping_ = true;
  ui_.PumpMessages();
  pumping_ = false;
  last_ = std::chrono::steady_clock::now();
  ++pumps_;
}

void BusyPump::Run(std::function<void()> job) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    job_ = std::move(job);
    finished_ = false;
  }
  if (!worker_.joinable()) {
    // One thread for the pump's whole life: starting one per call costs more than most syncs.
    worker_ = std::thread([this] {
      std::unique_lock<std::mutex> lock(mutex_);
      for (;;) {
        wake_.wait(lock, [this] { return stop_ || job_; });
        if (stop_) return;
        std::function<void()> job = std::move(job_);
        job_ = nullptr;
        lock.unlock();
        job();
        job = nullptr;  // before the word that it is done: nothing of it outlives the call
        lock.lock();
        finished_ = true;
        done_.notify_one();
      }
    });
  } else {
    wake_.notify_one();
  }
  std::unique_lock<std::mutex> lock(mutex_);
  while (!finished_) {
    if (done_.wait_for(lock, UntilDue(), [this] { return finished_; })) break;
    lock.unlock();
    Tick();
    lock.lock();
  }
  lock.unlock();
  Tick();
}

}  // namespace kav
