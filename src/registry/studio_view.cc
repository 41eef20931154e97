/*
 * Forwards registry calls to a wrapped store, moving machine-hive keys under Software into the
 * 32-bit branch when that view is in use. Each read, write and delete passes its key through
 * Route, which consults ThirtyTwoBit only for keys that could move. That answer comes from probing
 * the wrapped store and is then cached, so a studio key added later does not change it.
 */
#include "registry/studio_view.h"

#include <vector>

#include "locale/code_page.h"
#include "registry/product_tools.h"
#include "runtime/error.h"

namespace kav {
namespace {

// The levels of a key path; empty ones dropped, as the hives drop them.
std::vector<std::string_view> Levels(std::string_view path) {
  std::vector<std::string_view> levels;
  size_t start = 0;
  // For "A\\B" this takes "A" at 0, skips the empty level at 2 and takes "B" at 3. The views point
  // into `path`, which must outlive them.
  while (start <= path.size()) {
    size_t end = path.find('\\', start);
    if (end == std::string_view::npos) end = path.size();
    if (end > start) levels.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return levels;
}

}  // namespace

bool StudioView::HoldsStudio(const std::string& key) {
  try {
    return store_.Read(Hive::kLocalMachine, key, "Path").has_value();
  } catch (const RuntimeError& e) {
    // A "Path" that holds no text is still the studio's key; the reading code reports it.
    if (e.number() == err::kTypeMismatch) return true;
    // Leaves the choice in ThirtyTwoBit unset, so the next call that needs it probes again.
    throw;
  }
}

bool StudioView::ThirtyTwoBit() {
  if (!thirty_two_bit_) {
    bool chosen = false;
    if (store_.HasThirtyTwoBitView()) {
      const std::string studio(kStudioKey);
      // The tail keeps its leading backslash: "Software\A" gives "\A", hence
      // "Software\Wow6432Node\A".
      const std::string redirected =
          std::string(kThirtyTwoBitSoftware) + studio.substr(studio.find('\\'));
      // Whatever the native view holds: the 32-bit studio key wins when it is there.
      chosen = HoldsStudio(redirected);
    }
    thirty_two_bit_ = chosen;
  }
  return *thirty_two_bit_;
}

std::string StudioView::Route(Hive hive, std::string_view key) {
  if (hive != Hive::kLocalMachine) return std::string(key);
  std::vector<std::string_view> levels = Levels(key);
  if (levels.empty() || !EqualsNoCase(levels[0], "Software")) return std::string(key);
  if (levels.size() >= 2 &&
      (EqualsNoCase(levels[1], "Wow6432Node") || EqualsNoCase(levels[1], "Classes"))) {
    return std::string(key);
  }
  if (!ThirtyTwoBit()) return std::string(key);
  std::string routed(kThirtyTwoBitSoftware);
  // Level 0 is already in the prefix, so "Software" alone becomes "Software\Wow6432Node".
  for (size_t i = 1; i < levels.size(); ++i) {
    routed += '\\';
    routed += levels[i];
  }
  return routed;
}

std::optional<std::string> StudioView::Read(Hive hive, std::string_view key,
                                            std::string_view name) {
  return store_.Read(hive, Route(hive, key), name);
}

void StudioView::Write(Hive hive, std::string_view key, std::string_view name,
                       std::string_view value) {
  store_.Write(hive, Route(hive, key), name, value);
}

void StudioView::WriteValues(Hive hive, std::string_view key,
                             std::span<const RegistryString> values) {
  store_.WriteValues(hive, Route(hive, key), values);
}

void StudioView::WriteKeyValues(Hive hive, std::span<const RegistryKeyValues> keys) {
  // The batch below holds views of these strings, so they are all built first and stay unchanged
  // until the store returns.
  std::vector<std::string> routed;
  routed.reserve(keys.size());
  for (const RegistryKeyValues& k : keys) routed.push_back(Route(hive, k.key));
  std::vector<RegistryKeyValues> batch;
  for (size_t i = 0; i < keys.size(); ++i) batch.push_back({routed[i], keys[i].values});
  store_.WriteKeyValues(hive, batch);
}

void StudioView::DeleteKey(Hive hive, std::string_view key) {
  store_.DeleteKey(hive, Route(hive, key));
}

}  // namespace kav
