// The account of one conversion: what it changed in each new project, what it passed over without
// a message, and every message it showed. The same structure is filled by the same code for a
// dry run (the plan) and for a real run (what was done); the steps report to it through the
// loaded converter while a conversion runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace kav {

// The file name under which a real conversion saves its account in both new project folders.
inline constexpr std::string_view kAccountFileName = "ConversionAccount.json";

// What the conversion passed over without a message (the `what` of a PassedOver).
namespace passed_over {
inline constexpr std::string_view kMissingMember = "member file does not exist";
inline constexpr std::string_view kLineAsRead = "member line written as read";
inline constexpr std::string_view kOutsideTree = "reference outside the copied tree";
inline constexpr std::string_view kMissingCompanion = "companion file not found";
inline constexpr std::string_view kMissingTable = "listed table missing";
inline constexpr std::string_view kNullValue = "value read as Null";
// Passed over with a message: a group member that the client does not get, and a file that a
// later member line of the same project copied over.
inline constexpr std::string_view kMemberLeftOut = "member left out";
inline constexpr std::string_view kOverwritten = "file overwritten by a later member";
}  // namespace passed_over

// Hashes of the keys PositionIndex takes: a string, or a pair of strings (as views).
template <typename Key>
struct KeyHash : std::hash<Key> {};
template <>
struct KeyHash<std::pair<std::string_view, std::string_view>> {
  size_t operator()(const std::pair<std::string_view, std::string_view>& key) const {
    const size_t first = std::hash<std::string_view>{}(key.first);
    return first ^ (std::hash<std::string_view>{}(key.second) + 0x9e3779b97f4a7c15ULL +
                    (first << 6) + (first >> 2));
  }
};

struct SystemEntryChange {
  std::string section, entry;
  std::optional<std::string> old_value;  // none: the row is new
  std::optional<std::string> new_value;  // none: the row is removed
  bool operator==(const SystemEntryChange&) const = default;
};

struct RegistryWrite {
  std::string key, name, value;
  bool operator==(const RegistryWrite&) const = default;
};

enum class FileHow {
  kCopied,     // byte for byte from the single project or the studio
  kRewritten,  // a copy with lines changed
  kWritten,    // made by the conversion (a group file)
  kDatabase,   // the project database: copied, then changed by the role's steps
};

struct FileWritten {
  std::string path;
  FileHow how = FileHow::kCopied;
  size_t lines_changed = 0;  // lines that differ from the source, were added or dropped
  bool operator==(const FileWritten&) const = default;
};

// "copied", "rewritten", "written", "database".
std::string_view FileHowName(FileHow how);

struct PassedOver {
  std::string what;  // one of passed_over::*
  std::string detail;
  bool operator==(const PassedOver&) const = default;
};

struct MessageShown {
  std::string title, text;
  std::string answer;  // "OK" or "Cancel" for a question, empty for an OK box
  bool operator==(const MessageShown&) const = default;
};

// The keys PositionIndex keeps of the entries it checks, owning what a `Key` only views.
template <typename Key>
struct OwnedKey {
  using Type = std::string;
};
template <>
struct OwnedKey<std::pair<std::string_view, std::string_view>> {
  using Type = std::pair<std::string, std::string>;
};

// Where each entry of a list stands, by its key, so that noting an entry is one look-up instead of
// a scan of the list. Entries added at the list's end by other means are taken in at the next
// look-up; a list that shrank, or whose first or last indexed entry no longer holds the key it
// held when it was indexed (a list assigned anew), is indexed afresh. The index holds the hashes
// of the keys with their positions in one open-addressed table (no node per entry), and a copy of
// the first and the last indexed keys, so that the check costs two comparisons and no hash. `Key`
// is a view of what the entries hold. Not part of what an account is: two accounts compare equal
// whatever their indexes hold.
template <typename Key>
class PositionIndex {
 public:
  // The first position of `key` in `list` (read through `key_of`), if it is there.
  template <typename List, typename KeyOf>
  std::optional<size_t> Find(const List& list, const Key& key, KeyOf key_of) {
    if (indexed_ > list.size() || (indexed_ > 0 && (!Same(key_of(list[0]), first_) ||
                                                    !Same(key_of(list[indexed_ - 1]), last_)))) {
      Clear();
    }
    if (indexed_ < list.size()) {
      if (indexed_ == 0) Keep(first_, key_of(list[0]));
      for (; indexed_ < list.size(); ++indexed_) Add(Hash(key_of(list[indexed_])), indexed_);
      Keep(last_, key_of(list[indexed_ - 1]));
    }
    return First(list, key, key_of);
  }
  bool operator==(const PositionIndex&) const { return true; }

 private:
  using Owned = typename OwnedKey<Key>::Type;
  static constexpr size_t kEmpty = static_cast<size_t>(-1);
  struct Slot {
    size_t hash = 0;
    size_t position = kEmpty;
  };

  static size_t Hash(const Key& key) { return KeyHash<Key>{}(key); }
  static bool Same(std::string_view key, const std::string& kept) { return key == kept; }
  static bool Same(const std::pair<std::string_view, std::string_view>& key,
                   const std::pair<std::string, std::string>& kept) {
    return key.first == kept.first && key.second == kept.second;
  }
  static void Keep(std::string& kept, std::string_view key) { kept.assign(key); }
  static void Keep(std::pair<std::string, std::string>& kept,
                   const std::pair<std::string_view, std::string_view>& key) {
    kept.first.assign(key.first);
    kept.second.assign(key.second);
  }

  void Add(size_t hash, size_t position) {
    // At most half full, so that a probe meets an empty slot soon.
    if (2 * (used_ + 1) > slots_.size()) Grow();
    size_t at = hash & (slots_.size() - 1);
    while (slots_[at].position != kEmpty) at = (at + 1) & (slots_.size() - 1);
    slots_[at] = {hash, position};
    ++used_;
  }
  void Grow() {
    std::vector<Slot> old(slots_.empty() ? 16 : 2 * slots_.size());
    old.swap(slots_);
    used_ = 0;
    for (const Slot& slot : old) {
      if (slot.position != kEmpty) Add(slot.hash, slot.position);
    }
  }
  template <typename List, typename KeyOf>
  std::optional<size_t> First(const List& list, const Key& key, KeyOf key_of) const {
    std::optional<size_t> first;
    if (slots_.empty()) return first;
    const size_t hash = Hash(key);
    for (size_t at = hash & (slots_.size() - 1); slots_[at].position != kEmpty;
         at = (at + 1) & (slots_.size() - 1)) {
      const Slot& slot = slots_[at];
      if (slot.hash == hash && slot.position < list.size() && (!first || slot.position < *first) &&
          key_of(list[slot.position]) == key) {
        first = slot.position;
      }
    }
    return first;
  }
  void Clear() {
    slots_.assign(slots_.size(), Slot{});
    used_ = 0;
    indexed_ = 0;
  }
  std::vector<Slot> slots_;  // a power of two of them, or none
  size_t used_ = 0;
  size_t indexed_ = 0;
  Owned first_, last_;  // the keys of the first and the last indexed entries
};

struct RoleAccount {
  std::string name, directory;
  bool built = false;
  std::vector<std::string> tables_removed, tables_kept;
  std::map<int32_t, size_t> index_groups_removed;  // type -> groups
  std::optional<std::string> new_top_level_group;
  size_t index_texts_removed = 0;
  std::vector<SystemEntryChange> system_entries;
  size_t formula_values_changed = 0;
  std::string formula_old_prefix, formula_new_prefix;
  std::vector<RegistryWrite> registry;
  std::vector<FileWritten> files;
  std::string group_file;
  std::vector<std::string> group_members;
  std::vector<PassedOver> passed_over;
  std::vector<MessageShown> messages;

  // Notes a file written in the targets; a later write of the same path replaces the entry
  // (a copy rewritten afterwards is a rewritten file), except that a file made by the
  // conversion stays one.
  void NoteFile(std::string_view path, FileHow how, size_t lines_changed = 0);
  void NotePassedOver(std::string_view what, std::string detail);
  // The role's database work was rolled back: its file holds none of it.
  void ForgetDatabaseWork() {
    tables_removed.clear();
    index_groups_removed.clear();
    new_top_level_group.reset();
    index_texts_removed = 0;
    system_entries.clear();
    formula_values_changed = 0;
    formula_old_prefix.clear();
    formula_new_prefix.clear();
  }
  bool operator==(const RoleAccount&) const = default;

 private:
  PositionIndex<std::string_view> file_index_;
  PositionIndex<std::pair<std::string_view, std::string_view>> passed_over_index_;
};

struct ConversionAccount {
  bool dry_run = false;
  std::string single_name, single_directory;
  RoleAccount client, server;
  std::vector<MessageShown> messages;  // shown outside the two builders
  // The account files saved after the conversion (not part of the account itself).
  std::vector<std::string> saved_files;
  // Where the steps report now: the role being built, or none.
  RoleAccount* current = nullptr;

  bool operator==(const ConversionAccount& o) const {
    return dry_run == o.dry_run && single_name == o.single_name &&
           single_directory == o.single_directory && client == o.client && server == o.server &&
           messages == o.messages;
  }
};

// Lines of `before` and `after` (CR LF or LF ends) that differ position by position, plus the
// lines one has beyond the other.
size_t CountChangedLines(std::string_view before, std::string_view after);

// The account as JSON (UTF-8, fields as the README lists them).
std::string AccountJson(const ConversionAccount& account);
// The account as readable text, for a terminal.
std::string AccountText(const ConversionAccount& account);
// One line per role for the end of a real run.
std::string AccountSummary(const ConversionAccount& account);

}  // namespace kav
