// The whole command-line conversion against its floor, at three sizes of index texts (or the
// sizes given; 5000000 is the large one worth adding: a 300 MB database).
//
//   bench_conversion KAVCONVERT [SIZE...]
//
// For each size it builds a single project (database with N texts, a Visual Basic project group)
// in a fresh prefix, runs `kavconvert convert` as a child process (wall time and peak RSS from
// wait4), and then the floor: copying the project file twice, the same database changes as
// set-based SQL in one transaction per role with the sqlite3 shell, and `cp -r` of the Visual
// Basic files. Before the real conversion it runs the same conversion as a dry run (on the same
// untouched prefix), and after it times saving the account the real run saved (its JSON written
// again into both new project folders, through the same file-system port). Peak memory is the
// whole process's (its largest resident set, counted exactly: see child_process.h). Prints:
// texts=N converter_s=... floor_s=... ratio=... peak_rss_mb=... dry_run_s=... dry_ratio=...
// dry_peak_rss_mb=... account_save_ms=... account_share=...
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "child_process.h"
#include "converter/conversion_account.h"
#include "demo_prefix.h"
#include "files/linux_file_system.h"
#include "fixtures/project_db_builder.h"
#include "fixtures/vb_project_builder.h"

namespace {

using namespace kav::testing;

using kav::bench::ChildRun;
using kav::bench::RunChild;

void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// The figures of one round at one size, or nullopt (after its message) when a run failed.
struct Round {
  double converter_s, floor_s, peak_rss_kb, dry_run_s, dry_peak_rss_kb, save_s;
};

std::optional<Round> RunRound(const std::string& kavconvert, int texts) {
  TestDrives drives;
  const ProjectDbOptions db = kav::bench::WriteGeneratedDemo(drives, texts);
  const std::string single = drives.Host("C:\\Projekte\\Anlage\\Anlage.kav");

  const std::vector<std::string> convert = kav::bench::ConvertCommand(kavconvert, drives);
  std::vector<std::string> dry = convert;
  dry.push_back("--dry-run");
  ChildRun dry_run = RunChild(dry, /*exact_peak=*/true);
  if (!dry_run.succeeded()) {
    std::fprintf(stderr, "texts=%d: the dry run failed (status %d)\n", texts, dry_run.status);
    return std::nullopt;
  }
  ChildRun converter = RunChild(convert, /*exact_peak=*/true);
  if (!converter.succeeded()) {
    std::fprintf(stderr, "texts=%d: kavconvert failed (status %d)\n", texts, converter.status);
    return std::nullopt;
  }
  // Saving the account: the same bytes written the same way, into both folders.
  double save_seconds = 0;
  {
    kav::LinuxFileSystem fs(drives.prefix());
    const std::string account =
        fs.ReadFile("C:\\Out\\Client\\" + std::string(kav::kAccountFileName));
    const auto start = std::chrono::steady_clock::now();
    for (const char* folder : {"C:\\Out\\Client\\", "C:\\Out\\Server\\"}) {
      fs.WriteFile(folder + std::string(kav::kAccountFileName), account);
    }
    save_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }

  // The floor: the same work done the plain way.
  const std::string out = drives.Host("C:\\Floor");
  WriteFile(drives.Host("C:\\client.sql"), ReferenceSql(db, {.server = false,
                                                             .name = "C",
                                                             .path = "C:\\Floor\\Client",
                                                             .server_name = "S",
                                                             .designer_extension = "vbg",
                                                             .formula_old = "",
                                                             .formula_new = ""}));
  WriteFile(drives.Host("C:\\server.sql"), ReferenceSql(db, {.server = true,
                                                             .name = "S",
                                                             .path = "C:\\Floor\\Server",
                                                             .server_name = "",
                                                             .designer_extension = "",
                                                             .formula_old = "Anlage_Formula.",
                                                             .formula_new = "S."}));
  const std::string projekte = drives.Host("C:\\Projekte");
  const std::string script = "set -e; mkdir -p '" + out + "/Client' '" + out + "/Server'; cp '" +
                             single + "' '" + out + "/Client/C.kav'; cp '" + single + "' '" + out +
                             "/Server/S.kav'; sqlite3 '" + out + "/Client/C.kav' < '" +
                             drives.Host("C:\\client.sql") + "'; sqlite3 '" + out +
                             "/Server/S.kav' < '" + drives.Host("C:\\server.sql") + "'; cp -r '" +
                             projekte + "/Anlage' '" + out + "/Client/vb'; cp -r '" + projekte +
                             "/Shared' '" + out + "/Client/Tools'";
  ChildRun floor = RunChild({"bash", "-c", script});
  if (!floor.succeeded()) {
    std::fprintf(stderr, "texts=%d: the floor script failed\n", texts);
    return std::nullopt;
  }
  return Round{converter.seconds,
               floor.seconds,
               static_cast<double>(converter.peak_rss_kb),
               dry_run.seconds,
               static_cast<double>(dry_run.peak_rss_kb),
               save_seconds};
}

// The median of `values` (five rounds: the third smallest).
double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t mid = values.size() / 2;
  return values.size() % 2 == 1 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_conversion KAVCONVERT [SIZE...]\n");
    return 2;
  }
  const std::string kavconvert = argv[1];
  std::vector<int> sizes;
  for (int i = 2; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
  if (sizes.empty()) sizes = {10000, 100000, 1000000};

  for (int texts : sizes) {
    const int runs = texts < 100000 ? 5 : 1;
    std::vector<Round> rounds;
    for (int i = 0; i < runs; ++i) {
      std::optional<Round> round = RunRound(kavconvert, texts);
      if (!round) return 1;
      rounds.push_back(*round);
    }
    auto median = [&](double Round::*figure) {
      std::vector<double> values;
      for (const Round& r : rounds) values.push_back(r.*figure);
      return Median(std::move(values));
    };
    const double converter_s = median(&Round::converter_s);
    const double floor_s = median(&Round::floor_s);
    const double dry_run_s = median(&Round::dry_run_s);
    const double save_s = median(&Round::save_s);
    std::printf(
        "texts=%d converter_s=%.3f floor_s=%.3f ratio=%.2f peak_rss_mb=%.2f dry_run_s=%.3f "
        "dry_ratio=%.2f dry_peak_rss_mb=%.2f account_save_ms=%.2f account_share=%.3f%% runs=%d\n",
        texts, converter_s, floor_s, converter_s / floor_s, median(&Round::peak_rss_kb) / 1024.0,
        dry_run_s, dry_run_s / converter_s, median(&Round::dry_peak_rss_kb) / 1024.0, save_s * 1000,
        100 * save_s / converter_s, runs);
    std::fflush(stdout);
  }
  return 0;
}
