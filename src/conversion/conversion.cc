#include "conversion/conversion.h"

#include "conversion/client_project.h"
#include "conversion/registration.h"
#include "conversion/server_project.h"
#include "conversion/validation.h"
#include "converter/roles.h"
#include "locale/number_format.h"
#include "runtime/trap.h"

namespace kav {
namespace {

// Saves the account as JSON in both new project folders (those that exist) and notes the files
// saved; false, after its message, when a write failed.
bool SaveAccount(LoadedConverter& converter, ConversionAccount& account) {
  const std::string json = AccountJson(account);
  bool saved = true;
  for (const RoleAccount* role : {&account.client, &account.server}) {
    // A folder the builder could not make gets no account; the other one still does.
    if (!converter.fs().FolderExists(role->directory)) continue;
    const std::string file = role->directory + "\\" + std::string(kAccountFileName);
    const bool written = Trap(converter.ui(), "SaveConversionAccount", kThreeBlanks, [&] {
      converter.fs().WriteFile(file, json);
      return true;
    });
    if (written) account.saved_files.push_back(file);
    saved &= written;
  }
  return saved;
}

ConversionOutcome OutcomeOf(const ConversionAccount& account) {
  if (!account.client.built || !account.server.built) return ConversionOutcome::kFailed;
  if (!account.client.messages.empty() || !account.server.messages.empty()) {
    return ConversionOutcome::kWithMessages;
  }
  return ConversionOutcome::kClean;
}

}  // namespace

std::optional<std::string> FindSingleProject(LoadedConverter& converter, std::string_view name) {
  std::optional<std::string> found;
  Trap(converter.ui(), "IsOK", kFiveBlanks, [&] {
    const std::string directory = converter.tools().GetRegistry().ReadValue(
        Hive::kLocalMachine, std::string(kProjectsKey) + "\\" + std::string(name), "Path", "");
    if (directory.empty() ||
        !converter.fs().FileExists(directory + "\\" + std::string(name) + ".kav")) {
      TextTable& texts = converter.texts();
      // The very first call of a process has loaded no dialog yet: start the texts here so
      // that the message shows its words.
      if (!texts.started()) texts.Start(converter.tools(), converter.ui(), "IsOK");
      converter.ui().MessageBox(texts.GetResourceText(526), Buttons::kOk, "Information");
      return false;
    }
    found = directory;
    return true;
  });
  return found;
}

ConversionResult Convert(LoadedConverter& converter, const ConversionRequest& request,
                         ConversionProgress& progress) {
  ConversionResult result;
  converter.LastOutcome = ConversionOutcome::kNone;
  converter.last_account.reset();
  // Every message from here on goes into the account; it is kept once the checks have passed.
  ConversionAccount account;
  account.dry_run = request.dry_run;
  account.single_name = request.single.name;
  account.single_directory = request.single.directory;
  converter.account = &account;
  struct Detach {
    LoadedConverter& c;
    ~Detach() { c.account = nullptr; }
  } detach{converter};
  // The target directories' locks and the guard's lists hold for this conversion alone.
  struct Release {
    LoadedConverter& c;
    ~Release() {
      c.target_locks.clear();
      c.guard().Reset();
    }
  } release{converter};
  if (!IsOK(converter, request, result.focus)) return result;

  progress.Started();
  const double start = converter.clock().Seconds();
  TextTable& texts = converter.texts();

  progress.Show(1, 0, 0, texts.GetResourceText(kClientRole.building_text));
  ClientHandOff hand_off;
  const bool client_built = CreateClientProject(converter, request, hand_off);
  progress.Step();
  progress.Show(1, 0, 0, texts.GetResourceText(kServerRole.building_text));
  const bool server_built = CreateServerProject(converter, request, hand_off);
  // Both built projects in one change of the registry: one rewrite of the hive, and a failure
  // registers neither.
  std::vector<const Role*> built;
  if (client_built) built.push_back(&kClientRole);
  if (server_built) built.push_back(&kServerRole);
  RegisterProjects(converter, request, built);
  progress.Step();
  result.outcome = OutcomeOf(account);
  progress.Show(1, 0, 0,
                texts.GetResourceText(result.outcome == ConversionOutcome::kFailed         ? 2003
                                      : result.outcome == ConversionOutcome::kWithMessages ? 2004
                                                                                           : 2000));
  progress.Step();

  const float elapsed = static_cast<float>(converter.clock().Seconds() - start);
  converter.ui().MessageBox(
      texts.GetResourceText(1001, {FormatOneDecimal(elapsed, NumericLocaleName())}), Buttons::kOk,
      "Info");

  converter.account = nullptr;
  // A conversion whose account could not be saved showed that message: it is not a clean one.
  if (!SaveAccount(converter, account) && result.outcome == ConversionOutcome::kClean) {
    result.outcome = ConversionOutcome::kWithMessages;
  }
  converter.LastOutcome = result.outcome;
  converter.last_account = std::move(account);
  return result;
}

std::string ConvertRegistered(LoadedConverter& converter, std::string_view name,
                              ConversionRequest request, ConversionProgress& progress) {
  converter.LastOutcome = ConversionOutcome::kNone;
  std::string result;
  Trap(converter.ui(), "ConvertSingleToClientServer", kFiveBlanks, [&] {
    const std::optional<std::string> directory = FindSingleProject(converter, name);
    if (!directory) return true;
    converter.texts().Start(converter.tools(), converter.ui(), "InitMe");
    request.single = {std::string(name), *directory};
    const ConversionOutcome outcome = Convert(converter, request, progress).outcome;
    if (outcome == ConversionOutcome::kClean || outcome == ConversionOutcome::kWithMessages) {
      result = request.client.name + ":" + request.server.name;
    }
    return true;
  });
  return result;
}

}  // namespace kav
