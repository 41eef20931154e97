#include "converter/conversion_account.h"

#include <cstdio>

#include "files/file_system.h"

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
  std::string key(path);
  if (std::optional<size_t> at = file_index_.Find(
          files, key, [](const FileWritten& f) -> const std::string& { return f.path; })) {
    FileWritten& file = files[*at];
    if (file.how != FileHow::kWritten || how == FileHow::kWritten) file.how = how;
    file.lines_changed = lines_changed;
    return;
  }
  files.push_back({std::move(key), how, lines_changed});
}

void RoleAccount::NotePassedOver(std::string_view what, std::string detail) {
  std::pair<std::string, std::string> key(std::string(what), std::move(detail));
  const auto key_of = [](const PassedOver& p) { return std::make_pair(p.what, p.detail); };
  if (passed_over_index_.Find(passed_over, key, key_of)) return;
  passed_over.push_back({std::move(key.first), std::move(key.second)});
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

void AppendJsonString(std::string& out, std::string_view text) {
  out += '"';
  for (unsigned char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20) {
          char buffer[8];
          std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
          out += buffer;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
}

// A small writer that keeps the commas and the indentation.
class Json {
 public:
  void Open(char bracket) {
    Separate();
    out_ += bracket;
    first_.push_back(true);
  }
  void Close(char bracket) {
    const bool empty = first_.back();
    first_.pop_back();
    if (!empty) Newline();
    out_ += bracket;
  }
  void Key(std::string_view key) {
    Separate();
    AppendJsonString(out_, key);
    out_ += ": ";
    after_key_ = true;
  }
  void String(std::string_view text) {
    Separate();
    AppendJsonString(out_, text);
  }
  void OptionalString(const std::optional<std::string>& text) {
    if (text) {
      String(*text);
    } else {
      Raw("null");
    }
  }
  void Number(size_t n) { Raw(std::to_string(n)); }
  void Integer(int64_t n) { Raw(std::to_string(n)); }
  void Bool(bool b) { Raw(b ? "true" : "false"); }
  void Strings(const std::vector<std::string>& list) {
    Open('[');
    for (const std::string& s : list) String(s);
    Close(']');
  }
  std::string Take() {
    out_ += '\n';
    return std::move(out_);
  }

 private:
  void Raw(std::string_view text) {
    Separate();
    out_ += text;
  }
  void Separate() {
    if (after_key_) {
      after_key_ = false;
      return;
    }
    if (first_.empty()) return;
    if (!first_.back()) out_ += ',';
    first_.back() = false;
    Newline();
  }
  void Newline() {
    out_ += '\n';
    out_.append(2 * first_.size(), ' ');
  }
  std::string out_;
  std::vector<bool> first_;
  bool after_key_ = false;
};

void Messages(Json& json, const std::vector<MessageShown>& messages) {
  json.Open('[');
  for (const MessageShown& m : messages) {
    json.Open('{');
    json.Key("title");
    json.String(m.title);
    json.Key("text");
    json.String(m.text);
    json.Key("answer");
    json.OptionalString(m.answer.empty() ? std::nullopt : std::optional(m.answer));
    json.Close('}');
  }
  json.Close(']');
}

void Role(Json& json, const RoleAccount& r) {
  json.Open('{');
  json.Key("name");
  json.String(r.name);
  json.Key("directory");
  json.String(r.directory);
  json.Key("built");
  json.Bool(r.built);
  json.Key("tables_removed");
  json.Strings(r.tables_removed);
  json.Key("tables_kept");
  json.Strings(r.tables_kept);
  json.Key("index_groups_removed");
  json.Open('[');
  for (const auto& [type, count] : r.index_groups_removed) {
    json.Open('{');
    json.Key("type");
    json.Integer(type);
    json.Key("count");
    json.Number(count);
    json.Close('}');
  }
  json.Close(']');
  json.Key("new_top_level_group");
  json.OptionalString(r.new_top_level_group);
  json.Key("index_texts_removed");
  json.Number(r.index_texts_removed);
  json.Key("system_entries");
  json.Open('[');
  for (const SystemEntryChange& e : r.system_entries) {
    json.Open('{');
    json.Key("section");
    json.String(e.section);
    json.Key("entry");
    json.String(e.entry);
    json.Key("old");
    json.OptionalString(e.old_value);
    json.Key("new");
    json.OptionalString(e.new_value);
    json.Close('}');
  }
  json.Close(']');
  json.Key("formula_values");
  json.Open('{');
  json.Key("changed");
  json.Number(r.formula_values_changed);
  json.Key("old_prefix");
  json.String(r.formula_old_prefix);
  json.Key("new_prefix");
  json.String(r.formula_new_prefix);
  json.Close('}');
  json.Key("registry");
  json.Open('[');
  for (const RegistryWrite& w : r.registry) {
    json.Open('{');
    json.Key("key");
    json.String(w.key);
    json.Key("name");
    json.String(w.name);
    json.Key("value");
    json.String(w.value);
    json.Close('}');
  }
  json.Close(']');
  json.Key("files");
  json.Open('[');
  for (const FileWritten& f : r.files) {
    json.Open('{');
    json.Key("path");
    json.String(f.path);
    json.Key("written");
    json.String(FileHowName(f.how));
    json.Key("lines_changed");
    json.Number(f.lines_changed);
    json.Close('}');
  }
  json.Close(']');
  json.Key("group_file");
  json.OptionalString(r.group_file.empty() ? std::nullopt : std::optional(r.group_file));
  json.Key("group_members");
  json.Strings(r.group_members);
  json.Key("passed_over");
  json.Open('[');
  for (const PassedOver& p : r.passed_over) {
    json.Open('{');
    json.Key("what");
    json.String(p.what);
    json.Key("detail");
    json.String(p.detail);
    json.Close('}');
  }
  json.Close(']');
  json.Key("messages");
  Messages(json, r.messages);
  json.Close('}');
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
  Json json;
  json.Open('{');
  json.Key("format");
  json.Number(1);
  json.Key("dry_run");
  json.Bool(account.dry_run);
  json.Key("single_project");
  json.Open('{');
  json.Key("name");
  json.String(account.single_name);
  json.Key("directory");
  json.String(account.single_directory);
  json.Close('}');
  json.Key("client");
  Role(json, account.client);
  json.Key("server");
  Role(json, account.server);
  json.Key("messages");
  Messages(json, account.messages);
  json.Close('}');
  return json.Take();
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
