// A conversion on a prefix with a hive the size Wine makes against the same conversion on the
// demo prefix (a system.reg of a few keys).
//
//   bench_wine_hive KAVCONVERT [--system-reg FILE] [MB...]
//
// For each size (default 1.7 and 9 MB, the first a fresh `wineboot -i` prefix's) it sets up the
// demo studio and single project twice: once as the demo does, once with a system.reg of that
// size (FILE, for instance one that `wineboot -i` wrote, else keys of the kinds and sizes Wine
// writes, generated; keys generated beyond FILE's size come after its own, so that such a hive is
// out of Wine's order) and a user.reg of 24 KB. Then it runs `kavconvert convert` in each, seven
// times each with new target names, in turns, as child processes, and prints the medians:
//   hive_mb=... conversion_s=... demo_s=... ratio=...
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "demo_prefix.h"
#include "files/prefix.h"
#include "fixtures/temp_prefix.h"
#include "registry/file_registry_store.h"
#include "registry/product_tools.h"

namespace {

namespace fs = std::filesystem;

constexpr int kRuns = 7;

// One generated key of the given kind and number.
void AppendKey(std::string& out, char* buf, size_t size, size_t kind, size_t i) {
  switch (kind) {
    case 0:
      std::snprintf(buf, size,
                    "\n[Software\\\\Classes\\\\CLSID\\\\{%08zx-0000-0000-c000-000000000046}\\\\"
                    "InprocServer32] 1798033216\n#time=1dd92e324b770c2\n"
                    "@=\"C:\\\\windows\\\\system32\\\\ole%zu.dll\"\n"
                    "\"ThreadingModel\"=\"Both\"\n",
                    i, i % 97);
      break;
    case 1:
      std::snprintf(buf, size,
                    "\n[Software\\\\Classes\\\\Interface\\\\{%08zx-1111-2222-3333-444455556666}] "
                    "1798033216\n#time=1dd92e324b770c2\n@=\"IStream%zu\"\n",
                    i, i);
      break;
    case 2:
      std::snprintf(buf, size,
                    "\n[Software\\\\Microsoft\\\\Windows NT\\\\CurrentVersion\\\\Fonts\\\\"
                    "F%08zx] 1798033216\n#time=1dd92e324b770c2\n"
                    "\"Stra\\xdfe\"=\"M\\xfcller Sans %zu\"\n\"Size\"=dword:%08zx\n",
                    i, i, i % 4096);
      break;
    default:
      std::snprintf(buf, size,
                    "\n[System\\\\ControlSet001\\\\Services\\\\S%08zx] 1798033216\n"
                    "#time=1dd92e324b770c2\n\"Start\"=dword:00000003\n"
                    "\"Data\"=hex:a4,00,00,00,03,00,00,00,30,30,33,34,32,2d,35,30,30,2d,\\\n"
                    "  30,30,30,30,30,30,31,2d,30,30,30,30,30\n",
                    i);
      break;
  }
  out += buf;
}

// Keys as Wine writes them in a fresh prefix, and in its order: class registrations with GUIDs,
// interfaces, fonts with text outside ASCII, services with binary data over several lines;
// about 190 bytes each, a quarter of `bytes` of each kind.
std::string GeneratedKeys(size_t bytes, size_t start) {
  std::string out;
  char buf[512];
  for (size_t kind = 0; kind < 4; ++kind) {
    const size_t end = bytes * (kind + 1) / 4;
    for (size_t i = start; out.size() < end; ++i) {
      AppendKey(out, buf, sizeof buf, kind, i);
    }
  }
  return out;
}

std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// A prefix with the demo studio and single project, registered as the demo registers them, over
// the hive files given (none: the demo's own).
void SetUp(const std::string& prefix, const std::string& system_reg, const std::string& user_reg) {
  kav::EnsurePrefix(prefix);
  if (!system_reg.empty()) std::ofstream(prefix + "/system.reg", std::ios::binary) << system_reg;
  if (!user_reg.empty()) std::ofstream(prefix + "/user.reg", std::ios::binary) << user_reg;
  const fs::path examples = fs::path(KAV_SOURCE_DIR) / "examples";
  const fs::path drive_c = fs::path(prefix) / "drive_c";
  fs::create_directories(drive_c / "Projekte");
  fs::copy(examples / "studio", drive_c / "Kavorin", fs::copy_options::recursive);
  fs::copy(examples / "single", drive_c / "Projekte", fs::copy_options::recursive);
  kav::FileRegistryStore registry(prefix);
  kav::bench::RegisterDemo(registry);
  registry.Write(kav::Hive::kCurrentUser, kav::kStudioKey, "DefaultProjectsPath", "C:\\Projekte");
}

// The wall time of conversion number `run` (into new targets); negative when it failed.
double Conversion(const std::string& kavconvert, const std::string& prefix, int run) {
  const std::string n = std::to_string(run);
  const kav::bench::ChildRun child =
      kav::bench::RunChild({kavconvert, "--prefix", prefix, "convert", "Anlage", "--server-name",
                            "S" + n, "--server-path", "C:\\Out\\S" + n, "--client-name", "C" + n,
                            "--client-path", "C:\\Out\\C" + n, "--yes"});
  return child.succeeded() ? child.seconds : -1;
}

double Median(std::vector<double> times) {
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_wine_hive KAVCONVERT [--system-reg FILE] [MB...]\n");
    return 2;
  }
  const std::string kavconvert = argv[1];
  std::string base;
  std::vector<double> sizes;
  for (int i = 2; i < argc; ++i) {
    if (std::string(argv[i]) == "--system-reg" && i + 1 < argc) {
      base = ReadWhole(argv[++i]);
      if (base.empty()) {
        std::fprintf(stderr, "bench_wine_hive: cannot read %s\n", argv[i]);
        return 1;
      }
    } else {
      sizes.push_back(std::atof(argv[i]));
    }
  }
  if (sizes.empty()) sizes = {1.7, 9};
  if (base.empty()) {
    base = "WINE REGISTRY Version 2\n;; All keys relative to \\\\Machine\n\n#arch=win64\n";
  }
  const std::string user_reg =
      "WINE REGISTRY Version 2\n;; All keys relative to \\\\User\\\\S-1-5-21-0-0-0-1000\n\n"
      "#arch=win64\n" +
      GeneratedKeys(24 * 1024, 0);

  for (double mb : sizes) {
    const size_t bytes = static_cast<size_t>(mb * 1024 * 1024);
    std::string system_reg = base;
    if (system_reg.size() < bytes) system_reg += GeneratedKeys(bytes - system_reg.size(), 1 << 20);

    kav::testing::TempDir dir;
    SetUp(dir.path() + "/demo", "", "");
    SetUp(dir.path() + "/wine", system_reg, user_reg);
    // Taken in turns, so that a load on the machine weighs on both alike.
    std::vector<double> demo_times, wine_times;
    for (int run = 0; run < kRuns; ++run) {
      demo_times.push_back(Conversion(kavconvert, dir.path() + "/demo", run));
      wine_times.push_back(Conversion(kavconvert, dir.path() + "/wine", run));
      if (demo_times.back() < 0 || wine_times.back() < 0) {
        std::fprintf(stderr, "bench_wine_hive: kavconvert failed\n");
        return 1;
      }
    }
    const double demo = Median(demo_times), wine = Median(wine_times);
    std::printf("hive_mb=%.1f conversion_s=%.3f demo_s=%.3f ratio=%.2f\n",
                static_cast<double>(system_reg.size()) / (1024 * 1024), wine, demo, wine / demo);
    std::fflush(stdout);
  }
  return 0;
}
