/*
 * Collects what a conversion did, or would do in a dry run, and renders it as JSON, as a readable
 * report and as a summary of one line for each role. Notes on files and on things passed over go
 * into a role's lists, where a repeat adds no second entry. The renderers only read the account
 * and put the client before the server. The JSON is appended piece by piece to one string by a
 * writer that keeps a stack of open brackets, so the order of calls is the order of the output,
 * and in an object a key must come before its value.
 */
#include "converter/conversion_account.h"

#include "files/file_system.h"
#include "locale/code_page.h"

namespace kav {

// The names appear in the JSON field "written" and in the first column of the report's file list,
// so a longer name also concerns the column width in RoleText.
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
  // Reached only by a value that matches no case above.
  return "copied";
}

// A path noted again updates its entry instead of adding one. The line count is replaced, not
// summed: notes of 5 and then 2 leave 2.
void RoleAccount::NoteFile(std::string_view path, FileHow how, size_t lines_changed) {
  if (std::optional<size_t> at = file_index_.Find(
          files, path, [](const FileWritten& f) { return std::string_view(f.path); })) {
    FileWritten& file = files[*at];
    // kWritten, once noted, stays: kWritten then kRewritten remains kWritten, while kCopied then
    // kRewritten becomes kRewritten.
    if (file.how != FileHow::kWritten || how == FileHow::kWritten) file.how = how;
    file.lines_changed = lines_changed;
    return;
  }
  files.push_back({std::string(path), how, lines_changed});
}

void RoleAccount::NotePassedOver(std::string_view what, std::string detail) {
  // The key is a pair of views into the stored entry, so the entry is taken by reference; views
  // into a copy would dangle when the lambda returns.
  const auto key_of = [](const PassedOver& p) {
    return std::pair<std::string_view, std::string_view>(p.what, p.detail);
  };
  // Must come before `detail` is moved away, as the key looks at its text. Both parts have to
  // match: the same `what` with another detail gets an entry of its own.
  if (passed_over_index_.Find(passed_over, {what, detail}, key_of)) return;
  passed_over.push_back({std::string(what), std::move(detail)});
}

// Lines are compared by position, without looking for moved text, and the surplus of the longer
// side counts as changed. Lines A, B against X, A, B give 3: one surplus line, and two positions
// that differ because of the shift.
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

// Writes JSON text as the library's dump with an indent of two blanks writes it (the fields in the
// order they are written), without building the document first: an account may list a hundred
// thousand files.
class JsonWriter {
 public:
  void BeginObject() { Open('{'); }
  void EndObject() { Close('}'); }
  void BeginArray() { Open('['); }
  void EndArray() { Close(']'); }
  // The key of the next value in the object being written.
  void Key(std::string_view key) {
    // Places the comma, line break and indent. It has to run before `after_key_` is set, or it
    // would take this key for a value and leave them out.
    Separate();
    Quoted(key);
    out_ += ": ";
    after_key_ = true;
  }
  // Every text as UTF-8: what the project's files or database hold in their code page is decoded.
  void Text(std::string_view text) {
    Separate();
    // A text is decoded as a whole or not at all: one sequence that is not UTF-8 sends all of it
    // through DecodeText.
    if (FirstNonUtf8(text) == std::string_view::npos) {
      Escaped(text);
    } else {
      Escaped(DecodeText(text));
    }
  }
  // A key with its value: a text, a text or null, a number.
  void Field(std::string_view key, std::string_view text) {
    Key(key);
    Text(text);
  }
  // A missing text becomes null, while a text that is present but empty stays "", so the two
  // remain distinct.
  void OptionalField(std::string_view key, const std::optional<std::string>& text) {
    Key(key);
    if (text) {
      Text(*text);
    } else {
      Raw("null");
    }
  }
  // With both an int64_t and a size_t overload, a plain int would be ambiguous; callers therefore
  // write int64_t{...} for such values.
  void Field(std::string_view key, int64_t value) {
    Key(key);
    Raw(std::to_string(value));
  }
  void Field(std::string_view key, size_t value) {
    Key(key);
    Raw(std::to_string(value));
  }
  void Bool(bool value) { Raw(value ? "true" : "false"); }
  // A key with an array of texts, or of one object for each entry of `list`, whose fields `each`
  // writes.
  void Texts(std::string_view key, const std::vector<std::string>& list) {
    Key(key);
    BeginArray();
    for (const std::string& s : list) Text(s);
    EndArray();
  }
  // `each` runs between the braces of an entry's object and must write complete key and value
  // pairs there. An empty list gives [] and `each` is not called.
  template <typename List, typename Each>
  void Objects(std::string_view key, const List& list, Each each) {
    Key(key);
    BeginArray();
    for (const auto& entry : list) {
      BeginObject();
      each(entry);
      EndObject();
    }
    EndArray();
  }
  // Moves the text out, so it is called last, once what was opened has been closed.
  std::string Take() { return std::move(out_); }

 private:
  // Before a value or a key: the comma and the line of the next entry, unless a key comes first.
  void Separate() {
    // The value after a key stays on the key's line. The flag is used up here, so the next entry
    // gets its comma and line break again.
    if (after_key_) {
      after_key_ = false;
      return;
    }
    // The outermost value has nothing before it.
    if (open_.empty()) return;
    // The count is read before it is raised: the first entry gets only a line break, later ones a
    // comma too. The indent is two blanks for each open bracket.
    out_ += open_.back()++ == 0 ? "\n" : ",\n";
    out_.append(2 * open_.size(), ' ');
  }
  void Raw(std::string_view text) {
    Separate();
    out_ += text;
  }
  // Does not escape, so it suits only keys that hold no quote, backslash or control character.
  void Quoted(std::string_view text) { out_.append("\"").append(text).append("\""); }
  // Valid UTF-8 in quotes, escaped as the library escapes it when it keeps characters beyond
  // ASCII as they are: a quote, a backslash and the controls below U+0020, nothing else. Written
  // here, not by the library, as every path holds a backslash: an account of a hundred thousand
  // files would build as many documents of one text.
  void Escaped(std::string_view text) {
    out_ += '"';
    // `from` is the start of the run not yet copied; plain characters are appended as runs, not
    // singly. For C:\A the backslash at 2 flushes "C:", sets `from` to 3 and adds two backslashes;
    // the final append brings "A".
    size_t from = 0;
    for (size_t i = 0; i < text.size(); ++i) {
      // Unsigned, as the bytes of characters beyond ASCII could otherwise be negative, fall below
      // 0x20 and be escaped as controls.
      const auto c = static_cast<unsigned char>(text[i]);
      if (c >= 0x20 && c != '"' && c != '\\') continue;
      out_.append(text.substr(from, i - from));
      from = i + 1;
      switch (c) {
        case '"':
          out_ += "\\\"";
          break;
        case '\\':
          out_ += "\\\\";
          break;
        case '\b':
          out_ += "\\b";
          break;
        case '\f':
          out_ += "\\f";
          break;
        case '\n':
          out_ += "\\n";
          break;
        case '\r':
          out_ += "\\r";
          break;
        case '\t':
          out_ += "\\t";
          break;
        default: {
          constexpr char kHex[] = "0123456789abcdef";
          out_.append("\\u00").append(1, kHex[c >> 4]).append(1, kHex[c & 0xf]);
        }
      }
    }
    out_.append(text.substr(from));
    out_ += '"';
  }
  void Open(char bracket) {
    // Before the push, so that the bracket counts as an entry of the enclosing object or array and
    // is indented at its depth.
    Separate();
    out_ += bracket;
    open_.push_back(0);
  }
  void Close(char bracket) {
    // The count is read before the pop, and the indent is computed after it, which puts the
    // closing bracket in line with its parent's entries. Without entries the brackets close on the
    // same line, as {} or []. Needs a matching Open, since back() on an empty stack is undefined.
    const size_t entries = open_.back();
    open_.pop_back();
    if (entries > 0) {
      out_ += '\n';
      out_.append(2 * open_.size(), ' ');
    }
    out_ += bracket;
  }

  std::string out_;
  std::vector<size_t> open_;  // entries so far in each object or array being written
  bool after_key_ = false;
};

// An empty answer is turned into null, so a message without one differs visibly from an answered
// one.
void Messages(JsonWriter& w, std::string_view key, const std::vector<MessageShown>& messages) {
  w.Objects(key, messages, [&](const MessageShown& m) {
    w.Field("title", m.title);
    w.Field("text", m.text);
    w.OptionalField("answer",
                    m.answer.empty() ? std::nullopt : std::optional<std::string>(m.answer));
  });
}

// Writes only the object; the caller has written its key. Field names and their order here are
// what readers of the JSON see.
void Role(JsonWriter& w, const RoleAccount& r) {
  w.BeginObject();
  w.Field("name", r.name);
  w.Field("directory", r.directory);
  w.Key("built");
  w.Bool(r.built);
  w.Texts("tables_removed", r.tables_removed);
  w.Texts("tables_kept", r.tables_kept);
  w.Objects("index_groups_removed", r.index_groups_removed, [&](const auto& group) {
    w.Field("type", int64_t{group.first});
    w.Field("count", group.second);
  });
  w.OptionalField("new_top_level_group", r.new_top_level_group);
  w.Field("index_texts_removed", r.index_texts_removed);
  w.Objects("system_entries", r.system_entries, [&](const SystemEntryChange& e) {
    w.Field("section", e.section);
    w.Field("entry", e.entry);
    w.OptionalField("old", e.old_value);
    w.OptionalField("new", e.new_value);
  });
  // Written even when nothing changed, unlike the report, which then may leave its line out.
  w.Key("formula_values");
  w.BeginObject();
  w.Field("changed", r.formula_values_changed);
  w.Field("old_prefix", r.formula_old_prefix);
  w.Field("new_prefix", r.formula_new_prefix);
  w.EndObject();
  w.Objects("registry", r.registry, [&](const RegistryWrite& rw) {
    w.Field("key", rw.key);
    w.Field("name", rw.name);
    w.Field("value", rw.value);
  });
  w.Objects("files", r.files, [&](const FileWritten& f) {
    w.Field("path", f.path);
    w.Field("written", FileHowName(f.how));
    w.Field("lines_changed", f.lines_changed);
  });
  w.OptionalField("group_file",
                  r.group_file.empty() ? std::nullopt : std::optional<std::string>(r.group_file));
  w.Texts("group_members", r.group_members);
  w.Objects("passed_over", r.passed_over, [&](const PassedOver& p) {
    w.Field("what", p.what);
    w.Field("detail", p.detail);
  });
  Messages(w, "messages", r.messages);
  w.EndObject();
}

// An empty list gives "none", so the report's lines do not end in a bare colon.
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

// Appends to `out` and ends with a line break, so the next role's part can follow directly.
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
    // The first entry is recognized by its type and gets no comma. Types 2 and 5 with counts 3 and
    // 1 give "index groups removed: type 2: 3, type 5: 1".
    out.append(type == r.index_groups_removed.begin()->first ? " type " : ", type ")
        .append(std::to_string(type))
        .append(": ")
        .append(std::to_string(count));
  }
  if (r.new_top_level_group) {
    out.append("; new top-level group \"").append(*r.new_top_level_group).append("\"");
  }
  // Starts with the line break that ends the index groups' line, which was left open for the new
  // top-level group.
  out.append("\n  index texts removed: ")
      .append(std::to_string(r.index_texts_removed))
      .append("\n");
  out.append("  system entries:").append(r.system_entries.empty() ? " none\n" : "\n");
  for (const SystemEntryChange& e : r.system_entries) {
    out.append("    ").append(e.section).append("\\").append(e.entry).append(": ");
    // No old value means the entry was added, no new value that it was removed.
    out.append(e.old_value ? "\"" + *e.old_value + "\"" : "(new)").append(" -> ");
    out.append(e.new_value ? "\"" + *e.new_value + "\"" : "(removed)").append("\n");
  }
  // A known old prefix is reported even with 0 changes; the line is left out only when there is
  // neither a change nor a prefix.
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
    // Pads to a column of ten. "rewritten", the longest name, has nine letters and so keeps a
    // blank before the path; a name of ten or more would lose it or be cut.
    how.resize(10, ' ');
    out.append("    ").append(how).append(f.path);
    // Copied files and databases show no line count. One line gives "(1 line changed)" for
    // kRewritten and "(1 line)" for kWritten.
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

// The whole document is one object, with both roles present even when one was not built.
std::string AccountJson(const ConversionAccount& account) {
  JsonWriter w;
  w.BeginObject();
  w.Field("format", int64_t{1});
  w.Key("dry_run");
  w.Bool(account.dry_run);
  w.Key("single_project");
  w.BeginObject();
  w.Field("name", account.single_name);
  w.Field("directory", account.single_directory);
  w.EndObject();
  w.Key("client");
  Role(w, account.client);
  w.Key("server");
  Role(w, account.server);
  Messages(w, "messages", account.messages);
  w.EndObject();
  // The writer ends at the closing brace; the line break ends the text's last line.
  return w.Take() + "\n";
}

// `dry_run` changes only the opening sentence; the rest reads the same either way.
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
    // The counts are summed over all types: 3 of type 2 and 1 of type 5 are reported as 4 index
    // groups.
    size_t groups = 0;
    for (const auto& entry : r->index_groups_removed) groups += entry.second;
    // The address tells which role this is, as the loop runs over pointers to the account's own
    // two members.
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
