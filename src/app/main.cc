// kavconvert: the converter from the command line. The usage (`kavconvert --help`) is made from
// the tables of commands, options and exit codes below, which are also what the parser accepts:
// a new option is one row of kOptions.
#include <unistd.h>

#include <cctype>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/demo.h"
#include "app/install_paths.h"
#include "component/connect.h"
#include "conversion/conversion.h"
#include "converter/converter.h"
#include "database/sqlite_engine.h"
#include "files/linux_file_system.h"
#include "files/overlay_file_system.h"
#include "files/prefix.h"
#include "jet/jet_import.h"
#include "locale/code_page.h"
#include "registry/file_registry_store.h"
#include "registry/overlay_registry_store.h"
#include "registry/product_tools.h"
#include "registry/studio_view.h"
#include "registry/wine_server.h"
#include "runtime/headless_user_interface.h"
#include "texts/wine_texts.h"
#ifdef KAV_WINDOW_MODE
#include "app/window_mode.h"
#endif

namespace kav {
namespace {

constexpr int kConverted = 0;
constexpr int kNothingConverted = 1;
constexpr int kUsage = 2;
constexpr int kConvertedWithMessages = 3;

// The commands, as bits so that an option can name the commands it belongs to.
enum Command : unsigned {
  kWindow = 1u << 0,  // kavconvert NAME
  kConvert = 1u << 1,
  kRegister = 1u << 2,
  kUnregister = 1u << 3,
  kHost = 1u << 4,
  kList = 1u << 5,
  kDemo = 1u << 6,
  kImport = 1u << 7,
  kEvery = ~0u,
};

struct CommandRow {
  Command command;
  const char* name;      // the word on the command line ("" for kavconvert NAME)
  const char* synopsis;  // after "kavconvert [--prefix DIR] "; lines go on below its start
  const char* help;
  bool desktop;  // needs the Qt windows
};

constexpr CommandRow kCommands[] = {
    {kWindow, "", "NAME", "opens the conversion dialog for the single project NAME in a window",
     true},
    {kConvert, "convert",
     "convert NAME --server-name S --server-path P\n"
     "--client-name C --client-path Q [--yes] [--dry-run [--json]]",
     "the same dialog without a window: the options fill its four boxes", false},
    {kRegister, "register", "register", "registers the loadable component in the prefix", true},
    {kUnregister, "unregister", "unregister", "removes the component's registration", true},
    {kHost, "host", "host NAME", "converts NAME through the registered component", true},
    {kList, "list", "list", "prints the names of the registered projects, one a line", false},
    {kDemo, "demo", "demo", "sets up the demo studio and single project Anlage in a new prefix",
     false},
    {kImport, "import", "import JETFILE NEWFILE [--json]",
     "writes a new project database (SQLite) from a Jet 3 or Jet 4 file", false},
};

struct OptionRow {
  const char* name;
  const char* short_name;  // or nullptr
  const char* value;       // the value's placeholder, nullptr for a flag
  unsigned commands;
  const char* help;
};

constexpr OptionRow kOptions[] = {
    {"--prefix", nullptr, "DIR", kEvery,
     "the prefix (else $KAVORIN_PREFIX, else ~/.kavorin), made on first use"},
    {"--server-name", nullptr, "S", kConvert, "the server project's name"},
    {"--server-path", nullptr, "P", kConvert,
     "the server project's directory (Windows path, or host path)"},
    {"--client-name", nullptr, "C", kConvert, "the client project's name"},
    {"--client-path", nullptr, "Q", kConvert, "the client project's directory"},
    {"--yes", nullptr, nullptr, kConvert,
     "answers OK to a question (else asked on a terminal, Cancel without one)"},
    {"--dry-run", nullptr, nullptr, kConvert,
     "writes nothing, makes no prefix: prints the plan, exits as the real run would"},
    {"--json", nullptr, nullptr, kConvert | kImport,
     "with --dry-run: the plan as JSON; with import: the account of what was read"},
    {"--help", "-h", nullptr, kEvery, "prints this help and exits"},
    {"--version", nullptr, nullptr, kEvery, "prints the version and exits"},
};

constexpr std::pair<int, const char*> kExitCodes[] = {
    {kConverted, "converted without a message (or the command did its work)"},
    {kNothingConverted,
     "nothing was converted: project missing, cancelled, refused input, a failed build"},
    {kUsage, "bad usage"},
    {kConvertedWithMessages, "converted, but the conversion showed messages"},
};

#ifdef KAV_WINDOW_MODE
constexpr bool kDesktop = true;
#else
constexpr bool kDesktop = false;
#endif

bool Available(const CommandRow& row) { return kDesktop || !row.desktop; }

const CommandRow* FindCommand(Command command) {
  for (const CommandRow& row : kCommands) {
    if (row.command == command) return &row;
  }
  return nullptr;
}

// The help of the program (`command` kEvery) or of one command.
std::string Help(unsigned command) {
  std::string text;
  const char* lead = "usage: ";
  for (const CommandRow& row : kCommands) {
    if (!Available(row) || (command != kEvery && row.command != command)) continue;
    const std::string start = std::string(lead) + "kavconvert [--prefix DIR] ";
    std::string synopsis = row.synopsis;
    for (size_t at = 0; (at = synopsis.find('\n', at)) != std::string::npos; at += start.size()) {
      synopsis.insert(at + 1, std::string(start.size(), ' '));
    }
    text += start + synopsis + "\n";
    lead = "       ";
  }
  text += std::string(lead) + "kavconvert --help | --version\n\n";
  if (command == kEvery) {
    text +=
        "Converts a registered single project of the studio into a client project and a server\n"
        "project; the single project is never changed.\n\nCommands:\n";
    for (const CommandRow& row : kCommands) {
      if (!Available(row)) continue;
      std::string name = *row.name != '\0' ? row.name : "NAME";
      if (row.command == kHost) name += " NAME";
      if (row.command == kConvert) name += " NAME";
      if (row.command == kImport) name += " JET NEW";
      text +=
          "  " + name + std::string(name.size() < 17 ? 17 - name.size() : 1, ' ') + row.help + "\n";
    }
  } else {
    std::string help = FindCommand(static_cast<Command>(command))->help;
    help[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(help[0])));
    text += help + ".\n";
  }
  text += "\nOptions:\n";
  for (const OptionRow& option : kOptions) {
    if ((option.commands & command) == 0) continue;
    std::string name = option.short_name != nullptr
                           ? std::string(option.short_name) + ", " + option.name
                           : std::string(option.name);
    if (option.value != nullptr) name += std::string(" ") + option.value;
    text += "  " + name + std::string(name.size() < 17 ? 17 - name.size() : 1, ' ') + option.help +
            "\n";
  }
  text += "  --               ends the options: a project named like an option follows\n";
  text += "\nExit codes:\n";
  for (const auto& [code, meaning] : kExitCodes) {
    text += "  " + std::to_string(code) + "  " + meaning + "\n";
  }
  return text;
}

int Usage(const std::string& message) {
  std::fprintf(stderr, "kavconvert: %s\n", message.c_str());
  std::fputs("Try `kavconvert --help` for the usage.\n", stderr);
  return kUsage;
}

// The command line taken apart: options by their long name, the other words in order.
struct Arguments {
  std::map<std::string, std::string> options;  // a flag's value is ""
  std::vector<std::string> words;
  size_t words_before_dashes = 0;  // how many words came before "--"
  std::string error;               // bad usage when not empty
};

const OptionRow* FindOption(std::string_view given) {
  for (const OptionRow& option : kOptions) {
    if (given == option.name || (option.short_name != nullptr && given == option.short_name)) {
      return &option;
    }
  }
  return nullptr;
}

// True for a word the parser takes as an option or as the end of the options ("--"), also with
// a value after "=".
bool IsOptionWord(std::string_view word) {
  if (word == "--") return true;
  const size_t equals = word.rfind("--", 0) == 0 ? word.find('=') : std::string_view::npos;
  return FindOption(word.substr(0, equals)) != nullptr;
}

// Options may stand anywhere before "--"; a value follows its option as the next word or after
// "=". Every word after "--" is a plain word. A word that starts with "-" and is no option is bad
// usage, never a project name; so is a next word that is itself an option, and an option given
// twice with two values.
Arguments Parse(const std::vector<std::string>& args) {
  Arguments parsed;
  bool dashes = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (dashes || a.empty() || a[0] != '-' || a == "-") {
      parsed.words.push_back(a);
      if (!dashes) parsed.words_before_dashes = parsed.words.size();
      continue;
    }
    if (a == "--") {
      dashes = true;
      continue;
    }
    const size_t equals = a.rfind("--", 0) == 0 ? a.find('=') : std::string::npos;
    const OptionRow* option = FindOption(a.substr(0, equals));
    if (option == nullptr) {
      parsed.error = "unknown option " + a;
      return parsed;
    }
    std::string value;
    if (option->value == nullptr) {
      if (equals != std::string::npos) {
        parsed.error = std::string(option->name) + " takes no value";
        return parsed;
      }
    } else if (equals != std::string::npos) {
      value = a.substr(equals + 1);
    } else if (i + 1 < args.size() && !IsOptionWord(args[i + 1])) {
      value = args[++i];
    } else {
      // An empty variable before an option (`--server-name $S --dry-run`) would otherwise name
      // the project after that option and drop it.
      parsed.error = std::string(option->name) + " needs a value (" + option->value + ")";
      if (i + 1 < args.size()) parsed.error += ", not the option " + args[i + 1];
      return parsed;
    }
    // The same value twice changes nothing (a flag always repeats its value); two values leave
    // no way to tell which one was meant.
    const auto [known, added] = parsed.options.emplace(option->name, value);
    if (!added && known->second != value) {
      parsed.error = std::string(option->name) + " is given twice with different values: '" +
                     known->second + "' and '" + value + "'";
      return parsed;
    }
  }
  return parsed;
}

// A path given on the command line: a host path (starting with "/") becomes the Windows path
// that reaches it through the drive map; anything else is taken as a Windows path.
std::string WindowsPathOf(FileSystem& fs, const std::string& given) {
  if (given.empty() || given[0] != '/') return given;
  auto mapped = fs.ToWindowsPath(given);
  return mapped ? *mapped : given;
}

// True, after saying why and what to do, when a wineserver runs for the prefix (in any
// temporary folder) or that cannot be told.
bool RefuseLivePrefix(const std::string& prefix) {
  const WineCheck check = CheckForWine(prefix, CurrentWineServerPlaces());
  if (!check.running && check.undecided.empty()) return false;
  const auto [title, text] = WineRefusal(prefix, check);
  std::fprintf(stderr, "%s: %s\n", title.c_str(), text.c_str());
  return true;
}

// The status lines of a conversion, on a terminal as the dialog shows them in its window.
class TerminalProgress : public ConversionProgress {
 public:
  explicit TerminalProgress(std::FILE* stream) : stream_(stream) {}
  void Show(int32_t, int32_t, int32_t, std::string_view text) override {
    if (stream_ == nullptr) return;
    std::fprintf(stream_, "%.*s\n", static_cast<int>(text.size()), text.data());
    std::fflush(stream_);
  }
  void Step() override {}

 private:
  std::FILE* stream_;
};

struct Machine {
  explicit Machine(const std::string& prefix) : fs(prefix), registry(prefix), engine(fs) {}
  LinuxFileSystem fs;
  FileRegistryStore registry;
  SqliteEngine engine;
  SystemClock clock;
};

int RunConvert(const std::string& prefix, const std::string& name,
               std::map<std::string, std::string>& options) {
  const bool dry_run = options.count("--dry-run") != 0;
  const bool json = options.count("--json") != 0;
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

  HeadlessUserInterface ui(stderr, isatty(STDIN_FILENO) ? stdin : nullptr,
                           options.count("--yes") != 0);
  // Wine may start while the conversion runs: each rewrite of a hive is refused when it runs,
  // keeps it from starting meanwhile, and is checked again after.
  std::optional<WatchedHives> watched;
  if (!dry_run) watched.emplace(prefix, machine.registry);
  LoadedConverter converter(Ports{fs, registry, ui, machine.clock, engine});
  ConversionRequest request;
  request.server = {options["--server-name"], WindowsPathOf(fs, options["--server-path"])};
  request.client = {options["--client-name"], WindowsPathOf(fs, options["--client-path"])};
  request.dry_run = dry_run;
  TerminalProgress progress(isatty(STDERR_FILENO) ? stderr : nullptr);

  std::string result = ConvertRegistered(converter, name, request, progress);
  const std::optional<ConversionAccount>& account = converter.last_account;
  const std::string at_risk_text = watched ? watched->AtRisk("kavconvert: ") : "";
  std::fputs(at_risk_text.c_str(), stderr);
  const bool at_risk = !at_risk_text.empty();
  const int code = result.empty() ? kNothingConverted
                   : converter.LastOutcome == ConversionOutcome::kWithMessages || at_risk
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
    // Only the files that were saved: a folder that could not take its copy is not named.
    std::string summary = "kavconvert: account: ";
    for (const std::string& file : account->saved_files) {
      if (&file != &account->saved_files.front()) summary += ", ";
      summary += file;
    }
    if (account->saved_files.empty()) summary += "not saved";
    summary += "\n";
    const std::string lines = AccountSummary(*account);
    for (std::string_view line : SplitLines(lines)) {
      summary.append("kavconvert: account: ").append(line).append("\n");
    }
    std::fputs(summary.c_str(), stderr);
  }
  if (!result.empty()) std::printf("%s\n", result.c_str());
  return code;
}

// The names of the registered projects: the subkeys of the projects key in the view the studio
// is in (Software\Wow6432Node for a 32-bit studio on a win64 prefix), in the hive's order.
int RunList(const std::string& prefix) {
  try {
    FileRegistryStore store(prefix);
    const WineRegistry hive = store.Load(Hive::kLocalMachine);
    StudioView view(store);
    const std::string under = view.Route(Hive::kLocalMachine, kProjectsKey) + "\\";
    for (const RegistryKey& key : hive.keys()) {
      if (key.path.size() <= under.size() ||
          !EqualsNoCaseAnsi(key.path.substr(0, under.size()), under)) {
        continue;
      }
      const std::string name = key.path.substr(under.size());
      if (name.find('\\') == std::string::npos) std::printf("%s\n", name.c_str());
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kavconvert: %s\n", e.what());
    return kNothingConverted;
  }
  return kConverted;
}

int RunDemo(const std::string& prefix) {
  const std::optional<std::string> examples = ExamplesFolder();
  if (!examples) {
    std::fprintf(stderr, "kavconvert: the demo's examples are not installed beside %s (in %s)\n",
                 ExecutablePath().c_str(), KAV_BIN_TO_DATA "/examples");
    return kNothingConverted;
  }
  const DemoResult result = SetUpDemo(prefix, *examples);
  if (!result.done) {
    std::fprintf(stderr, "kavconvert: %s\n", result.message.c_str());
    return kNothingConverted;
  }
  std::printf("%s\n", result.message.c_str());
  return kConverted;
}

// A new SQLite project database from a Jet file (host paths); the Jet file is only read, in a
// bounded child process.
int RunImport(const std::string& jet, const std::string& target, bool json) {
  const jet::BoundedImport result = jet::ImportJetToNewFile(jet, target);
  if (!result.ok) {
    std::fprintf(stderr, "kavconvert: %s; nothing was written\n", result.error.c_str());
    return kNothingConverted;
  }
  for (const std::string& message : result.messages) {
    std::fprintf(stderr, "kavconvert: %s: %s\n", jet.c_str(), message.c_str());
  }
  if (json) {
    std::printf("%s\n", result.json.c_str());
  } else {
    std::printf("Imported %s into %s\n", jet.c_str(), target.c_str());
  }
  return result.messages.empty() ? kConverted : kConvertedWithMessages;
}

int Main(int argc, char** argv) {
  std::setlocale(LC_ALL, "");
  Arguments args = Parse(std::vector<std::string>(argv + 1, argv + argc));
  if (!args.error.empty()) return Usage(args.error);

  // The command is the first word before "--" that names one; any other first word is the name
  // of a project to open in the window.
  const CommandRow* command = FindCommand(kWindow);
  std::vector<std::string> operands = args.words;
  if (args.words_before_dashes > 0) {
    for (const CommandRow& row : kCommands) {
      if (*row.name != '\0' && Available(row) && args.words[0] == row.name) command = &row;
    }
    if (command->command != kWindow) operands.erase(operands.begin());
  }

  if (args.options.count("--help") != 0) {
    std::fputs(
        Help(command->command == kWindow && operands.empty() ? kEvery : command->command).c_str(),
        stdout);
    return kConverted;
  }
  if (args.options.count("--version") != 0) {
    std::printf("kavconvert %s\n", KAV_VERSION);
    return kConverted;
  }
  if (args.words.empty()) return Usage("a project name or a command is needed");
  if (!Available(*command)) {
    return Usage("unknown command " + args.words[0] + " (this build has no windows)");
  }
  for (const auto& [name, value] : args.options) {
    if ((FindOption(name)->commands & command->command) == 0) {
      return Usage(name + " is not an option of " +
                   (*command->name != '\0' ? std::string(command->name) : "kavconvert NAME"));
    }
  }
  const bool takes_name =
      command->command == kWindow || command->command == kConvert || command->command == kHost;
  if (takes_name && operands.empty()) {
    return Usage(std::string(command->name) + " needs the name of a registered single project");
  }
  if (command->command == kImport) {
    if (operands.size() != 2) return Usage("import needs a Jet file and the new file's name");
    return RunImport(operands[0], operands[1], args.options.count("--json") != 0);
  }
  if (operands.size() > (takes_name ? 1u : 0u)) {
    return Usage("unexpected argument " + operands[takes_name ? 1 : 0]);
  }

  if (args.options.count("--json") != 0 && args.options.count("--dry-run") == 0) {
    return Usage("--json goes with --dry-run");
  }
  const auto given = args.options.find("--prefix");
  // An empty folder is no folder: taken as "not given", it would convert in ~/.kavorin.
  if (given != args.options.end() && given->second.empty()) {
    return Usage("--prefix needs a folder");
  }
  std::string prefix;
  try {
    prefix = ResolvePrefixFromEnvironment(given != args.options.end() ? std::optional(given->second)
                                                                      : std::nullopt);
    // Every command here works on the hive files, which a running Wine writes over: with Wine
    // running nothing is read or written (a dry run neither), the prefix not even made.
    if (RefuseLivePrefix(prefix)) return kNothingConverted;
    // A dry run makes nothing, not even a missing prefix; listing only reads (a missing hive
    // reads as empty), and the completion asks for the list at every Tab.
    const bool only_reads = args.options.count("--dry-run") != 0 || command->command == kList;
    if (!only_reads) EnsurePrefix(prefix);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kavconvert: cannot set up the prefix %s: %s\n", prefix.c_str(), e.what());
    return kNothingConverted;
  }
  switch (command->command) {
    case kConvert:
      return RunConvert(prefix, operands[0], args.options);
    case kList:
      return RunList(prefix);
    case kDemo:
      return RunDemo(prefix);
#ifdef KAV_WINDOW_MODE
    case kWindow:
      return RunWindowMode(prefix, operands[0]);
    case kRegister:
    case kUnregister:
      return RunRegister(prefix, command->command == kUnregister);
    case kHost:
      return RunHost(prefix, operands[0]);
#endif
    default:
      return Usage("unknown command " + args.words[0]);
  }
}

}  // namespace
}  // namespace kav

int main(int argc, char** argv) { return kav::Main(argc, argv); }
