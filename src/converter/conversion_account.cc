#include "converter/conversion_account.h"

#include <nlohmann/json.hpp>

#include "files/file_system.h"
#include "locale/code_page.h"

namespace kav {

std::string_view FileHowName(FileHow how) {
  switch (how) {
    case FileHow::kCopied:
      return "copied";
    case FileHow::kRewritten:
      return "rewritten";
    case FileHow::kWritten:
      return "written";
    case FileHow::kDatabase:
      return "database";
  }
  return "copied";
}

void RoleAccount::NoteFile(std::string_view path, FileHow how, size_t lines_changed) {
  if (std::optional<size_t> at = file_index_.Find(
          files, path, [](const FileWritten& f) { return std::string_view(f.path); })) {
    FileWritten& file = files[*at];
    if (file.how != FileHow::kWritten || how == FileHow::kWritten) file.how = how;
    file.lines_changed = lines_changed;
    return;
  }
  files.push_back({std::string(path), how, lines_changed});
}

void RoleAccount::NotePassedOver(std::string_view what, std::string detail) {
  const auto key_of = [](const PassedOver& p) {
    return std::pair<std::string_view, std::string_view>(p.what, p.detail);
  };
  if (passed_over_index_.Find(passed_over, {what, detail}, key_of)) return;
  passed_over.push_back({std::string(what), std::move(detail)});
}

size_t CountChangedLines(std::string_view before, std::string_view after) {
  const std::vector<std::string_view> a = SplitLines(before);
  const std::vector<std::string_view> b = SplitLines(after);
  const size_t common = a.size() < b.size() ? a.size() : b.size();
  size_t changed = (a.size() > b.size() ? a.size() : b.size()) - common;
  for (size_t i = 0; i < common; ++i) {
    if (a[i] != b[i]) ++changed;
  }
  return changed;
}

namespace {

using Json = nlohmann::ordered_json;  // the fields in the order the README lists them

// Every text as UTF-8: what the project's files or database hold in their code page is decoded.
Json Text(std::string_view text) { return DecodeText(text); }

Json OptionalText(const std::optional<std::string>& text) {
  return text ? Text(*text) : Json(nullptr);
}

Json Texts(const std::vector<std::string>& list) {
  Json out = Json::array();
  for (const std::string& s : list) out.push_back(Text(s));
  return out;
}

Json Messages(const std::vector<MessageShown>& messages) {
  Json out = Json::array();
  for (const MessageShown& m : messages) {
    out.push_back({{"title", Text(m.title)},
                   {"text", Text(m.text)},
                   {"answer", m.answer.empty() ? Json(nullptr) : Text(m.answer)}});
  }
  return out;
}

Json Role(const RoleAccount& r) {
  Json groups = Json::array();
  for (const auto& [type, count] : r.index_groups_removed) {
    groups.push_back({{"type", type}, {"count", count}});
  }
  Json entries = Json::array();
  for (const SystemEntryChange& e : r.system_entries) {
    entries.push_back({{"section", Text(e.section)},
                       {"entry", Text(e.entry)},
                       {"old", OptionalText(e.old_value)},
                       {"new", OptionalText(e.new_value)}});
  }
  Json registry = Json::array();
  for (const RegistryWrite& w : r.registry) {
    registry.push_back({{"key", Text(w.key)}, {"name", Text(w.name)}, {"value", Text(w.value)}});
  }
  Json files = Json::array();
  for (const FileWritten& f : r.files) {
    files.push_back({{"path", Text(f.path)},
                     {"written", FileHowName(f.how)},
                     {"lines_changed", f.lines_changed}});
  }
  Json passed = Json::array();
  for (const PassedOver& p : r.passed_over) {
    passed.push_back({{"what", Text(p.what)}, {"detail", Text(p.detail)}});
  }
  Json role = Json::object();
  role["name"] = Text(r.name);
  role["directory"] = Text(r.directory);
  role["built"] = r.built;
  role["tables_removed"] = Texts(r.tables_removed);
  role["tables_kept"] = Texts(r.tables_kept);
  role["index_groups_removed"] = std::move(groups);
  role["new_top_level_group"] = OptionalText(r.new_top_level_group);
  role["index_texts_removed"] = r.index_texts_removed;
  role["system_entries"] = std::move(entries);
  role["formula_values"] = {{"changed", r.formula_values_changed},
                            {"old_prefix", Text(r.formula_old_prefix)},
                            {"new_prefix", Text(r.formula_new_prefix)}};
  role["registry"] = std::move(registry);
  role["files"] = std::move(files);
  role["group_file"] = r.group_file.empty() ? Json(nullptr) : Text(r.group_file);
  role["group_members"] = Texts(r.group_members);
  role["passed_over"] = std::move(passed);
  role["messages"] = Messages(r.messages);
  return role;
}

std::string Joined(const std::vector<std::string>& list) {
  std::string out;
  for (const std::string& s : list) {
    if (!out.empty()) out += ", ";
    out += s;
  }
  return out.empty() ? "none" : out;
}

void MessageLines(std::string& out, const std::vector<MessageShown>& messages,
                  std::string_view indent) {
  for (const MessageShown& m : messages) {
    out.append(indent).append(m.title).append(": ").append(m.text);
    if (!m.answer.empty()) out.append(" [").append(m.answer).append("]");
    out += '\n';
  }
}

void RoleText(std::string& out, std::string_view label, const RoleAccount& r) {
  out.append(label).append(" project \"").append(r.name).append("\" in ").append(r.directory);
  out.append(r.built ? "\n" : " (not built)\n");
  out.append("  tables removed (")
      .append(std::to_string(r.tables_removed.size()))
      .append("): ")
      .append(Joined(r.tables_removed))
      .append("\n");
  out.append("  tables kept (")
      .append(std::to_string(r.tables_kept.size()))
      .append("): ")
      .append(Joined(r.tables_kept))
      .append("\n");
  out.append("  index groups removed:");
  if (r.index_groups_removed.empty()) out.append(" none");
  for (const auto& [type, count] : r.index_groups_removed) {
    out.append(type == r.index_groups_removed.begin()->first ? " type " : ", type ")
        .append(std::to_string(type))
        .append(": ")
        .append(std::to_string(count));
  }
  if (r.new_top_level_group) {
    out.append("; new top-level group \"").append(*r.new_top_level_group).append("\"");
  }
  out.append("\n  index texts removed: ")
      .append(std::to_string(r.index_texts_removed))
      .append("\n");
  out.append("  system entries:").append(r.system_entries.empty() ? " none\n" : "\n");
  for (const SystemEntryChange& e : r.system_entries) {
    out.append("    ").append(e.section).append("\\").append(e.entry).append(": ");
    out.append(e.old_value ? "\"" + *e.old_value + "\"" : "(new)").append(" -> ");
    out.append(e.new_value ? "\"" + *e.new_value + "\"" : "(removed)").append("\n");
  }
  if (r.formula_values_changed > 0 || !r.formula_old_prefix.empty()) {
    out.append("  formula values changed: ")
        .append(std::to_string(r.formula_values_changed))
        .append(" (\"")
        .append(r.formula_old_prefix)
        .append("\" -> \"")
        .append(r.formula_new_prefix)
        .append("\")\n");
  }
  out.append("  registry values:").append(r.registry.empty() ? " none\n" : "\n");
  for (const RegistryWrite& w : r.registry) {
    out.append("    ").append(w.key).append(": ").append(w.name).append(" = \"").append(w.value);
    out.append("\"\n");
  }
  out.append("  files written (").append(std::to_string(r.files.size())).append("):\n");
  for (const FileWritten& f : r.files) {
    std::string how(FileHowName(f.how));
    how.resize(10, ' ');
    out.append("    ").append(how).append(f.path);
    if (f.how == FileHow::kRewritten || f.how == FileHow::kWritten) {
      out.append(" (")
          .append(std::to_string(f.lines_changed))
          .append(f.lines_changed == 1 ? " line" : " lines")
          .append(f.how == FileHow::kWritten ? ")" : " changed)");
    }
    out += '\n';
  }
  if (!r.group_file.empty()) {
    out.append("  group file ").append(r.group_file).append(": ").append(Joined(r.group_members));
    out += '\n';
  }
  out.append("  passed over without a message:")
      .append(r.passed_over.empty() ? " nothing\n" : "\n");
  for (const PassedOver& p : r.passed_over) {
    out.append("    ").append(p.what).append(": ").append(p.detail).append("\n");
  }
  out.append("  messages:").append(r.messages.empty() ? " none\n" : "\n");
  MessageLines(out, r.messages, "    ");
}

}  // namespace

std::string AccountJson(const ConversionAccount& account) {
  Json json = Json::object();
  json["format"] = 1;
  json["dry_run"] = account.dry_run;
  json["single_project"] = {{"name", Text(account.single_name)},
                            {"directory", Text(account.single_directory)}};
  json["client"] = Role(account.client);
  json["server"] = Role(account.server);
  json["messages"] = Messages(account.messages);
  // Every text is decoded above; a byte that is still no UTF-8 would be replaced, never thrown.
  return json.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

std::string AccountText(const ConversionAccount& account) {
  std::string out = account.dry_run
                        ? "Dry run: nothing was written. The conversion would do this.\n"
                        : "The conversion did this.\n";
  out.append("Single project \"")
      .append(account.single_name)
      .append("\" in ")
      .append(account.single_directory)
      .append("\n");
  RoleText(out, "Client", account.client);
  RoleText(out, "Server", account.server);
  out.append("Messages:").append(account.messages.empty() ? " none\n" : "\n");
  MessageLines(out, account.messages, "  ");
  return out;
}

std::string AccountSummary(const ConversionAccount& account) {
  std::string out;
  for (const RoleAccount* r : {&account.client, &account.server}) {
    size_t groups = 0;
    for (const auto& entry : r->index_groups_removed) groups += entry.second;
    out.append(r == &account.client ? "client " : "server ")
        .append(r->name)
        .append(": ")
        .append(std::to_string(r->tables_removed.size()))
        .append(" tables removed, ")
        .append(std::to_string(groups))
        .append(" index groups and ")
        .append(std::to_string(r->index_texts_removed))
        .append(" index texts removed, ")
        .append(std::to_string(r->system_entries.size()))
        .append(" system entries, ")
        .append(std::to_string(r->files.size()))
        .append(" files written, ")
        .append(std::to_string(r->passed_over.size()))
        .append(" passed over without a message\n");
  }
  return out;
}

}  // namespace kav
