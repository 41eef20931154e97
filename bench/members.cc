// The whole command-line conversion of a single project whose startup project names many member
// files, against `cp -r` of the same tree; and of one whose project names many member files that
// do not exist (each is passed over and noted in the account).
//
//   bench_members KAVCONVERT [MEMBER_FILES=40000] [MISSING_LINES=100000]
//
// The members are modules (one file each) beside the startup project; the database is small
// (1,000 texts), so that the files dominate. Prints:
// member_files=N converter_s=... cp_s=... ratio=...
// missing_lines=M converter_s=... passed_over=...
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "demo_prefix.h"
#include "fixtures/vb_project_builder.h"

namespace {

using kav::bench::ChildRun;
using kav::bench::RunChild;
using kav::testing::TestDrives;

constexpr char kProject[] = "C:\\Projekte\\Anlage\\Anlage.vbp";

// Adds `count` module lines to the startup project, each naming M<n>.bas beside it; writes the
// files when `present`.
void AddModules(const TestDrives& drives, int count, bool present) {
  const std::string project = drives.Host(kProject);
  std::ofstream lines(project, std::ios::binary | std::ios::app);
  const std::string folder = project.substr(0, project.rfind('/') + 1);
  for (int i = 0; i < count; ++i) {
    const std::string name = "M" + std::to_string(i);
    lines << "Module=" << name << "; " << name << ".bas\r\n";
    if (present) {
      std::ofstream(folder + name + ".bas", std::ios::binary)
          << "Attribute VB_Name = \"" << name << "\"\r\nOption Explicit\r\n";
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_members KAVCONVERT [MEMBER_FILES] [MISSING_LINES]\n");
    return 2;
  }
  const std::string kavconvert = argv[1];
  const int members = argc > 2 ? std::atoi(argv[2]) : 40000;
  const int missing = argc > 3 ? std::atoi(argv[3]) : 100000;

  {
    TestDrives drives;
    kav::bench::WriteGeneratedDemo(drives, 1000);
    AddModules(drives, members, true);
    const std::string tree = drives.Host("C:\\Projekte\\Anlage");
    ChildRun cp = RunChild({"cp", "-r", tree, drives.Host("C:\\CpCopy")});
    ChildRun run = RunChild(kav::bench::ConvertCommand(kavconvert, drives));
    if (!cp.succeeded() || !(run.succeeded() || WEXITSTATUS(run.status) == 3)) {
      std::fprintf(stderr, "member_files=%d: a run failed (status %d)\n", members, run.status);
      return 1;
    }
    std::printf("member_files=%d converter_s=%.3f cp_s=%.3f ratio=%.2f peak_rss_mb=%.1f\n", members,
                run.seconds, cp.seconds, run.seconds / cp.seconds, run.peak_rss_kb / 1024.0);
    std::fflush(stdout);
  }
  {
    TestDrives drives;
    kav::bench::WriteGeneratedDemo(drives, 1000);
    AddModules(drives, missing, false);
    ChildRun run = RunChild(kav::bench::ConvertCommand(kavconvert, drives));
    if (!(run.succeeded() || WEXITSTATUS(run.status) == 3)) {
      std::fprintf(stderr, "missing_lines=%d: kavconvert failed (status %d)\n", missing,
                   run.status);
      return 1;
    }
    std::ifstream account(drives.Host("C:\\Out\\Client\\ConversionAccount.json"));
    const std::string json((std::istreambuf_iterator<char>(account)), {});
    size_t passed_over = 0;
    for (size_t at = json.find("member file does not exist"); at != std::string::npos;
         at = json.find("member file does not exist", at + 1)) {
      ++passed_over;
    }
    std::printf("missing_lines=%d converter_s=%.3f passed_over=%zu peak_rss_mb=%.1f\n", missing,
                run.seconds, passed_over, run.peak_rss_kb / 1024.0);
  }
  return 0;
}
