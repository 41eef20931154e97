// One hive file of Wine's registry (system.reg, user.reg) as a pure model: parsed from the
// file's bytes and written back as Wine writes it. Keys, values and value types the program does
// not know are kept as they were, so a rewrite loses nothing. A key that has not changed since it
// was read is written back with the very bytes it was read from (Wine's own escapes, spacing and
// times), so that a diff of the file shows only what changed.
//
// Key paths are "Software\A\B" (levels joined by one "\"; empty levels are dropped, as Wine drops
// them). Key and value names are compared without regard to case and kept with the case they were
// stored with. Text is UTF-8; a lone UTF-16 surrogate that a file spells with "\x" is kept in its
// three-byte form, so it is written back as it was read.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kav {

// Value types as Windows numbers them.
namespace reg {
inline constexpr uint32_t kNone = 0;
inline constexpr uint32_t kSz = 1;
inline constexpr uint32_t kExpandSz = 2;
inline constexpr uint32_t kBinary = 3;
inline constexpr uint32_t kDword = 4;
inline constexpr uint32_t kMultiSz = 7;
inline constexpr uint32_t kQword = 11;
}  // namespace reg

// How a value is spelled in the file; a value is written back in the form it was read in.
enum class ValueForm {
  kString,  // "text", str(2):"text", str(7):"a\0b\0"
  kDword,   // dword:0000000a
  kHex,     // hex:01,02 or hex(N):01,02
};

struct RegistryValue {
  std::string name;  // "" is the key's default value, written "@"
  uint32_t type = reg::kSz;
  ValueForm form = ValueForm::kString;
  // kString: the text without its terminating NUL (a str(7) keeps its inner NULs); kHex: the
  // bytes.
  std::string data;
  uint32_t dword = 0;  // kDword

  bool operator==(const RegistryValue&) const = default;
};

struct RegistryKey {
  std::string path;                       // levels with their stored case
  std::optional<uint64_t> stamp;          // unix seconds after the "]"
  std::optional<uint64_t> filetime;       // "#time=", 100 ns ticks since 1601
  std::optional<std::string> class_name;  // "#class="
  bool link = false;                      // "#link"
  std::vector<std::string> options;       // other "#" lines of the key, verbatim
  std::vector<RegistryValue> values;      // no two with the same name
  // The key's lines as the file spelled them, from its "[" to its last line, while the key is
  // unchanged; empty for a key that was created or changed, or that the file named twice. It
  // points into the text its hive was parsed from.
  std::string_view original;
};

enum class HiveKind { kMachine, kUser };

class WineRegistry {
 public:
  // An empty hive with the header Wine writes for its kind.
  explicit WineRegistry(HiveKind kind);

  // Parses a hive file. An empty file is an empty hive. A malformed one raises 75 with the
  // description "<file_name>:<line>: <what is wrong>". Later values of the same name replace
  // earlier ones; a key named twice is one key.
  //
  // A file of two parts or more, of `part_bytes` each, has its keys loaded in parts at once, one
  // thread each (0: line by line); it reads the same either way.
  static constexpr size_t kPartBytes = 256 << 10;
  static WineRegistry Parse(std::string_view bytes, HiveKind kind, std::string_view file_name,
                            size_t part_bytes = kPartBytes);
  // The same, keeping `bytes` itself as the text the keys point into.
  static WineRegistry Parse(std::shared_ptr<const std::string> bytes, HiveKind kind,
                            std::string_view file_name, size_t part_bytes = kPartBytes);

  // The file as Wine writes it: its header, then every key in Wine's order (levels compared
  // without regard to case), each value escaped so that Wine reads back exactly what was stored.
  std::string Serialize() const;
  // The same in pieces, in order, each given to `sink` (and good only while it runs): most of a
  // large hive goes out as the text it was read from, without being copied.
  void WriteTo(const std::function<void(std::string_view)>& sink) const;

  // The text after ";; All keys relative to " and after "#arch=": as read, or Wine's defaults.
  const std::string& root() const { return root_; }
  const std::string& arch() const { return arch_; }

  // Every key written explicitly in the file or created since, in the order of the file and then
  // of their making. (Keys are read from their lines when first asked for, which changes the hive
  // inside: a hive is not to be read from two threads at once.)
  std::vector<std::reference_wrapper<const RegistryKey>> keys() const;
  // nullptr when missing.
  const RegistryKey* FindKey(std::string_view path) const;
  const RegistryValue* FindValue(std::string_view key, std::string_view name) const;
  // A value as text: a string as stored, a dword or qword in decimal. nullopt when the key or the
  // value is missing. Raises 13 for a value that holds no text (binary, multi-string).
  std::optional<std::string> ReadText(std::string_view key, std::string_view name) const;

  // Stores `value` under `key`, creating the key when missing and replacing a value of the same
  // name (which keeps its stored name). The key's time becomes `now`. Returns false, and changes
  // nothing, when an equal value is already there. Raises 5 for text that is not UTF-8.
  bool SetValue(std::string_view key, RegistryValue value,
                std::chrono::system_clock::time_point now);
  // The same for a string value (type 1).
  bool SetString(std::string_view key, std::string_view name, std::string_view text,
                 std::chrono::system_clock::time_point now);
  // Removes a key with all its subkeys and values; false when there was none. The parent stays a
  // key, as it does in Wine.
  bool DeleteKey(std::string_view key, std::chrono::system_clock::time_point now);

 private:
  class Parser;

  // A key of the hive, in the order it is written. A key of the file stays in its lines (its
  // block) until it is asked for; then, as one that is created, it is in keys_.
  struct Slot {
    uint64_t hash = 0;    // of its path folded (see IndexFind)
    uint32_t offset = 0;  // its block in source_ (length 0: a key created here)
    uint32_t length = 0;
    uint32_t key = 0;      // 1 + its position in keys_ once read; 0 while it is only in its block
    bool indexed = false;  // in index_; else a key of a file in order, found by SearchFileKeys
  };

  RegistryKey& Read(size_t slot) const;
  std::string_view Block(const Slot& slot) const {
    return std::string_view(*source_).substr(slot.offset, slot.length);
  }
  // The stored path of the key at `slot`, read from its block when it is there.
  std::string PathOf(size_t slot) const;
  RegistryKey* FindKeyMutable(std::string_view path);
  RegistryKey& AddKey(std::string path);
  void RebuildIndex();
  void ReserveIndex(size_t keys);
  // Enters `slot` (whose hash is set) into the index and gives it back; when `normal_path` is
  // given and another slot has that path, enters nothing and gives that slot.
  size_t IndexInsert(size_t slot, std::optional<std::string_view> normal_path = std::nullopt);
  // The slot of a path given without empty levels among the keys of a file in Wine's order.
  std::optional<size_t> SearchFileKeys(std::string_view normal_path) const;
  // How many keys of the file there are (they come first in slots_), and the first of them from
  // `from` on that `path` does not follow in Wine's order (of a file in that order).
  size_t FileKeyCount() const;
  size_t FirstFileKeyFrom(size_t from, std::string_view path) const;
  // The slot of a path given without empty levels, among the keys in the index.
  std::optional<size_t> IndexFind(std::string_view normal_path,
                                  std::optional<uint64_t> hash = std::nullopt) const;

  std::string root_;
  std::string arch_ = "win64";
  // The text a parsed hive was read from (blocks and `original` point into it), and the lines
  // before its first key as they were, when they can be written back unchanged.
  std::shared_ptr<const std::string> source_;
  std::string_view original_header_;
  std::vector<std::string> global_options_;  // other "#" lines before the first key
  mutable std::vector<Slot> slots_;
  // Whether the file's keys are in Wine's order (as Wine writes them): then its plain ASCII keys
  // are found by a binary search, and created keys are merged in among them rather than every
  // key sorted.
  bool sorted_ = true;
  // Keys read or created; a deque, so that a key read later does not move those given out.
  mutable std::deque<RegistryKey> keys_;
  // Slots by path without regard to case: an open-addressing table of the paths' hashes and
  // slot positions + 1 (0: a free slot), at most half full. It holds the keys created here and,
  // of the file's keys, those outside plain ASCII, or all of them when the file is not in order.
  std::vector<std::pair<uint64_t, uint32_t>> index_;
  size_t indexed_ = 0;
};

}  // namespace kav
