// The registry port: string values under keys of two hives.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kav {

enum class Hive { kLocalMachine, kCurrentUser };

// One string value of a batch write.
struct RegistryString {
  std::string_view name;
  std::string_view value;
};

// The string values of one key in a batch write of several keys.
struct RegistryKeyValues {
  std::string_view key;
  std::span<const RegistryString> values;
};

class RegistryStore {
 public:
  virtual ~RegistryStore() = default;

  // The value `name` under `key` ("Software\A\B"; names compared without case; an empty name is
  // the key's default value), as text: a string value as stored, a dword in decimal. nullopt when
  // key or value is missing; 13 (type mismatch) for a value that holds no text, such as a binary
  // one. A malformed registry file raises an error naming the file and line.
  virtual std::optional<std::string> Read(Hive hive, std::string_view key,
                                          std::string_view name) = 0;
  // Stores a string value, creating the key when missing and replacing a value of that name.
  // Every other key and value of the hive stays as it was. Raises on failure; the file is then
  // unchanged.
  virtual void Write(Hive hive, std::string_view key, std::string_view name,
                     std::string_view value) = 0;
  // Stores several string values under one key as one change. A store that can (the hive files)
  // writes all of them or, when it raises, none; this default writes them one after the other,
  // so values written before a failure stay.
  virtual void WriteValues(Hive hive, std::string_view key,
                           std::span<const RegistryString> values) {
    for (const RegistryString& v : values) Write(hive, key, v.name, v.value);
  }
  // Stores the values of several keys as one change, in the order given. A store that can (the
  // hive files) writes all of them or, when it raises, none; this default writes key after key
  // with WriteValues.
  virtual void WriteKeyValues(Hive hive, std::span<const RegistryKeyValues> keys) {
    for (const RegistryKeyValues& k : keys) WriteValues(hive, k.key, k.values);
  }
  // Removes a key with all its subkeys and values; nothing happens when it is missing.
  virtual void DeleteKey(Hive hive, std::string_view key) = 0;
  // Whether HKLM\Software has a second, 32-bit view under Software\Wow6432Node beside the
  // native one, as a 64-bit Windows (a win64 prefix) has. False unless a store knows better.
  virtual bool HasThirtyTwoBitView() { return false; }
};

}  // namespace kav
