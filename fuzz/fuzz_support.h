// What the fuzz targets share: ports that hold nothing (the tests' fakes), a loaded converter over
// the in-memory file system, the check that turns a broken property into a finding, and the
// splitting of one input into parts.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "converter/converter.h"
#include "fixtures/fakes.h"
#include "fixtures/memory_file_system.h"
#include "runtime/error.h"
#include "runtime/headless_user_interface.h"

namespace kav::fuzz {

// A broken property: says which, and aborts so that libFuzzer keeps the input.
#define KAV_FUZZ_CHECK(condition, what)                                                          \
  do {                                                                                           \
    if (!(condition)) {                                                                          \
      std::fprintf(stderr, "property broken: %s (%s:%d)\n", std::string(what).c_str(), __FILE__, \
                   __LINE__);                                                                    \
      std::abort();                                                                              \
    }                                                                                            \
  } while (0)

// A loaded converter over an in-memory machine with drives C: and D:. Its user interface is the
// command line's with the output dropped (a question is answered Cancel): nothing reads the boxes,
// and the recording one belongs to the test build.
struct MemoryMachine {
  MemoryMachine() = default;
  MemoryMachine(const MemoryMachine&) = delete;
  MemoryMachine& operator=(const MemoryMachine&) = delete;
  ~MemoryMachine() { std::fclose(sink); }

  std::FILE* sink = OpenSink();
  testing::MemoryFileSystem fs{"CD"};
  testing::MapRegistry registry;
  HeadlessUserInterface ui{sink, nullptr, false};
  testing::ManualClock clock;
  testing::NoDatabases engine;
  LoadedConverter converter{Ports{fs, registry, ui, clock, engine}};

 private:
  static std::FILE* OpenSink() {
    std::FILE* sink = std::fopen("/dev/null", "w");
    KAV_FUZZ_CHECK(sink != nullptr, "/dev/null opens");
    return sink;
  }
};

// The parts of an input separated by `separator`; at most `count`, the last taking the rest.
inline std::vector<std::string_view> SplitInput(std::string_view input, std::string_view separator,
                                                size_t count) {
  std::vector<std::string_view> parts;
  while (parts.size() + 1 < count) {
    size_t cut = input.find(separator);
    if (cut == std::string_view::npos) break;
    parts.push_back(input.substr(0, cut));
    input.remove_prefix(cut + separator.size());
  }
  parts.push_back(input);
  return parts;
}

// True iff every LF of `bytes` ends a CR LF pair.
inline bool OnlyCrLfLineEnds(std::string_view bytes) {
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\n' && (i == 0 || bytes[i - 1] != '\r')) return false;
  }
  return true;
}

// Files of `after` that are new or changed against `before` and lie outside `folder` (a path
// prefix as the in-memory file system stores paths, "C:\Target\").
inline std::vector<std::string> ChangedOutside(const std::map<std::string, std::string>& before,
                                               const std::map<std::string, std::string>& after,
                                               std::string_view folder) {
  std::vector<std::string> changed;
  for (const auto& [path, bytes] : after) {
    if (path.starts_with(folder)) continue;
    auto it = before.find(path);
    if (it == before.end() || it->second != bytes) changed.push_back(path);
  }
  for (const auto& [path, bytes] : before) {
    if (!after.contains(path)) changed.push_back(path);
  }
  return changed;
}

}  // namespace kav::fuzz
