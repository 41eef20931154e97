#include "jet/bounded_child.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <new>
#include <string>
#include <vector>

namespace kav::jet {
namespace {

TEST(BoundedChild, HandsBackItsReportAndStatus) {
  const ChildOutcome o = RunBounded(
      [](int fd) {
        const std::string text = "hello";
        return ::write(fd, text.data(), text.size()) == 5 ? 4 : 9;
      },
      ChildLimits{});
  EXPECT_TRUE(o.exited);
  EXPECT_EQ(o.exit_code, 4);
  EXPECT_EQ(o.report, "hello");
  EXPECT_EQ(o.overrun, "");
}

// Each way of overrunning ends the child with its own reason.
TEST(BoundedChild, OverrunsAreStopped) {
  ChildLimits spin;
  spin.cpu_seconds = 1;
  spin.wall_seconds = 30;
  const ChildOutcome cpu = RunBounded(
      [](int) {
        volatile unsigned long spins = 0;
        for (;;) spins = spins + 1;
        return 0;
      },
      spin);
  EXPECT_FALSE(cpu.exited);
  EXPECT_EQ(cpu.overrun, "the CPU time limit (1 s)");

  ChildLimits wait;
  wait.wall_seconds = 1;
  const ChildOutcome asleep = RunBounded(
      [](int) {
        ::sleep(60);
        return 0;
      },
      wait);
  EXPECT_EQ(asleep.overrun, "the time limit (1 s)");

  ChildLimits small;
  small.report_bytes = 1000;
  const ChildOutcome chatty = RunBounded(
      [](int fd) {
        const std::string line(100, 'x');
        for (;;) {
          if (::write(fd, line.data(), line.size()) < 0) return 1;
        }
      },
      small);
  EXPECT_EQ(chatty.overrun, "the limit of its report (1000 bytes)");

  const ChildOutcome crash = RunBounded(
      [](int) -> int {
        // The default action, also where a sanitizer's handler would turn it into an abort.
        ::signal(SIGSEGV, SIG_DFL);
        ::raise(SIGSEGV);
        return 0;
      },
      ChildLimits{});
  EXPECT_EQ(crash.overrun, "a crash (signal 11)");
}

TEST(BoundedChild, AThrowingChildExitsSeventy) {
  const ChildOutcome o = RunBounded([](int) -> int { throw std::bad_alloc(); }, ChildLimits{});
  EXPECT_TRUE(o.exited);
  EXPECT_EQ(o.exit_code, 70);
}

}  // namespace
}  // namespace kav::jet
