// What the converter says about a Wine that runs for its prefix, and the watch that says it
// around every rewrite of the prefix's hive files. The command line, the window and the
// loadable component all convert under the same watch and say the same.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "registry/file_registry_store.h"
#include "registry/wine_server.h"
#include "registry/wine_watch.h"

namespace kav {

// The language of the messages said before any registry is read: German, the converter's own,
// unless the locale names another language.
int32_t LocaleLanguage();

// Why nothing is written: the title and the text of the refusal of a live prefix, or of one
// where it cannot be told whether Wine runs.
std::pair<std::string, std::string> WineRefusal(const std::string& prefix, const WineCheck& check);

// Which registrations a Wine that started during the conversion may write over, and the
// commands that repeat them through that Wine, which keeps them; "" when there are none. Every
// line but the commands begins with `lead`.
std::string RegistrationsAtRiskText(const std::string& prefix,
                                    const std::vector<ChangeAtRisk>& risks, std::string_view lead);

// While it lives, every rewrite of `store`'s hive files is refused when Wine runs for `prefix`
// (with the text of WineRefusal), keeps Wine from starting meanwhile, and is looked at again
// after. Not for Wine's own registry (inside Wine), which Wine itself keeps.
class WatchedHives {
 public:
  WatchedHives(const std::string& prefix, FileRegistryStore& store);
  ~WatchedHives();
  WatchedHives(const WatchedHives&) = delete;
  WatchedHives& operator=(const WatchedHives&) = delete;

  // RegistrationsAtRiskText of what the watch has seen so far (it looks once more).
  std::string AtRisk(std::string_view lead);

 private:
  std::string prefix_;
  FileRegistryStore& store_;
  WineWatch watch_;
};

}  // namespace kav
