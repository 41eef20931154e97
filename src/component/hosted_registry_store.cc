/*
 * Implements the registry port on top of a table of C callbacks supplied by the host. Keys, names
 * and values are UTF-8 on the caller's side and UTF-16 on the host's. Read, WriteValues and
 * DeleteKey normalise the key, refuse an empty one and convert their text before they call the
 * host. Nonzero codes become errors through RaiseCode, except file-not-found where absence is an
 * ordinary answer.
 */
#include "component/hosted_registry_store.h"

#include <unicode/ustring.h>

#include <cstdint>
#include <vector>

#include "runtime/error.h"

namespace kav {
namespace {

// Windows error codes the callbacks return.
constexpr int32_t kErrorFileNotFound = 2;
constexpr int32_t kErrorAccessDenied = 5;
constexpr int32_t kErrorNotEnoughMemory = 8;
constexpr int32_t kErrorOutOfMemory = 14;
constexpr int32_t kErrorMoreData = 234;

constexpr uint32_t kRegSz = 1;
constexpr uint32_t kRegExpandSz = 2;
constexpr uint32_t kRegDword = 4;
constexpr uint32_t kRegQword = 11;

// For error texts only; the callbacks receive HiveNumber instead.
const char* RootName(Hive hive) {
  return hive == Hive::kLocalMachine ? "HKEY_LOCAL_MACHINE" : "HKEY_CURRENT_USER";
}

int32_t HiveNumber(Hive hive) {
  return hive == Hive::kLocalMachine ? KAV_HIVE_LOCAL_MACHINE : KAV_HIVE_CURRENT_USER;
}

// "A\\B\" -> "A\B": Wine drops empty levels of a key path, its registry functions refuse them.
std::string NormalKey(std::string_view key) {
  // For "A\\B\" the loop appends A, skips the empty level between the two backslashes, appends
  // "\B" and ends with nothing after the last backslash. A key made only of backslashes comes out
  // empty, which the callers refuse.
  std::string out;
  size_t start = 0;
  while (start <= key.size()) {
    size_t end = key.find('\\', start);
    if (end == std::string_view::npos) end = key.size();
    if (end > start) {
      if (!out.empty()) out += '\\';
      out.append(key.substr(start, end - start));
    }
    start = end + 1;
  }
  return out;
}

// `what` names the text in the error message. A NUL is refused because keys and names reach the
// host as NUL-terminated strings and would be cut short there.
std::u16string ToUtf16(std::string_view text, const std::string& what) {
  if (text.find('\0') != std::string_view::npos) {
    Raise(err::kInvalidArgument, "Invalid argument: " + what + " holds a NUL character");
  }
  // UTF-8 never needs more UTF-16 units than it has bytes, so one unit per byte plus the
  // terminator is enough room.
  std::u16string out(text.size() + 1, u'\0');
  int32_t length = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strFromUTF8(out.data(), static_cast<int32_t>(out.size()), &length, text.data(),
                static_cast<int32_t>(text.size()), &status);
  if (U_FAILURE(status))
    Raise(err::kInvalidArgument, "Invalid argument: " + what + " is not UTF-8");
  out.resize(static_cast<size_t>(length));
  return out;
}

// A UTF-16 unit needs at most three bytes of UTF-8, and a surrogate pair takes four for its two
// units, so the buffer suffices. Unpaired surrogates are replaced by U+FFFD, so such a value can
// still be read.
std::string ToUtf8(const char16_t* units, size_t count) {
  std::string out(count * 3 + 1, '\0');
  int32_t length = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strToUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &length, units,
                     static_cast<int32_t>(count), 0xFFFD, nullptr, &status);
  if (U_FAILURE(status)) Raise(err::kInternal, "The registry returned text that is not UTF-16");
  out.resize(static_cast<size_t>(length));
  return out;
}

// Codes without a number of their own are reported as a path or file access error; the message
// keeps the Windows code.
[[noreturn]] void RaiseCode(int32_t code, const std::string& what) {
  int number = err::kPathFileAccess;
  if (code == kErrorAccessDenied) number = err::kPermissionDenied;
  if (code == kErrorNotEnoughMemory || code == kErrorOutOfMemory) number = err::kOutOfMemory;
  Raise(number, "Registry error: " + what + " (Windows error " + std::to_string(code) + ")");
}

// Goes from the highest byte down: 10 27 00 00 (hex) gives 0x2710, which is 10000. `bytes` must
// hold at least `count` elements, and `count` may be at most 8.
uint64_t LittleEndian(const std::vector<uint8_t>& bytes, size_t count) {
  uint64_t value = 0;
  for (size_t i = count; i-- > 0;) value = (value << 8) | bytes[i];
  return value;
}

// An open key, closed when it goes.
class OpenKey {
 public:
  // Build it only from a handle the host returned with code 0, since the destructor closes it
  // unconditionally. The callbacks are held by reference and must outlive this object.
  OpenKey(const KavRegistryCallbacks& callbacks, void* handle)
      : callbacks_(callbacks), handle_(handle) {}
  ~OpenKey() { callbacks_.close_key(callbacks_.context, handle_); }
  OpenKey(const OpenKey&) = delete;
  OpenKey& operator=(const OpenKey&) = delete;
  void* handle() const { return handle_; }

 private:
  const KavRegistryCallbacks& callbacks_;
  void* handle_;
};

}  // namespace

HostedRegistryStore::HostedRegistryStore(const KavRegistryCallbacks& callbacks)
    : callbacks_(callbacks) {
  // Checked once here so that the methods can call through the table without testing each pointer.
  if (callbacks.open_key == nullptr || callbacks.create_key == nullptr ||
      callbacks.query_value == nullptr || callbacks.set_value == nullptr ||
      callbacks.close_key == nullptr || callbacks.delete_tree == nullptr) {
    Raise(err::kInvalidArgument, "Invalid argument: the host's registry lacks a function");
  }
}

std::optional<std::string> HostedRegistryStore::Read(Hive hive, std::string_view key,
                                                     std::string_view name) {
  const std::string path = NormalKey(key);
  const std::string where = std::string(RootName(hive)) + "\\" + path;
  if (path.empty()) Raise(err::kInvalidArgument, "Invalid argument: a registry key without a name");
  const std::u16string wide_key = ToUtf16(path, "the registry key " + where);
  const std::u16string wide_name =
      ToUtf16(name, "the registry value name \"" + std::string(name) + "\"");

  void* handle = nullptr;
  int32_t code =
      callbacks_.open_key(callbacks_.context, HiveNumber(hive), wide_key.c_str(), &handle);
  // A missing key and, further down, a missing value both read as nullopt; other failures raise.
  if (code == kErrorFileNotFound) return std::nullopt;
  if (code != 0) RaiseCode(code, where + " cannot be opened");
  OpenKey open(callbacks_, handle);

  std::vector<uint8_t> data(256);
  uint32_t type = 0;
  // A 600-byte value doesn't fit the first 256 bytes: the host answers more-data with size 600,
  // the buffer grows and the second call reads it. After eight enlargements a further more-data
  // answer raises an error.
  for (int attempt = 0;; ++attempt) {
    auto size = static_cast<uint32_t>(data.size());
    code = callbacks_.query_value(callbacks_.context, open.handle(), wide_name.c_str(), &type,
                                  data.data(), &size);
    if (code == kErrorFileNotFound) return std::nullopt;
    // The value may grow between two calls; a host that keeps asking for more is broken.
    if (code == kErrorMoreData && size > data.size() && attempt < 8) {
      data.resize(size);
      continue;
    }
    if (code != 0) {
      RaiseCode(code, "the value \"" + std::string(name) + "\" of " + where + " cannot be read");
    }
    // Success with a size beyond the buffer can't be trusted; resizing to it would pass added zero
    // bytes off as registry data.
    if (size > data.size()) RaiseCode(kErrorMoreData, "the host overran a registry read");
    data.resize(size);
    break;
  }

  switch (type) {
    case kRegSz:
    case kRegExpandSz: {
      // Bytes are paired low byte first, and an odd last byte is dropped. The text ends at the
      // first NUL, or at the end of the data when the value was stored without one. Expandable
      // strings are returned with their variable references as the host delivered them.
      std::u16string units(data.size() / 2, u'\0');
      for (size_t i = 0; i < units.size(); ++i) {
        units[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
      }
      const size_t end = units.find(u'\0');
      return ToUtf8(units.data(), end == std::u16string::npos ? units.size() : end);
    }
    // Numbers come back as decimal text. One whose data has the wrong length falls through to the
    // type mismatch below, as do other value types.
    case kRegDword:
      if (data.size() == 4) return std::to_string(LittleEndian(data, 4));
      break;
    case kRegQword:
      if (data.size() == 8) return std::to_string(LittleEndian(data, 8));
      break;
    default:
      break;
  }
  Raise(err::kTypeMismatch, "Type mismatch: registry value \"" + std::string(name) + "\" of " +
                                path + " holds no text");
}

void HostedRegistryStore::Write(Hive hive, std::string_view key, std::string_view name,
                                std::string_view value) {
  const RegistryString one{name, value};
  WriteValues(hive, key, std::span<const RegistryString>(&one, 1));
}

void HostedRegistryStore::WriteValues(Hive hive, std::string_view key,
                                      std::span<const RegistryString> values) {
  const std::string path = NormalKey(key);
  const std::string where = std::string(RootName(hive)) + "\\" + path;
  if (path.empty()) Raise(err::kInvalidArgument, "Invalid argument: a registry key without a name");
  const std::u16string wide_key = ToUtf16(path, "the registry key " + where);
  struct Prepared {
    std::u16string name;
    std::vector<uint8_t> data;  // REG_SZ: UTF-16LE with its terminating NUL
  };
  // All texts are converted before the key is created, so an invalid one raises while the registry
  // is still unchanged.
  std::vector<Prepared> prepared;
  prepared.reserve(values.size());
  for (const RegistryString& v : values) {
    Prepared& p = prepared.emplace_back();
    p.name = ToUtf16(v.name, "the registry value name \"" + std::string(v.name) + "\"");
    const std::u16string text =
        ToUtf16(v.value, "the registry value \"" + std::string(v.name) + "\" of " + where);
    // Two bytes per unit plus the terminator: "A" becomes 41 00 00 00. The terminator counts
    // towards the size given to set_value.
    p.data.reserve((text.size() + 1) * 2);
    for (char16_t unit : text) {
      p.data.push_back(static_cast<uint8_t>(unit & 0xFF));
      p.data.push_back(static_cast<uint8_t>(unit >> 8));
    }
    p.data.push_back(0);
    p.data.push_back(0);
  }

  void* handle = nullptr;
  int32_t code =
      callbacks_.create_key(callbacks_.context, HiveNumber(hive), wide_key.c_str(), &handle);
  if (code != 0) RaiseCode(code, where + " cannot be created");
  OpenKey open(callbacks_, handle);
  // Stops at the first value the host refuses; those before it have already been written.
  // `prepared` and `values` share their order, so index i gives the name for the message.
  for (size_t i = 0; i < prepared.size(); ++i) {
    code = callbacks_.set_value(callbacks_.context, open.handle(), prepared[i].name.c_str(), kRegSz,
                                prepared[i].data.data(),
                                static_cast<uint32_t>(prepared[i].data.size()));
    if (code != 0) {
      RaiseCode(code, "the value \"" + std::string(values[i].name) + "\" of " + where +
                          " cannot be written");
    }
  }
}

bool HostedRegistryStore::HasThirtyTwoBitView() {
  const std::u16string key = u"Software\\Wow6432Node";
  void* handle = nullptr;
  const int32_t code =
      callbacks_.open_key(callbacks_.context, KAV_HIVE_LOCAL_MACHINE, key.c_str(), &handle);
  // A missing key means there is no such view; any other failure raises, so that it isn't mistaken
  // for a plain no.
  if (code == kErrorFileNotFound) return false;
  if (code != 0) RaiseCode(code, "HKEY_LOCAL_MACHINE\\Software\\Wow6432Node cannot be opened");
  callbacks_.close_key(callbacks_.context, handle);
  return true;
}

void HostedRegistryStore::DeleteKey(Hive hive, std::string_view key) {
  const std::string path = NormalKey(key);
  const std::string where = std::string(RootName(hive)) + "\\" + path;
  // An empty path would name the whole hive.
  if (path.empty()) Raise(err::kInvalidArgument, "Invalid argument: a registry key without a name");
  const std::u16string wide_key = ToUtf16(path, "the registry key " + where);
  const int32_t code =
      callbacks_.delete_tree(callbacks_.context, HiveNumber(hive), wide_key.c_str());
  // A key that is already gone counts as removed, so deleting twice is no error.
  if (code != 0 && code != kErrorFileNotFound) RaiseCode(code, where + " cannot be removed");
}

}  // namespace kav
