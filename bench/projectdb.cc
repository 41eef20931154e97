// The database work of both roles against its floor, at three sizes of index texts.
//
//   bench_projectdb [--phases] [--runs N] [TEXTS...]
//
// For each size it builds a single project database (TEXTS index texts in 1,000, 10,000 or
// 50,000 groups) in a fresh prefix. The converter side runs in a child process of its own (this
// program again, so that its peak RSS from wait4 is the converter's alone): for the client and
// then the server it copies the file through the file-system port, opens it through the engine,
// opens all tables, prunes tables and index texts, writes the system entries, renames the
// formula values (server) and closes. The floor is a shell doing the same with `cp` and the same
// changes as set-based SQL in one transaction per role in the sqlite3 shell. Both are timed as
// whole child processes, best of N runs (default 3). The two results are compared by a digest of
// every table. Prints one line per size:
//   texts=N converter_s=... floor_s=... ratio=... peak_rss_mb=...
// and with --phases the converter's time per step.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "database/sqlite_engine.h"
#include "demo_prefix.h"
#include "files/linux_file_system.h"
#include "files/prefix.h"
#include "fixtures/fake_central_view.h"
#include "fixtures/fakes.h"
#include "fixtures/project_db_builder.h"
#include "fixtures/recording_user_interface.h"
#include "fixtures/temp_prefix.h"
#include "fixtures/test_rig.h"
#include "projectdb/formula_values.h"
#include "projectdb/index_texts.h"
#include "projectdb/system_entries.h"
#include "projectdb/table_pruning.h"
#include "projectdb/table_sets.h"

namespace {

using kav::testing::ProjectDbOptions;

constexpr char kSingle[] = "C:\\Projects\\Single.kav";
constexpr char kClient[] = "C:\\Client\\Client.kav";
constexpr char kServer[] = "C:\\Server\\Server.kav";
constexpr char kFormulaOld[] = "Single_Formula.";
constexpr char kFormulaNew[] = "Server.";

std::string Host(const std::string& prefix, std::string_view windows_path) {
  std::string host = prefix + "/drive_c/";
  for (char c : windows_path.substr(3)) host += c == '\\' ? '/' : c;
  return host;
}

double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The converter side, in the child: both roles' database steps as the builders run them.
int ConverterSide(const std::string& prefix) {
  kav::LinuxFileSystem fs(prefix);
  kav::SqliteEngine engine(fs);
  kav::testing::MapRegistry registry;
  kav::RecordingUserInterface ui;
  kav::SystemClock clock;
  kav::LoadedConverter c(kav::Ports{fs, registry, ui, clock, engine});
  kav::testing::FakeCentralView dialog;
  dialog.client_name = "Client";
  dialog.client_path = "C:\\Client";
  dialog.server_name = "Server";
  dialog.server_path = "C:\\Server";

  std::string phases;
  double mark = Now();
  auto step = [&](const char* name, const std::function<void()>& work) {
    work();
    double now = Now();
    phases += std::string(name) + "=" + std::to_string(now - mark) + " ";
    mark = now;
  };
  step("client_copy", [&] { fs.CopyFile(kSingle, kClient); });
  step("client_open", [&] { c.client().database = engine.OpenDatabase(kClient); });
  step("client_tables", [&] { kav::OpenAllClientTables(c); });
  step("client_prune", [&] { kav::RemoveClientTables(c); });
  step("client_texts", [&] { kav::RemoveClientIndexTexts(c); });
  step("client_entries", [&] {
    std::string designer;
    kav::WriteClientSystemEntries(c, dialog.Request(), designer);
  });
  step("client_close", [&] { kav::CloseAllClientTables(c); });
  step("server_copy", [&] { fs.CopyFile(kSingle, kServer); });
  step("server_open", [&] { c.server().database = engine.OpenDatabase(kServer); });
  step("server_tables", [&] { kav::OpenAllServerTables(c); });
  step("server_prune", [&] { kav::RemoveServerTables(c); });
  step("server_texts", [&] { kav::RemoveServerIndexTexts(c); });
  step("server_entries", [&] {
    bool formula = false;
    kav::WriteServerSystemEntries(c, dialog.Request(), formula);
  });
  step("server_formulas", [&] { kav::ChangeFormulaValues(c, kFormulaOld, kFormulaNew); });
  step("server_close", [&] { kav::CloseAllServerTables(c); });
  for (const kav::RecordedBox& box : ui.boxes) {
    std::fprintf(stderr, "%s: %s\n", box.title.c_str(), box.text.c_str());
  }
  std::printf("%s\n", phases.c_str());
  return ui.boxes.empty() ? 0 : 1;
}

struct Run {
  double seconds;
  long peak_rss_kb;
  bool ok;
  std::string output;
};

// Runs a child to its end: wall time, peak RSS, success and what it printed.
Run RunChild(const std::vector<std::string>& argv) {
  int out[2];
  if (pipe(out) != 0) std::exit(3);
  double start = Now();
  pid_t pid = fork();
  if (pid == 0) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    close(out[1]);
    execv(args[0], args.data());
    _exit(127);
  }
  close(out[1]);
  std::string output;
  char buffer[4096];
  for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) output.append(buffer, n);
  close(out[0]);
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  double seconds = Now() - start;
  return {seconds, usage.ru_maxrss, WIFEXITED(status) && WEXITSTATUS(status) == 0, output};
}

void WriteText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--converter-side") return ConverterSide(argv[2]);

  bool phases = false;
  int runs = 3;
  std::vector<int> sizes;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--phases") {
      phases = true;
    } else if (arg == "--runs" && i + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else {
      sizes.push_back(std::atoi(argv[i]));
    }
  }
  if (sizes.empty()) sizes = {10000, 100000, 1000000};
  const std::string self = std::filesystem::canonical("/proc/self/exe").string();

  for (int texts : sizes) {
    kav::testing::TempDir dir;
    const std::string prefix = dir.path();
    kav::EnsurePrefix(prefix);
    for (const char* folder : {"Projects", "Client", "Server", "Floor"}) {
      std::filesystem::create_directories(prefix + "/drive_c/" + folder);
    }
    ProjectDbOptions options;
    options.texts = texts;
    options.groups = kav::bench::GroupsFor(texts);
    options.formulas = texts / 1000;
    const std::string single = Host(prefix, kSingle);
    kav::testing::BuildProjectDatabase(single, options);

    kav::testing::ReferenceConversion client;
    client.server = false;
    client.name = "Client";
    client.path = "C:\\Client";
    client.server_name = "Server";
    client.designer_extension = "vbg";
    kav::testing::ReferenceConversion server;
    server.name = "Server";
    server.path = "C:\\Server";
    server.formula_old = kFormulaOld;
    server.formula_new = kFormulaNew;
    const std::string floor_dir = prefix + "/drive_c/Floor";
    WriteText(floor_dir + "/client.sql", kav::testing::ReferenceSql(options, client));
    WriteText(floor_dir + "/server.sql", kav::testing::ReferenceSql(options, server));
    const std::string script = "set -e; cd '" + floor_dir + "'; cp '" + single +
                               "' Client.kav; sqlite3 Client.kav < client.sql; cp '" + single +
                               "' Server.kav; sqlite3 Server.kav < server.sql";

    Run best_converter{1e9, 0, true, ""}, best_floor{1e9, 0, true, ""};
    long peak_kb = 0;
    for (int r = 0; r < runs; ++r) {
      Run converter = RunChild({self, "--converter-side", prefix});
      Run floor = RunChild({"/bin/sh", "-c", script});
      if (!converter.ok || !floor.ok) {
        std::fprintf(stderr, "texts=%d: the %s side failed\n", texts,
                     converter.ok ? "floor" : "converter");
        return 1;
      }
      peak_kb = std::max(peak_kb, converter.peak_rss_kb);
      if (converter.seconds < best_converter.seconds) best_converter = converter;
      if (floor.seconds < best_floor.seconds) best_floor = floor;
    }
    for (const char* role : {"Client", "Server"}) {
      const std::string mine = prefix + "/drive_c/" + role + "/" + role + ".kav";
      const std::string theirs = floor_dir + "/" + role + ".kav";
      if (kav::testing::DigestDatabase(mine) != kav::testing::DigestDatabase(theirs)) {
        std::fprintf(stderr, "texts=%d: the %s database differs from the floor's\n", texts, role);
        return 1;
      }
    }
    std::printf("texts=%d converter_s=%.3f floor_s=%.3f ratio=%.2f peak_rss_mb=%.1f\n", texts,
                best_converter.seconds, best_floor.seconds,
                best_converter.seconds / best_floor.seconds, peak_kb / 1024.0);
    if (phases) std::printf("  %s", best_converter.output.c_str());
    std::fflush(stdout);
  }
  return 0;
}
