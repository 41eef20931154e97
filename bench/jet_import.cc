// kavconvert import against the floor of a second reader: reading and writing about 100 MB of
// Jet pages into SQLite, next to mdb-export of every table of the same files into text files.
// No large real Jet file is at hand, so the largest shared one (testV2000.mdb, 3 MB) is imported
// as many times as make the size (each import a process of its own, as a user runs it).
//   bench_jet_import [MEGABYTES [JETFILE]]
// Prints both totals, their ratio (the goal: at most 2) and the peak memory of the reader's
// child process.
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"

namespace {

std::string Output(const std::string& command) {
  std::string text;
  if (std::FILE* p = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) text.append(buffer, n);
    ::pclose(p);
  }
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  const double megabytes = argc > 1 ? std::atof(argv[1]) : 100;
  const std::string jet =
      argc > 2 ? argv[2]
               : std::string(KAV_SOURCE_DIR) + "/../shared/jet/jahlborn-jackcess/testV2000.mdb";
  const std::string program = std::filesystem::canonical("/proc/self/exe").parent_path().string() +
                              "/../src/app/kavconvert";
  struct stat st {};
  if (::stat(jet.c_str(), &st) != 0 || std::system("command -v mdb-export >/dev/null") != 0) {
    std::fprintf(stderr, "bench_jet_import: needs %s and mdb-export\n", jet.c_str());
    return 1;
  }
  const int times =
      std::max(1, static_cast<int>(megabytes * 1048576 / static_cast<double>(st.st_size) + 0.5));
  std::vector<std::string> tables;
  std::istringstream listed(Output("timeout 60 mdb-tables -1 '" + jet + "'"));
  for (std::string line; std::getline(listed, line);) tables.push_back(line);
  char folder_template[] = "/tmp/kav-bench-jet-XXXXXX";
  const std::string folder = ::mkdtemp(folder_template);

  double ours = 0;
  double theirs = 0;
  long ours_rss = 0;
  for (int i = 0; i < times; ++i) {
    const std::string target = folder + "/import" + std::to_string(i) + ".kav";
    const kav::bench::ChildRun run = kav::bench::RunChild({program, "import", jet, target});
    if (!run.succeeded()) {
      std::fprintf(stderr, "bench_jet_import: the import failed\n");
      return 1;
    }
    ours += run.seconds;
    ours_rss = std::max(ours_rss, run.peak_rss_kb);
    std::filesystem::remove(target);
    for (const std::string& table : tables) {
      const std::string out = folder + "/" + std::to_string(i) + ".csv";
      const kav::bench::ChildRun exported = kav::bench::RunChild(
          {"sh", "-c", "mdb-export -b hex '" + jet + "' '" + table + "' > '" + out + "'"});
      theirs += exported.seconds;
      std::filesystem::remove(out);
    }
  }
  std::filesystem::remove_all(folder);
  rusage children{};
  ::getrusage(RUSAGE_CHILDREN, &children);
  std::printf("Jet data read: %.1f MB (%d x %s)\n",
              static_cast<double>(st.st_size) * times / 1048576, times, jet.c_str());
  std::printf("kavconvert import:      %.2f s\n", ours);
  std::printf("mdb-export, all tables: %.2f s\n", theirs);
  std::printf("ratio: %.2f (goal: at most 2)\n", ours / theirs);
  std::printf("peak memory: kavconvert %ld KB; largest child process %ld KB\n", ours_rss,
              children.ru_maxrss);
  return 0;
}
