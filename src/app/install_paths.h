// Where kavconvert finds what it ships with: relative to its own executable as installed
// (`cmake --install`, the Debian package), or in the build tree when it is the executable that
// the build made. An installed copy never reaches into the build tree.
#pragma once

#include <optional>
#include <string>

namespace kav {

// The real path of the running executable ("" when /proc/self/exe cannot be read).
std::string ExecutablePath();

// True when the running executable is the one the build put into the build tree.
bool RunningFromBuildTree();

// The folder that holds the demo's studio/ and single/ (share/kavconvert/examples as installed,
// the source tree's examples/ from the build tree), or none when it is missing.
std::optional<std::string> ExamplesFolder();

// The loadable component's file (lib/kavconvert/ as installed, where the build made it from the
// build tree), or none when it is missing. Only with the desktop parts.
std::optional<std::string> ComponentFile();

}  // namespace kav
