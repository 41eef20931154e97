// A program run as a child process, as the benchmarks time it: its standard streams on /dev/null
// (its own output would mix with the figures), its wall time from fork to exit and its peak RSS.
//
// The peak wait4 gives is the kernel's quick count, which leaves out up to a batch of pages per
// processor the child ran on (some hundred kB for a process that sleeps in syncs and wakes on
// other processors), and a forked child starts with its parent's resident set. With
// `exact_peak` the child is traced until it exits, and the peak is its VmHWM read from /proc at
// that moment: its own pages, as /proc counts them (every processor's part summed; the same as
// the sum over its smaps).
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace kav::bench {

struct ChildRun {
  double seconds;
  long peak_rss_kb;
  int status;  // as wait4 gives it

  bool succeeded() const { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }
};

// The VmHWM of process `pid` in kB, 0 when it cannot be read.
inline long PeakOf(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return 0;
}

// Follows a child that asked to be traced from its exec to its exit: every signal goes on to it
// as it came, and at its exit (its memory still there) the peak is read. Leaves the ended child
// to be reaped. Returns the peak in kB, 0 when the child ended without that stop.
inline long TracePeak(pid_t pid) {
  for (bool exec_stop = true;; exec_stop = false) {
    // Looks without reaping: the child's end is for the caller's wait4.
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WSTOPPED | WNOWAIT) != 0) return 0;
    if (info.si_code != CLD_TRAPPED && info.si_code != CLD_STOPPED) return 0;
    int status = 0;
    waitpid(pid, &status, 0);
    if (exec_stop) {
      ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACEEXIT | PTRACE_O_EXITKILL);
      ptrace(PTRACE_CONT, pid, nullptr, nullptr);
      continue;
    }
    if (status >> 8 == (SIGTRAP | (PTRACE_EVENT_EXIT << 8))) {
      const long peak = PeakOf(pid);
      ptrace(PTRACE_DETACH, pid, nullptr, nullptr);
      return peak;
    }
    const long signal = WSTOPSIG(status) == SIGTRAP ? 0 : WSTOPSIG(status);
    ptrace(PTRACE_CONT, pid, nullptr, reinterpret_cast<void*>(signal));
  }
}

// Runs argv[0] (looked up in PATH) with `argv`; exit status 127 when it cannot be started, 126
// when its streams cannot be set.
inline ChildRun RunChild(const std::vector<std::string>& argv, bool exact_peak = false) {
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    if (exact_peak && ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(126);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const int null_fd = open("/dev/null", O_RDWR);
    if (null_fd < 0 || dup2(null_fd, STDIN_FILENO) < 0 || dup2(null_fd, STDOUT_FILENO) < 0 ||
        dup2(null_fd, STDERR_FILENO) < 0) {
      _exit(126);
    }
    execvp(args[0], args.data());
    _exit(127);
  }
  const long traced_peak = exact_peak ? TracePeak(pid) : 0;
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return {seconds, exact_peak ? traced_peak : usage.ru_maxrss, status};
}

}  // namespace kav::bench
