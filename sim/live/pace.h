// Virtual time paced to the wall clock at a chosen speed: 1 is real time, 10 ten times faster,
// 0 paused. Each change of speed starts the pacing afresh, so no time is made up for; nor after a
// stall (the process not scheduled, a slow slice): racing through the lost time would show a
// watcher the end of states that lasted a second as if they had never been.
#pragma once
#include <chrono>
#include <cstdint>
#include <thread>

namespace live {

class Pace {
 public:
  static constexpr double kMaxSpeed = 100;

  void start(uint64_t virt_ns) {
    wall0_ = std::chrono::steady_clock::now();
    virt0_ = virt_ns;
  }
  void set_speed(double speed, uint64_t virt_ns) {
    speed_ = speed;
    start(virt_ns);
  }
  double speed() const { return speed_; }
  bool paused() const { return speed_ <= 0; }
  // Behind the wall clock by more than this, the pacing starts afresh from where it stands.
  static constexpr auto kMaxLag = std::chrono::milliseconds(50);

  // Sleeps until the wall clock has caught up with virtual time VIRT_NS.
  void wait(uint64_t virt_ns) {
    if (paused() || virt_ns < virt0_) return;
    const auto ahead = std::chrono::nanoseconds(static_cast<int64_t>(static_cast<double>(virt_ns - virt0_) / speed_));
    const auto due = wall0_ + ahead;
    if (std::chrono::steady_clock::now() - due > kMaxLag)
      start(virt_ns);
    else
      std::this_thread::sleep_until(due);
  }

 private:
  double speed_ = 1;
  std::chrono::steady_clock::time_point wall0_ = std::chrono::steady_clock::now();
  uint64_t virt0_ = 0;
};

}  // namespace live
