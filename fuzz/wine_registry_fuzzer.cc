// The Wine registry reader and writer: a file either parses or raises 75; what parses, written
// and parsed again, has the same keys and values, and writing that gives the same bytes. A
// string value stored into it (key, name and text from the input) reads back after the round
// trip.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "registry/wine_registry.h"

namespace {

using kav::RegistryKey;
using kav::WineRegistry;

// What differs between two keys ("" when nothing).
std::string Difference(const RegistryKey& a, const RegistryKey& b) {
  if (a.path != b.path) return "path " + b.path;
  // A time the file left out is written from the other one (or as 1970): only those read
  // must come back.
  if (a.stamp && a.stamp != b.stamp) return "stamp";
  if (a.filetime && a.filetime != b.filetime) return "time";
  if (a.class_name != b.class_name) return "class";
  if (a.link != b.link) return "link";
  if (a.options != b.options) return "options";
  if (a.values.size() != b.values.size()) return "value count";
  for (const kav::RegistryValue& x : a.values) {
    const kav::RegistryValue* found = nullptr;
    for (const kav::RegistryValue& v : b.values) {
      if (v.name == x.name) found = &v;
    }
    if (found == nullptr) return "value \"" + x.name + "\" lost";
    const kav::RegistryValue& y = *found;
    if (!(x == y)) {
      return "value \"" + x.name + "\" (type " + std::to_string(x.type) + ", data \"" + x.data +
             "\") reads back as \"" + y.name + "\" (type " + std::to_string(y.type) + ", data \"" +
             y.data + "\")";
    }
  }
  return "";
}

void CheckSameHive(const WineRegistry& a, const WineRegistry& b) {
  KAV_FUZZ_CHECK(a.keys().size() == b.keys().size(), "the round trip changes the key count");
  for (const RegistryKey& key : a.keys()) {
    const RegistryKey* again = b.FindKey(key.path);
    KAV_FUZZ_CHECK(again != nullptr, "key lost in the round trip: " + key.path);
    const std::string difference = Difference(key, *again);
    KAV_FUZZ_CHECK(difference.empty(),
                   "key changed in the round trip: " + key.path + ": " + difference);
  }
  KAV_FUZZ_CHECK(a.root() == b.root() && a.arch() == b.arch(), "header changed");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  // The file, then a key, a name and a text to store, separated by two NUL bytes.
  const auto parts = kav::fuzz::SplitInput(input, std::string_view("\0\0", 2), 4);
  std::optional<WineRegistry> hive;
  try {
    hive = WineRegistry::Parse(parts[0], kav::HiveKind::kMachine, "system.reg");
  } catch (const kav::RuntimeError& e) {
    KAV_FUZZ_CHECK(e.number() == kav::err::kPathFileAccess,
                   "unexpected error " + std::to_string(e.number()) + ": " + e.description());
    std::string in_parts;
    try {
      WineRegistry::Parse(parts[0], kav::HiveKind::kMachine, "system.reg", 64);
    } catch (const kav::RuntimeError& again) {
      in_parts = again.description();
    }
    KAV_FUZZ_CHECK(in_parts == e.description(), "loaded in parts, the file raises " + in_parts);
    return 0;
  }
  // Loaded in small parts at once, the file reads as it does line by line.
  for (size_t part_bytes : {size_t{0}, size_t{64}}) {
    std::string error;
    std::optional<WineRegistry> other;
    try {
      other = WineRegistry::Parse(parts[0], kav::HiveKind::kMachine, "system.reg", part_bytes);
    } catch (const kav::RuntimeError& e) {
      error = e.description();
    }
    KAV_FUZZ_CHECK(error.empty(), "loaded in parts of " + std::to_string(part_bytes) +
                                      " bytes, the file raises " + error);
    CheckSameHive(*hive, *other);
    KAV_FUZZ_CHECK(
        other->Serialize() == hive->Serialize(),
        "loaded in parts of " + std::to_string(part_bytes) + " bytes, it writes otherwise");
  }
  bool stored = false;
  if (parts.size() == 4) {
    try {
      stored =
          hive->SetString(parts[1], parts[2], parts[3],
                          std::chrono::system_clock::time_point(std::chrono::seconds(1798000000)));
      stored = true;
    } catch (const kav::RuntimeError& e) {
      KAV_FUZZ_CHECK(e.number() == kav::err::kInvalidArgument,
                     "unexpected error storing: " + e.description());
    }
  }
  const std::string written = hive->Serialize();
  std::optional<WineRegistry> again;
  try {
    again = WineRegistry::Parse(written, kav::HiveKind::kMachine, "system.reg");
  } catch (const kav::RuntimeError& e) {
    KAV_FUZZ_CHECK(false, "what was written does not parse: " + e.description());
  }
  CheckSameHive(*hive, *again);
  KAV_FUZZ_CHECK(again->Serialize() == written, "writing again gives other bytes");
  if (stored) {
    std::optional<std::string> text;
    try {
      text = again->ReadText(parts[1], parts[2]);
    } catch (const kav::RuntimeError& e) {
      KAV_FUZZ_CHECK(false, "the stored value does not read: " + e.description());
    }
    KAV_FUZZ_CHECK(text == std::string(parts[3]), "the stored value reads otherwise");
  }
  return 0;
}
