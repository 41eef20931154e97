// The prefix: the host folder that holds the machine model (registry files, drive map, drive C:).
#pragma once

#include <optional>
#include <string>

namespace kav {

// The prefix folder: `option` (--prefix DIR), else `env_value` (KAVORIN_PREFIX), else
// `<home>/.kavorin`; empty values count as missing. A relative folder is made absolute against the
// current directory, and the result is normalised ("/a/b", no "." or "..", no trailing "/").
// Raises 5 when none of the three is given.
std::string ResolvePrefix(std::optional<std::string> option, std::optional<std::string> env_value,
                          std::optional<std::string> home);
// The same with KAVORIN_PREFIX and HOME read from the environment (unset or empty: missing).
std::string ResolvePrefixFromEnvironment(std::optional<std::string> option);

// The folder of the Wine prefix a Wine process runs in, chosen as Wine chooses it: `wineprefix`
// (WINEPREFIX), else `<home>/.wine`; normalised as above. Raises 5 when neither is given.
std::string ResolveWinePrefix(std::optional<std::string> wineprefix,
                              std::optional<std::string> home);
// The same with WINEPREFIX and HOME read from the environment.
std::string ResolveWinePrefixFromEnvironment();

// Makes a prefix on first use: the folder itself, drive_c/, and dosdevices/ holding c: ->
// ../drive_c, z: -> / and unc/. A folder that already holds dosdevices/ is a prefix and stays as it
// is; dosdevices/ appears whole or not at all, so two first runs at once agree. The registry files
// are not written here (a missing one reads as empty). Raises with the host path on failure.
void EnsurePrefix(const std::string& host_dir);

}  // namespace kav
