/*
 * Builds the messages about a Wine that runs for the converter's prefix and ties the watch for it
 * to a registry store. Refusals come from a TextTable of their own, whose language is taken from
 * the locale instead of the registry. WatchedHives hands the refusal text to its watch as a
 * callback and turns the changes the watch reports into a list with repair commands.
 */
#include "texts/wine_texts.h"

#include <cstdlib>

#include "texts/text_table.h"

namespace kav {
namespace {

// A text for a POSIX shell's single quotes.
std::string ShellQuoted(std::string_view text) {
  std::string quoted = "'";
  for (char ch : text) {
    // A single-quoted shell string cannot contain a quote, so the string is closed, an escaped
    // quote added and a new string opened: it's becomes 'it'\''s'. Backslashes of registry keys
    // need no treatment inside single quotes.
    if (ch == '\'') {
      quoted += "'\\''";
    } else {
      quoted += ch;
    }
  }
  return quoted + "'";
}

}  // namespace

// The first variable that is set and not empty decides alone. With LC_ALL "en_US.UTF-8" and LANG
// "de_DE.UTF-8" the result is 1033; "C.UTF-8" gives 1031.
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

std::pair<std::string, std::string> WineRefusal(const std::string& prefix, const WineCheck& check) {
  TextTable texts;
  texts.set_language_id(LocaleLanguage());
  texts.FillTextTable();
  // An empty `running` is taken as "cannot be told", so this function is meant for checks that
  // lead to a refusal.
  if (!check.running) {
    return {texts.GetResourceText(835), texts.GetResourceText(834, {prefix, check.undecided})};
  }
  std::string text = texts.GetResourceText(830, {prefix});
  if (check.running->pid != 0) {
    text += " " + texts.GetResourceText(832, {std::to_string(check.running->pid)});
  }
  text += "\n" + texts.GetResourceText(831, {prefix});
  return {texts.GetResourceText(833), text};
}

std::string RegistrationsAtRiskText(const std::string& prefix,
                                    const std::vector<ChangeAtRisk>& risks, std::string_view lead) {
  if (risks.empty()) return "";
  std::string out(lead);
  out += "Wine started for the prefix while the conversion wrote the registry";
  if (risks.front().pid != 0)
    out += " (wineserver: process " + std::to_string(risks.front().pid) + ")";
  if (!risks.front().reason.empty()) out += " (cannot be told: " + risks.front().reason + ")";
  out +=
      ". It loaded the registry before these values were written and will write over them"
      " when it saves:\n";
  // Collected apart from the list so that the commands follow it as one block, without `lead`,
  // ready to be pasted into a shell.
  std::string commands;
  for (const ChangeAtRisk& risk : risks) {
    const std::string key =
        (risk.change.hive == Hive::kLocalMachine ? "HKLM\\" : "HKCU\\") + risk.change.key;
    const std::string run = "WINEPREFIX=" + ShellQuoted(prefix) + " wine reg ";
    // The delete must come before the adds of the same change, or it would remove the values they
    // had just restored.
    if (risk.change.key_removed) {
      out.append(lead).append("  removed " + key + "\n");
      commands += "  " + run + "delete " + ShellQuoted(key) + " /f /reg:64\n";
    }
    for (const auto& [name, value] : risk.change.values) {
      out.append(lead).append("  " + key + ": " + name + " = \"" + value + "\"\n");
      commands += "  " + run + "add " + ShellQuoted(key) + " /v " + ShellQuoted(name) + " /d " +
                  ShellQuoted(value) + " /f /reg:64\n";
    }
  }
  out.append(lead).append(
      "Write them again through the running Wine (or stop it with wineserver -k and run the"
      " conversion again):\n");
  return out + commands;
}

WatchedHives::WatchedHives(const std::string& prefix, FileRegistryStore& store)
    : prefix_(prefix),
      store_(store),
      watch_(prefix, CurrentWineServerPlaces(),
             [prefix](const WineCheck& check) { return WineRefusal(prefix, check).second; }) {
  store_.set_wine_watch(&watch_);
}

// The store keeps a bare pointer to `watch_`. This body runs before the members are destroyed, so
// the pointer is cleared while it is still valid; the store must therefore outlive this object.
WatchedHives::~WatchedHives() { store_.set_wine_watch(nullptr); }

std::string WatchedHives::AtRisk(std::string_view lead) {
  return RegistrationsAtRiskText(prefix_, watch_.AtRisk(), lead);
}

}  // namespace kav
