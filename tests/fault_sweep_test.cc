// The fault sweep: the fixture's single project (a project group with a formula project and
// libraries) is converted once cleanly, counting the port calls K, and then once for every call
// index 1..K with that call failing, and once for every index with the process crashing there,
// each in a fresh machine. After each run the disk must show what the design promises: the
// single project unchanged, no file half-written, no registry value lost, a reported failure
// with its message, and after a crash the next conversion cleaning up and succeeding.
//
// KAV_SWEEP=full runs every index; by default every kDefaultStride-th index runs (and the last
// one), so that CI stays short. The work is split into shards that CTest runs in parallel.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "component/connect.h"
#include "conversion/single_project_files.h"
#include "fixtures/conversion_fixture.h"
#include "fixtures/fault_injection.h"
#include "fixtures/project_db_builder.h"
#include "registry/wine_registry.h"

namespace kav::testing {
namespace {

namespace fs = std::filesystem;

const HeadlessInputs kInputs{"S1", "C:\\Out\\Server", "C1", "C:\\Out\\Client"};
constexpr const char* kSingle = "Single1";
constexpr int kShards = 12;
constexpr uint64_t kDefaultStride = 7;
constexpr int kRunTimeoutSeconds = 120;

bool FullSweep() {
  const char* mode = std::getenv("KAV_SWEEP");
  return mode != nullptr && std::string(mode) == "full";
}

// KAV_SWEEP_INDEX=N runs call index N alone (to look into one broken run); 0 when unset.
uint64_t OnlyIndex() {
  const char* index = std::getenv("KAV_SWEEP_INDEX");
  return index == nullptr ? 0 : std::strtoull(index, nullptr, 10);
}

std::string ReadHost(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Names that a crash may leave in a target directory and that say what they are: the file
// system port's temporaries and the database's rollback journal.
bool IsTemporaryName(const std::string& name) {
  return GlobMatch("~kav-*.tmp", name) || GlobMatch("*.kav-journal", name);
}

// Every value of both hives: "<hive>|<key>|<name>" -> value.
using RegistryValues = std::map<std::string, RegistryValue>;

// A machine with the studio and the single project, and what a run needs to look at it.
class SweepMachine {
 public:
  SweepMachine() {
    m.InstallStudio();
    SingleProjectOptions single;
    single.name = kSingle;
    m.AddSingleProject(single);
    // A member on another drive, named by its full path: the single project reaches beyond its
    // folder, and what lies there is the single project's too.
    m.files.WriteProject({.folder = "D:\\Common", .name = "Common"});
    std::ofstream(m.Host("C:\\Projects\\Single1\\Single1.vbg"), std::ios::app)
        << "Project=D:\\Common\\Common.vbp\r\n";
    drive_c_ = fs::canonical(m.Host("C:\\"));
  }

  // Every file of the single project as the conversion finds it (its database, group, members
  // and what they name, wherever they lie), with its content; a missing one as "".
  std::map<std::string, std::string> SingleProjectFiles() {
    std::map<std::string, std::string> files;
    for (const std::string& file :
         FindSingleProjectFiles(m.Load(), "C:\\Projects\\Single1", kSingle).files) {
      const std::string host = m.Host(file);
      files[file] = fs::exists(host) ? ReadHost(host) : "";
    }
    return files;
  }

  // Relative path (below drive C's folder) of a Windows path, through the real port.
  std::string Relative(std::string_view windows_path) {
    return fs::weakly_canonical(m.fs.ToHostPath(windows_path)).lexically_relative(drive_c_);
  }
  fs::path Absolute(const std::string& relative) const { return drive_c_ / relative; }

  // Every file and folder on the drives but the targets' folder, with its content.
  std::map<std::string, FileState> Outside() const {
    std::map<std::string, FileState> all;
    for (const char* drive : {"C:\\", "D:\\"}) {
      for (auto& [path, state] : m.files.Snapshot(drive)) {
        if (path == "Out/" || path.starts_with("Out/")) continue;
        all[std::string(drive) + path] = state;
      }
    }
    return all;
  }

  // Files in the target directories, relative to drive C's folder.
  std::vector<std::string> TargetFiles() const {
    std::vector<std::string> files;
    for (const char* target : {"Out/Server", "Out/Client"}) {
      const fs::path root = drive_c_ / target;
      std::error_code ec;
      if (!fs::exists(root, ec)) continue;
      for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (entry.is_regular_file()) files.push_back(entry.path().lexically_relative(drive_c_));
      }
    }
    std::sort(files.begin(), files.end());
    return files;
  }

  // The values of both hives; a hive that does not parse is named in `problems`.
  RegistryValues Registry(std::vector<std::string>& problems) const {
    RegistryValues values;
    for (Hive hive : {Hive::kLocalMachine, Hive::kCurrentUser}) {
      const std::string path = m.registry.HivePath(hive);
      if (!fs::exists(path)) continue;
      try {
        WineRegistry reg = WineRegistry::Parse(
            ReadHost(path), hive == Hive::kLocalMachine ? HiveKind::kMachine : HiveKind::kUser,
            path);
        for (const RegistryKey& key : reg.keys()) {
          for (const RegistryValue& value : key.values) {
            values[std::string(hive == Hive::kLocalMachine ? "HKLM|" : "HKCU|") + key.path + "|" +
                   value.name] = value;
          }
        }
      } catch (const std::exception& e) {
        problems.push_back(std::string("registry file does not parse: ") + e.what());
      }
    }
    return values;
  }

  // The database's content as the next opener sees it: a hot journal beside it rolled back
  // first. That happens on a copy of both files, so that the disk stays as the run left it.
  static std::string Dump(const fs::path& path) {
    TempDir scratch;
    const fs::path copy = fs::path(scratch.path()) / path.filename();
    fs::copy_file(path, copy);
    fs::path journal = path;
    journal += "-journal";
    if (fs::exists(journal)) fs::copy_file(journal, copy.string() + "-journal");
    ExecSql(copy, "PRAGMA schema_version;");
    return DumpDatabase(copy);
  }

  ConversionMachine m;

 private:
  fs::path drive_c_;
};

// What the clean run did and left.
struct CleanRun {
  uint64_t calls = 0;
  std::vector<PortCall> log;
  std::string result;
  std::vector<std::string> boxes;
  // Every content a file of the targets had when a call committed it, by relative path.
  std::map<std::string, std::set<std::string>> versions;
  std::map<std::string, std::string> final_files;  // relative path -> bytes (databases: dump)
  std::string single_dump;                         // the single project's database
  RegistryValues registry;                         // after the run
  // Each database's complete work, by relative path: as the clean run leaves it, and as a run
  // leaves it that finds no formula project (the server then renames no formula values), which
  // is what the server does whenever the client's step that finds the formula project failed.
  std::map<std::string, std::set<std::string>> complete;
};

std::vector<std::string> BoxTexts(const std::vector<RecordedBox>& boxes) {
  std::vector<std::string> texts;
  for (const RecordedBox& b : boxes) texts.push_back(b.title + ": " + b.text);
  return texts;
}

size_t ContentHash(const std::string& bytes) { return std::hash<std::string>{}(bytes); }

bool IsDatabase(const std::string& relative) { return relative.ends_with(".kav"); }

// The files of the targets as they are: bytes, databases as their dumps.
std::map<std::string, std::string> FinalFiles(SweepMachine& machine,
                                              std::vector<std::string>& problems) {
  std::map<std::string, std::string> files;
  for (const std::string& file : machine.TargetFiles()) {
    try {
      files[file] = IsDatabase(file) ? SweepMachine::Dump(machine.Absolute(file))
                                     : ReadHost(machine.Absolute(file));
    } catch (const std::exception& e) {
      problems.push_back(file + ": " + e.what());
    }
  }
  return files;
}

// Converts the single project through ports wrapped on `plan`, in this process.
std::string ConvertThrough(SweepMachine& machine, FaultPlan& plan,
                           std::function<void(std::string_view path)> on_commit = {}) {
  ConversionMachine& m = machine.m;
  FaultyFileSystem faulty_fs(m.fs, plan);
  FaultyRegistry registry(m.registry, plan);
  FaultyEngine engine(m.engine, plan);
  if (on_commit) faulty_fs.on_commit = [&](std::string_view, std::string_view p) { on_commit(p); };
  LoadedConverter converter(Ports{faulty_fs, registry, m.ui, m.clock, engine});
  HeadlessDialogFactory dialogs(converter, kInputs, nullptr);
  converter.dialogs = &dialogs;
  return ConvertSingleToClientServer(converter, kSingle);
}

const CleanRun& Clean() {
  static const CleanRun* run = [] {
    auto* clean = new CleanRun;
    SweepMachine machine;
    ConversionMachine& m = machine.m;
    FaultPlan plan;
    plan.set_keep_log(true);
    clean->result = ConvertThrough(machine, plan, [&](std::string_view path) {
      const std::string relative = machine.Relative(path);
      clean->versions[relative].insert(ReadHost(machine.Absolute(relative)));
    });
    clean->calls = plan.calls();
    clean->log = plan.log();
    clean->boxes = BoxTexts(m.ui.boxes);
    std::vector<std::string> problems;
    clean->final_files = FinalFiles(machine, problems);
    clean->registry = machine.Registry(problems);
    clean->single_dump = SweepMachine::Dump(m.Host("C:\\Projects\\Single1\\Single1.kav"));
    SweepMachine without_formulas;
    FaultPlan no_formula_project;
    no_formula_project.FailMatching("FileSystem::FileExists", "*\\Single1 Formula.vbp");
    ConvertThrough(without_formulas, no_formula_project);
    for (const auto& files : {clean->final_files, FinalFiles(without_formulas, problems)}) {
      for (const auto& [file, content] : files) {
        if (IsDatabase(file)) clean->complete[file].insert(content);
      }
    }
    if (!problems.empty()) throw std::runtime_error("clean run: " + problems.front());
    return clean;
  }();
  return *run;
}

enum class Mode { kFail, kCrash };

// What one faulty run found wrong: `problems` break a promise; `known` are faults already found
// and shown by a disabled test below, counted until they are mended.
struct Verdict {
  std::vector<std::string> problems;
  std::vector<std::string> known;
  size_t leftovers = 0;  // temporaries a crash left (the next conversion must remove them)
};

// The faults the sweep has found in the program. Each is shown by the DISABLED_ test named here;
// when it is mended, its entry goes and the test is enabled.
struct KnownFault {
  const char* problem;    // what the check says, up to its file name
  const char* operation;  // the failed call (GlobMatch patterns)
  const char* path;
  const char* test;
};
// None at present: the half-converted database after a failed step, the silent group-file
// failures and the stale journal that the sweep found are mended, and their tests below run.
constexpr std::array<KnownFault, 0> kKnownFaults{};

bool IsKnownFault(const std::string& problem, const PortCall& faulted) {
  return std::any_of(std::begin(kKnownFaults), std::end(kKnownFaults), [&](const KnownFault& f) {
    return problem.starts_with(f.problem) && GlobMatch(f.operation, faulted.operation) &&
           GlobMatch(f.path, faulted.path);
  });
}

// What one faulty run found wrong; empty when every promise held.
Verdict SweepOne(Mode mode, uint64_t index) {
  const CleanRun& clean = Clean();
  std::vector<std::string> problems;
  SweepMachine machine;
  ConversionMachine& m = machine.m;
  const auto outside_before = machine.Outside();
  const auto single_before = machine.SingleProjectFiles();
  const RegistryValues registry_before = machine.Registry(problems);

  const ChildOutcome child = RunInChild(
      [&](int out) {
        FaultPlan plan;
        if (mode == Mode::kFail) plan.FailCall(index);
        if (mode == Mode::kCrash) plan.CrashAtCall(index);
        std::string result, escaped;
        try {
          // Each commit goes out at once, so that what a crash cuts short is known.
          result = ConvertThrough(machine, plan, [&](std::string_view path) {
            const std::string relative = machine.Relative(path);
            WriteField(out, "commit\t" + relative + "\t" +
                                std::to_string(ContentHash(ReadHost(machine.Absolute(relative)))));
          });
        } catch (const std::exception& e) {
          escaped = e.what();
        } catch (...) {
          escaped = "an exception that is no std::exception";
        }
        for (const std::string& box : BoxTexts(m.ui.boxes)) WriteField(out, "box\t" + box);
        for (const PortCall& call : plan.failed()) {
          WriteField(out, "faulted\t" + call.operation + "\t" + call.path);
        }
        WriteField(out, "escaped\t" + escaped);
        WriteField(out, "result\t" + result);
      },
      kRunTimeoutSeconds);

  std::string result;
  std::vector<std::string> boxes;
  std::map<std::string, std::set<size_t>> committed;  // relative path -> content hashes
  bool fault_hit = false, finished = false;
  PortCall faulted;  // the call made to fail, when the run reached it
  for (const std::string& field : ReadFields(child.output)) {
    const size_t tab = field.find('\t');
    const std::string key = field.substr(0, tab), value = field.substr(tab + 1);
    if (key == "commit") {
      const size_t second = value.find('\t');
      committed[value.substr(0, second)].insert(std::stoull(value.substr(second + 1)));
    } else if (key == "box") {
      boxes.push_back(value);
    } else if (key == "faulted") {
      const size_t second = value.find('\t');
      faulted = {index, value.substr(0, second), value.substr(second + 1)};
      fault_hit = FaultRaises(faulted.operation);
    } else if (key == "escaped" && !value.empty()) {
      problems.push_back("exception escaped: " + value);
    } else if (key == "result") {
      result = value;
      finished = true;
    }
  }
  switch (child.end) {
    case ChildOutcome::End::kHung:
      problems.push_back("hung");
      break;
    case ChildOutcome::End::kSignalled:
      problems.push_back("crashed with signal " + std::to_string(child.code));
      break;
    case ChildOutcome::End::kCrashed:
      if (mode != Mode::kCrash) problems.push_back("ended with the crash code");
      break;
    case ChildOutcome::End::kExited:
      if (child.code != 0 || !finished) {
        problems.push_back("ended with code " + std::to_string(child.code));
      } else if (mode == Mode::kCrash && index <= clean.calls) {
        problems.push_back("did not reach its crash call");
      }
      break;
  }
  // The run showed a message the clean run does not show.
  const bool told = std::any_of(boxes.begin(), boxes.end(), [&](const std::string& box) {
    return std::find(clean.boxes.begin(), clean.boxes.end(), box) == clean.boxes.end();
  });

  // The single project, its group's members and the studio are as they were.
  const auto outside_after = machine.Outside();
  for (const auto& [path, state] : outside_before) {
    auto it = outside_after.find(path);
    if (it == outside_after.end()) {
      problems.push_back("removed: " + path);
    } else if (!(it->second == state)) {
      problems.push_back("changed: " + path);
    }
  }
  for (const auto& [path, state] : outside_after) {
    if (!outside_before.contains(path)) problems.push_back("created outside the targets: " + path);
  }
  for (const auto& [file, bytes] : machine.SingleProjectFiles()) {
    auto it = single_before.find(file);
    if (it == single_before.end() || it->second != bytes) {
      problems.push_back("a file of the single project changed: " + file);
    }
  }

  // No registry value is lost: each keeps its data, or has the data the clean run gave it.
  const RegistryValues registry_after = machine.Registry(problems);
  for (const auto& [name, value] : registry_before) {
    auto it = registry_after.find(name);
    if (it == registry_after.end()) {
      problems.push_back("registry value lost: " + name);
      continue;
    }
    auto clean_value = clean.registry.find(name);
    if (!(it->second == value) &&
        !(clean_value != clean.registry.end() && clean_value->second == it->second)) {
      problems.push_back("registry value changed: " + name);
    }
  }

  // No file half-written: each is a version the clean run committed, or a database holding the
  // copied single project or the role's complete work.
  std::vector<std::string> leftovers;
  for (const std::string& file : machine.TargetFiles()) {
    const std::string name = fs::path(file).filename();
    if (IsTemporaryName(name)) {
      if (mode == Mode::kFail) problems.push_back("temporary left by a failure: " + file);
      leftovers.push_back(file);
      continue;
    }
    if (IsDatabase(file)) {
      std::string dump;
      try {
        dump = SweepMachine::Dump(machine.Absolute(file));
      } catch (const std::exception& e) {
        problems.push_back("database does not open: " + file + ": " + e.what());
        continue;
      }
      auto it = clean.complete.find(file);
      if (dump != clean.single_dump && (it == clean.complete.end() || !it->second.contains(dump))) {
        problems.push_back("database half converted: " + file);
      }
      continue;
    }
    const std::string bytes = ReadHost(machine.Absolute(file));
    auto it = clean.versions.find(file);
    if (it != clean.versions.end() && it->second.contains(bytes)) continue;
    // A whole file that this run wrote differently because a step failed (a member it left
    // out) is no half-written one, but it must come with the failure's message.
    auto own = committed.find(file);
    if (own == committed.end() || !own->second.contains(ContentHash(bytes))) {
      problems.push_back("half-written or unknown content: " + file);
    } else if (fault_hit && !told) {
      // (A call that answered "missing" instead makes the program skip what it names, as
      // it skips a file that is really missing.)
      problems.push_back("written otherwise than by the clean run, without a message: " + file);
    }
  }

  // A failure the conversion reports comes with its message.
  if (finished && fault_hit && result != clean.result && !told) {
    problems.push_back("failed without a message");
  }

  // After a crash the next conversion into the same directories cleans up and succeeds.
  if (mode == Mode::kCrash && child.end == ChildOutcome::End::kCrashed) {
    // Whichever target the crash left files in is asked about: the user goes on.
    m.ui.answers = {Answer::kOk, Answer::kOk};
    const std::string again = m.Convert(kSingle, kInputs);
    m.ui.answers.clear();
    if (again != clean.result) {
      problems.push_back("the conversion after the crash gave \"" + again +
                         "\"; boxes: " + (m.ui.boxes.empty() ? "" : BoxTexts(m.ui.boxes).front()));
    }
    std::vector<std::string> after_problems;
    const auto files = FinalFiles(machine, after_problems);
    for (const std::string& p : after_problems) problems.push_back("after the crash: " + p);
    for (const std::string& leftover : leftovers) {
      if (files.contains(leftover)) {
        problems.push_back("temporary not removed by the next conversion: " + leftover);
      }
    }
    for (const auto& [file, bytes] : files) {
      if (fs::path(file).filename() == kAccountFileName) {
        // The account tells what this conversion did (it was asked to overwrite, unlike the
        // clean run): it must be the whole account of the conversion after the crash.
        if (!m.converter->last_account || bytes != AccountJson(*m.converter->last_account)) {
          problems.push_back("after the crash, not the account of the next conversion: " + file);
        }
        continue;
      }
      auto it = clean.final_files.find(file);
      if (it == clean.final_files.end()) {
        if (!std::count(leftovers.begin(), leftovers.end(), file)) {
          problems.push_back("after the crash, a file the clean run does not leave: " + file);
        }
      } else if (it->second != bytes) {
        problems.push_back("after the crash, differs from the clean run: " + file);
      }
    }
    for (const auto& [file, bytes] : clean.final_files) {
      if (!files.contains(file)) problems.push_back("after the crash, missing: " + file);
    }
  }
  Verdict verdict;
  verdict.leftovers = leftovers.size();
  for (std::string& problem : problems) {
    (IsKnownFault(problem, faulted) ? verdict.known : verdict.problems).push_back(problem);
  }
  std::string shown = "result \"" + result + "\"";
  for (const std::string& box : boxes) shown += "; " + box;
  if (!verdict.problems.empty()) verdict.problems.push_back(shown);
  if (!verdict.known.empty()) verdict.known.push_back(shown);
  return verdict;
}

std::string Describe(Mode mode, uint64_t index, const std::vector<std::string>& problems) {
  const CleanRun& clean = Clean();
  std::string text = std::string(mode == Mode::kFail ? "failing" : "crashing at") + " call " +
                     std::to_string(index);
  if (index >= 1 && index <= clean.log.size()) {
    const PortCall& call = clean.log[index - 1];
    text += " (" + call.operation + " " + call.path + ")";
  }
  for (const std::string& p : problems) text += "\n    " + p;
  return text;
}

TEST(FaultSweepCleanRun, CountsThePortCallsAndConverts) {
  const CleanRun& clean = Clean();
  EXPECT_EQ(clean.result, "C1:S1");
  EXPECT_EQ(clean.boxes,
            std::vector<std::string>{"Info: Der Konvertierung dauerte ca. '12.3 sek'"});
  // Every kind of port takes part, so the sweep reaches each.
  for (const char* kind :
       {"FileSystem::", "Registry::", "DBEngine::", "Database::", "Recordset::"}) {
    EXPECT_TRUE(std::any_of(clean.log.begin(), clean.log.end(), [&](const PortCall& c) {
      return c.operation.starts_with(kind);
    })) << kind;
  }
  EXPECT_TRUE(clean.final_files.contains("Out/Server/S1.kav"));
  EXPECT_TRUE(clean.final_files.contains("Out/Client/C1.vbg"));
  // The member on drive D: is converted, and watched as a file of the single project.
  EXPECT_TRUE(clean.final_files.contains("Out/Client/Common/Common.vbp"));
  SweepMachine machine;
  EXPECT_TRUE(machine.SingleProjectFiles().contains("D:\\Common\\Common.vbp"));
  std::map<std::string, size_t> by_port;
  for (const PortCall& call : clean.log)
    ++by_port[call.operation.substr(0, call.operation.find(':'))];
  std::string ports;
  for (const auto& [port, count] : by_port) ports += " " + port + " " + std::to_string(count);
  std::printf("fault sweep: K = %llu port calls in the clean run:%s\n",
              static_cast<unsigned long long>(clean.calls), ports.c_str());
}

class FaultSweep : public ::testing::TestWithParam<int> {};

TEST_P(FaultSweep, EveryFailureAndCrashKeepsThePromises) {
  const CleanRun& clean = Clean();
  const uint64_t stride = FullSweep() ? 1 : kDefaultStride;
  const int shard = GetParam();
  std::vector<std::string> broken, known;
  size_t runs = 0, leftovers = 0;
  // One past K as well: a crash index that is never reached must let the run finish.
  for (uint64_t index = 1; index <= clean.calls + 1; ++index) {
    if ((index - 1) % kShards != static_cast<uint64_t>(shard)) continue;
    const bool chosen =
        OnlyIndex() != 0 ? index == OnlyIndex() : (index - 1) % stride == 0 || index >= clean.calls;
    if (!chosen) continue;
    for (Mode mode : {Mode::kFail, Mode::kCrash}) {
      ++runs;
      const Verdict verdict = SweepOne(mode, index);
      leftovers += verdict.leftovers;
      if (!verdict.problems.empty()) broken.push_back(Describe(mode, index, verdict.problems));
      if (!verdict.known.empty()) known.push_back(Describe(mode, index, verdict.known));
    }
  }
  std::printf(
      "fault sweep shard %d: %zu runs, %zu broken, %zu with a known fault, %zu temporaries left "
      "by crashes\n",
      shard, runs, broken.size(), known.size(), leftovers);
  for (const std::string& b : broken) std::printf("  %s\n", b.c_str());
  if (OnlyIndex() != 0 || std::getenv("KAV_SWEEP_KNOWN") != nullptr) {
    for (const std::string& k : known) std::printf("  known: %s\n", k.c_str());
  }
  EXPECT_TRUE(broken.empty()) << "first broken run: " << (broken.empty() ? "" : broken.front());
}

INSTANTIATE_TEST_SUITE_P(Shards, FaultSweep, ::testing::Range(0, kShards));

// Faults the sweep found, each as the smallest run that shows it, kept as regression tests.
// (A fault found and not yet mended gets a DISABLED_ test here and an entry in kKnownFaults.)

// Deleting the index texts of a removed group type fails in the client's copy. Once the later
// steps ran on and the close committed half of the role's work, and the conversion reported
// success.
TEST(FaultSweepFindings, AFailedBuilderStepLeavesNoHalfConvertedDatabase) {
  SweepMachine machine;
  FaultPlan plan;
  plan.FailMatching("Recordset::Delete", "*\\C1.kav|TidxTexts");
  const std::string result = ConvertThrough(machine, plan);

  ASSERT_FALSE(plan.failed().empty());
  const std::string dump = SweepMachine::Dump(machine.Absolute("Out/Client/C1.kav"));
  const bool complete = dump == Clean().final_files.at("Out/Client/C1.kav");
  EXPECT_TRUE(complete || dump == Clean().single_dump) << "half converted";
  if (!complete) {
    EXPECT_EQ(result, "") << "an incomplete client reported as converted";
  }
}

// The client's designer step once swallowed every run-time error of the group file: when the
// client's group file could not be written, the single project's not read, or a member's name
// not read, nothing was said; the client lacked its group or a member, and when the first write
// failed the server silently took the template instead of the formula project.
TEST(FaultSweepFindings, AFailedClientGroupFileIsReported) {
  const std::pair<const char*, const char*> kFailures[] = {
      {"FileSystem::WriteFile", "C:\\Out\\Client\\C1.vbg"},
      {"FileSystem::ReadFile", "C:\\Projects\\Single1\\Single1.vbg"},
      {"FileSystem::ActualName", "C:\\Projects\\Single1\\Lib\\Lib.vbp"},
  };
  for (const auto& [operation, path] : kFailures) {
    SweepMachine machine;
    FaultPlan plan;
    plan.FailMatching(operation, path);
    ConvertThrough(machine, plan);

    ASSERT_FALSE(plan.failed().empty()) << operation;
    const std::string description = FaultFor(operation, path).description();
    const std::vector<std::string> boxes = BoxTexts(machine.m.ui.boxes);
    EXPECT_TRUE(std::any_of(
        boxes.begin(), boxes.end(),
        [&](const std::string& box) { return box.find(description) != std::string::npos; }))
        << operation << " " << path << " was not reported; boxes: " << boxes.front();
  }
}

// A conversion that crashed while its server database was open, with part of the transaction
// already written to the file (a large transaction spills), leaves the database's rollback
// journal beside it. The next conversion copies a fresh database over the target; had the old
// journal stayed, opening the fresh copy would play it back, writing the old copy's pages into
// the new one, and once the single project had changed in between the new server database would
// be damaged.
TEST(FaultSweepFindings, AStaleJournalIsNotPlayedBackOntoAFreshCopy) {
  SweepMachine machine;
  ConversionMachine& m = machine.m;
  ASSERT_EQ(m.Convert(kSingle, kInputs), "C1:S1");
  const std::string server = m.Host("C:\\Out\\Server\\S1.kav");
  // The crash: a transaction that spills changed pages into the file, then the process ends.
  const ChildOutcome crashed = RunInChild(
      [&](int) {
        sqlite3* db = nullptr;
        sqlite3_open(server.c_str(), &db);
        sqlite3_exec(db,
                     "PRAGMA cache_size = 1; BEGIN; "
                     "UPDATE TidxTexts SET Text = hex(randomblob(600));",
                     nullptr, nullptr, nullptr);
        ::_exit(kCrashExitCode);
      },
      kRunTimeoutSeconds);
  ASSERT_EQ(crashed.end, ChildOutcome::End::kCrashed);
  ASSERT_TRUE(fs::exists(server + "-journal"));
  // The single project changes, and grows.
  const std::string single = m.Host("C:\\Projects\\Single1\\Single1.kav");
  ExecSql(single,
          "UPDATE TidxTexts SET Text = Text || ' changed';"
          "INSERT INTO TidxTexts (ID, ParentID, Name, Text, FlagID) "
          "SELECT ID + 100000, ParentID, Name, Text, FlagID FROM TidxTexts;");

  m.ui.answers = {Answer::kOk, Answer::kOk};  // both targets hold the first conversion
  EXPECT_EQ(m.Convert(kSingle, kInputs), "C1:S1");
  EXPECT_TRUE(m.ui.answers.empty());

  EXPECT_FALSE(fs::exists(server + "-journal"));
  EXPECT_EQ(QueryRows(server, "PRAGMA integrity_check"),
            (std::vector<std::vector<std::string>>{{"ok"}}));
  EXPECT_EQ(QueryRows(server, "SELECT count(*) FROM TidxTexts WHERE Text NOT LIKE '% changed'"),
            (std::vector<std::vector<std::string>>{{"0"}}));
}

}  // namespace
}  // namespace kav::testing
