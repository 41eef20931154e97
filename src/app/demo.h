// `kavconvert demo`: the shipped example studio and single project "Anlage" set up in a prefix.
#pragma once

#include <string>

namespace kav {

// Copies the studio of `examples`/studio to C:\Kavorin and the folders of `examples`/single to
// C:\Projekte, registers the studio, the single project Anlage and the default projects folder.
// Refuses, changing nothing, when the prefix already has a studio, a project Anlage or one of
// those folders: the demo never overwrites a user's own. Returns the text to show and whether it
// was set up.
struct DemoResult {
  bool done;
  std::string message;
};
DemoResult SetUpDemo(const std::string& prefix, const std::string& examples);

}  // namespace kav
