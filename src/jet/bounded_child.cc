#include "jet/bounded_child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace kav::jet {
namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

void Limit(int resource, uint64_t value) {
  rlimit r{static_cast<rlim_t>(value), static_cast<rlim_t>(value)};
  ::setrlimit(resource, &r);
}

}  // namespace

ChildLimits LimitsForJetFile(uint64_t size) {
  ChildLimits limits;
  const uint64_t megabytes = size >> 20;
  limits.cpu_seconds = static_cast<int>(30 + megabytes);
  limits.wall_seconds = 2 * limits.cpu_seconds + 30;
  limits.file_bytes = 8 * size + (uint64_t{64} << 20);
  return limits;
}

ChildOutcome RunBounded(const std::function<int(int report_fd)>& work, const ChildLimits& limits) {
  ChildOutcome outcome;
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
    outcome.overrun = std::string("no pipe: ") + std::strerror(errno);
    return outcome;
  }
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
    outcome.overrun = std::string("no child process: ") + std::strerror(errno);
    return outcome;
  }
  if (pid == 0) {
    ::close(pipe_fds[0]);
    // A written file past its limit is an error of write(), not a signal that kills silently.
    ::signal(SIGXFSZ, SIG_IGN);
    ::signal(SIGPIPE, SIG_IGN);
    Limit(RLIMIT_CORE, 0);
    Limit(RLIMIT_CPU, static_cast<uint64_t>(limits.cpu_seconds));
    Limit(RLIMIT_FSIZE, limits.file_bytes);
    if (!kAddressSanitizer) Limit(RLIMIT_AS, limits.memory_bytes);
    int code = 70;
    try {
      code = work(pipe_fds[1]);
    } catch (...) {
      code = 70;
    }
    ::_exit(code);
  }
  ::close(pipe_fds[1]);
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(limits.wall_seconds);
  bool killed = false;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    if (left <= 0) {
      outcome.overrun = "the time limit (" + std::to_string(limits.wall_seconds) + " s)";
      killed = true;
      break;
    }
    pollfd p{pipe_fds[0], POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left > 1000 ? 1000 : left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) continue;
    char buffer[65536];
    const ssize_t n = ::read(pipe_fds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    outcome.report.append(buffer, static_cast<size_t>(n));
    if (outcome.report.size() > limits.report_bytes) {
      outcome.overrun =
          "the limit of its report (" + std::to_string(limits.report_bytes) + " bytes)";
      killed = true;
      break;
    }
  }
  ::close(pipe_fds[0]);
  if (killed) ::kill(pid, SIGKILL);
  int status = 0;
  // A child that closed its report early may still run: it is waited for within the bound.
  while (!killed) {
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid || (done < 0 && errno != EINTR)) break;
    if (std::chrono::steady_clock::now() >= deadline) {
      outcome.overrun = "the time limit (" + std::to_string(limits.wall_seconds) + " s)";
      ::kill(pid, SIGKILL);
      killed = true;
      break;
    }
    ::usleep(10000);
  }
  if (killed) {
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return outcome;
  }
  if (WIFEXITED(status)) {
    outcome.exited = true;
    outcome.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    const int sig = WTERMSIG(status);
    outcome.overrun = sig == SIGXCPU || sig == SIGKILL
                          ? "the CPU time limit (" + std::to_string(limits.cpu_seconds) + " s)"
                          : "a crash (signal " + std::to_string(sig) + ")";
  }
  return outcome;
}

}  // namespace kav::jet
