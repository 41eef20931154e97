// kavconvert: the converter from the command line.
//
//   kavconvert [--prefix DIR] NAME                 the conversion dialog in a window
//   kavconvert [--prefix DIR] convert NAME --server-name S --server-path P
//              --client-name C --client-path Q [--yes]   the same without a window
//              [--dry-run [--json]]                the same, writing nothing: prints the plan
//   kavconvert [--prefix DIR] register | unregister    the loadable component's registration
//   kavconvert [--prefix DIR] host NAME            converts through the loaded component
//
// Exit codes: 0 converted without a message, 1 nothing converted (also when Wine runs for the
// prefix), 2 bad usage, 3 converted, but the conversion showed messages.
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/converter.h"
#include "core/text_table.h"
#include "entry/connect.h"
#include "platform/file_registry_store.h"
#include "platform/headless_user_interface.h"
#include "platform/linux_file_system.h"
#include "platform/overlay_ports.h"
#include "platform/prefix.h"
#include "platform/sqlite_engine.h"
#include "platform/wine_server.h"
#include "ui/headless_dialogs.h"
#ifdef KAV_WINDOW_MODE
#include "app/window_mode.h"
#endif

namespace kav {
namespace {

constexpr int kConverted = 0;
constexpr int kNothingConverted = 1;
constexpr int kUsage = 2;
constexpr int kConvertedWithMessages = 3;

int Usage(const char* message) {
  if (message != nullptr) std::fprintf(stderr, "kavconvert: %s\n", message);
  std::fputs(
      "usage: kavconvert [--prefix DIR] NAME\n"
      "       kavconvert [--prefix DIR] convert NAME --server-name S --server-path P\n"
      "                  --client-name C --client-path Q [--yes] [--dry-run [--json]]\n"
      "       kavconvert [--prefix DIR] register | unregister\n"
      "       kavconvert [--prefix DIR] host NAME\n"
      "exit codes: 0 converted without a message, 1 nothing converted, 2 bad usage,\n"
      "            3 converted, but the conversion showed messages\n",
      stderr);
  return kUsage;
}

// A path given on the command line: a host path (starting with "/") becomes the Windows path
// that reaches it through the drive map; anything else is taken as a Windows path.
std::string WindowsPathOf(FileSystem& fs, const std::string& given) {
  if (given.empty() || given[0] != '/') return given;
  auto mapped = fs.ToWindowsPath(given);
  return mapped ? *mapped : given;
}

// The language of the messages printed before any registry is read: German, the converter's
// own, unless the locale names another language.
int32_t LocaleLanguage() {
  for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* set = std::getenv(variable);
    if (set == nullptr || *set == '\0') continue;
    const std::string value = set;
    if (value == "C" || value == "POSIX" || value.rfind("C.", 0) == 0 ||
        value.rfind("de", 0) == 0) {
      return 1031;
    }
    return 1033;
  }
  return 1031;
}

// True, after saying why and what to do, when a wineserver runs for the prefix.
bool RefuseLivePrefix(const std::string& prefix) {
  std::optional<RunningWineServer> server =
      FindRunningWineServer(prefix, CurrentWineServerPlaces());
  if (!server) return false;
  TextTable texts;
  texts.set_language_id(LocaleLanguage());
  texts.FillTextTable();
  std::string text = texts.GetResourceText(830, {prefix});
  if (server->pid != 0) text += " " + texts.GetResourceText(832, {std::to_string(server->pid)});
  text += "\n" + texts.GetResourceText(831, {prefix});
  std::fprintf(stderr, "%s: %s\n", texts.GetResourceText(833).c_str(), text.c_str());
  return true;
}

struct Machine {
  explicit Machine(const std::string& prefix) : fs(prefix), registry(prefix), engine(fs) {}
  LinuxFileSystem fs;
  FileRegistryStore registry;
  SqliteEngine engine;
  SystemClock clock;
};

int RunConvert(const std::string& prefix, const std::vector<std::string>& args) {
  std::optional<std::string> name;
  std::map<std::string, std::string> options;
  bool yes = false, dry_run = false, json = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--yes") {
      yes = true;
    } else if (a == "--dry-run") {
      dry_run = true;
    } else if (a == "--json") {
      json = true;
    } else if (a == "--server-name" || a == "--server-path" || a == "--client-name" ||
               a == "--client-path") {
      if (i + 1 >= args.size()) return Usage(("missing value after " + a).c_str());
      options[a] = args[++i];
    } else if (a.rfind("--", 0) == 0) {
      return Usage(("unknown option " + a).c_str());
    } else if (!name) {
      name = a;
    } else {
      return Usage(("unexpected argument " + a).c_str());
    }
  }
  if (!name) return Usage("convert needs the name of a registered single project");
  if (json && !dry_run) return Usage("--json goes with --dry-run");

  Machine machine(prefix);
  // A dry run works on ports that keep every change to themselves, the databases in a scratch
  // folder outside the prefix: the same conversion runs, and the machine stays as it was.
  std::optional<ScratchFolder> scratch;
  std::optional<OverlayFileSystem> overlay_fs;
  std::optional<OverlayRegistryStore> overlay_registry;
  std::optional<SqliteEngine> overlay_engine;
  if (dry_run) {
    try {
      scratch.emplace(prefix);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "kavconvert: no scratch folder for the dry run: %s\n", e.what());
      return kNothingConverted;
    }
    overlay_fs.emplace(machine.fs, scratch->path());
    overlay_registry.emplace(machine.registry);
    overlay_engine.emplace(*overlay_fs);
  }
  FileSystem& fs = dry_run ? static_cast<FileSystem&>(*overlay_fs) : machine.fs;
  RegistryStore& registry =
      dry_run ? static_cast<RegistryStore&>(*overlay_registry) : machine.registry;
  DBEngine& engine = dry_run ? static_cast<DBEngine&>(*overlay_engine) : machine.engine;

  HeadlessUserInterface ui(stderr, isatty(STDIN_FILENO) ? stdin : nullptr, yes);
  LoadedConverter converter(Ports{fs, registry, ui, machine.clock, engine});
  converter.dry_run = dry_run;
  HeadlessInputs inputs{options["--server-name"], WindowsPathOf(fs, options["--server-path"]),
                        options["--client-name"], WindowsPathOf(fs, options["--client-path"])};
  HeadlessDialogFactory dialogs(converter, inputs, isatty(STDERR_FILENO) ? stderr : nullptr);
  converter.dialogs = &dialogs;

  std::string result = ConvertSingleToClientServer(converter, *name);
  const std::optional<ConversionAccount>& account = converter.last_account;
  const int code = result.empty() ? kNothingConverted
                   : converter.LastOutcome == ConversionOutcome::kWithMessages
                       ? kConvertedWithMessages
                       : kConverted;
  if (dry_run) {
    // The plan, also of a conversion that would fail: it shows where.
    if (account) {
      const std::string plan = json ? AccountJson(*account) : AccountText(*account);
      std::fwrite(plan.data(), 1, plan.size(), stdout);
    }
    return code;  // as the real run would exit
  }
  if (account) {
    // Every line of the summary begins alike, so that a script tells it from the messages.
    std::string summary = "kavconvert: account: " + account->client.directory + "\\" +
                          std::string(kAccountFileName) + ", " + account->server.directory + "\\" +
                          std::string(kAccountFileName) + "\n";
    const std::string lines = AccountSummary(*account);
    for (std::string_view line : SplitLines(lines)) {
      summary.append("kavconvert: account: ").append(line).append("\n");
    }
    std::fputs(summary.c_str(), stderr);
  }
  if (!result.empty()) std::printf("%s\n", result.c_str());
  return code;
}

int Main(int argc, char** argv) {
  std::setlocale(LC_ALL, "");
  std::vector<std::string> args(argv + 1, argv + argc);
  std::optional<std::string> prefix_option;
  size_t i = 0;
  while (i < args.size() && args[i] == "--prefix") {
    // An empty folder is no folder: taken as "not given", it would convert in ~/.kavorin.
    if (i + 1 >= args.size() || args[i + 1].empty()) return Usage("--prefix needs a folder");
    prefix_option = args[i + 1];
    i += 2;
  }
  if (i >= args.size()) return Usage(nullptr);
  const std::string command = args[i];
  std::vector<std::string> rest(args.begin() + static_cast<long>(i) + 1, args.end());

  // A dry run makes nothing, not even a missing prefix.
  const bool dry_run =
      command == "convert" && std::find(rest.begin(), rest.end(), "--dry-run") != rest.end();
  std::string prefix;
  try {
    prefix = ResolvePrefixFromEnvironment(prefix_option);
    // Every command here works on the hive files, which a running Wine writes over: with Wine
    // running nothing is read or written (a dry run neither), the prefix not even made.
    if (RefuseLivePrefix(prefix)) return kNothingConverted;
    if (!dry_run) EnsurePrefix(prefix);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kavconvert: cannot set up the prefix %s: %s\n", prefix.c_str(), e.what());
    return kNothingConverted;
  }
  if (command == "convert") return RunConvert(prefix, rest);
#ifdef KAV_WINDOW_MODE
  if (command == "register" || command == "unregister") {
    return rest.empty() ? RunRegister(prefix, command == "unregister")
                        : Usage(("unexpected argument " + rest[0]).c_str());
  }
  if (command == "host") {
    return rest.size() == 1 ? RunHost(prefix, rest[0])
                            : Usage("host needs the name of a registered single project");
  }
  if (rest.empty()) return RunWindowMode(prefix, command);  // kavconvert NAME
#endif
  return Usage(("unknown command " + command).c_str());
}

}  // namespace
}  // namespace kav

int main(int argc, char** argv) { return kav::Main(argc, argv); }
