#include "registry/wine_registry.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <thread>
#include <utility>

#include "files/file_system.h"
#include "locale/code_page.h"
#include "runtime/error.h"

namespace kav {
namespace {

constexpr std::string_view kHeader = "WINE REGISTRY Version 2";
constexpr std::string_view kRootComment = ";; All keys relative to ";
constexpr std::string_view kMachineRoot = "REGISTRY\\\\Machine";
constexpr std::string_view kUserRoot = "REGISTRY\\\\User\\\\S-1-5-21-0-0-0-1000";
// 100 ns ticks from 1601-01-01 to 1970-01-01.
constexpr uint64_t kTicks1601To1970 = 116444736000000000ULL;
constexpr uint64_t kTicksPerSecond = 10000000ULL;
// Keys with up to this many values are searched for a name given twice pair by pair.
constexpr size_t kFewValues = 16;
// Wine breaks hex data after this many columns.
constexpr size_t kHexLineWidth = 76;

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view TrimLeft(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  return s;
}

std::string_view TrimRight(std::string_view s) {
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads 1 to `max_digits` hex digits from the front of `s`; nullopt when there are none or more.
std::optional<uint64_t> TakeHex(std::string_view& s, size_t max_digits) {
  size_t n = 0;
  uint64_t value = 0;
  for (int digit; n < s.size() && (digit = HexDigit(s[n])) >= 0; ++n) {
    value = value * 16 + static_cast<uint64_t>(digit);
  }
  if (n == 0 || n > max_digits) return std::nullopt;
  s.remove_prefix(n);
  return value;
}

std::string Hex(uint64_t value) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "%llx", static_cast<unsigned long long>(value));
  return buf;
}

// The levels of a key path; empty ones are dropped, as Wine drops them.
std::vector<std::string_view> SplitLevels(std::string_view path) {
  std::vector<std::string_view> levels;
  for (size_t start = 0; start <= path.size();) {
    size_t end = std::min(path.find('\\', start), path.size());
    if (end > start) levels.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return levels;
}

// The first `count` levels of a path joined by one "\".
std::string JoinLevels(std::string_view path, size_t count = SIZE_MAX) {
  std::string out;
  std::vector<std::string_view> levels = SplitLevels(path);
  for (size_t i = 0; i < levels.size() && i < count; ++i) {
    if (i > 0) out.push_back('\\');
    out.append(levels[i]);
  }
  return out;
}

// "\A\\B\" -> "A\B".
std::string NormalizePath(std::string_view path) {
  // Most paths have no empty level to drop.
  if (!path.empty() && path.front() != '\\' && path.back() != '\\' &&
      path.find("\\\\") == std::string_view::npos) {
    return std::string(path);
  }
  return JoinLevels(path);
}

// FNV-1a of a path folded as FoldCase folds it; plain ASCII without building the folded text.
uint64_t FoldedHash(std::string_view path) {
  constexpr uint64_t kBasis = 1469598103934665603ULL;
  constexpr uint64_t kPrime = 1099511628211ULL;
  uint64_t hash = kBasis;
  // Lower-cased here, not by call: this runs over every key path of a hive.
  for (char c : path) {
    if ((c & 0x80) != 0) {
      hash = kBasis;
      for (char f : FoldCase(path)) hash = (hash ^ static_cast<unsigned char>(f)) * kPrime;
      return hash;
    }
    hash = (hash ^ static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c)) * kPrime;
  }
  return hash;
}

// --- UTF-8, and its relaxation that also holds lone surrogates ---

void AppendCodePoint(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Decodes one sequence at s[i]; advances i. False for a malformed one (i unchanged). Surrogate
// code points are accepted only when `allow_surrogates`.
bool DecodeUtf8(std::string_view s, size_t& i, uint32_t& cp, bool allow_surrogates) {
  auto b0 = static_cast<unsigned char>(s[i]);
  size_t len;
  uint32_t min;
  if (b0 < 0x80) {
    cp = b0;
    ++i;
    return true;
  } else if ((b0 & 0xE0) == 0xC0) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    return false;
  }
  if (i + len > s.size()) return false;
  for (size_t k = 1; k < len; ++k) {
    auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return false;
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF) return false;
  if (cp >= 0xD800 && cp <= 0xDFFF && !allow_surrogates) return false;
  i += len;
  return true;
}

bool IsUtf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    uint32_t cp;
    if (!DecodeUtf8(s, i, cp, false)) return false;
  }
  return true;
}

// Builds stored text from UTF-16 units and raw UTF-8: a high surrogate waits for the low one that
// may follow it; one left alone keeps its own three bytes.
class TextBuilder {
 public:
  // A builder without a text to append to only checks what it is given.
  explicit TextBuilder(std::string* out) : out_(out) {}
  void Unit(uint32_t u) {
    if (out_ == nullptr) return;
    if (pending_ != 0 && u >= 0xDC00 && u <= 0xDFFF) {
      AppendCodePoint(*out_, 0x10000 + ((pending_ - 0xD800) << 10) + (u - 0xDC00));
      pending_ = 0;
      return;
    }
    Flush();
    if (u >= 0xD800 && u <= 0xDBFF) {
      pending_ = u;
    } else {
      AppendCodePoint(*out_, u);
    }
  }
  void Bytes(std::string_view utf8) {
    if (utf8.empty() || out_ == nullptr) return;
    Flush();
    out_->append(utf8);
  }
  void Flush() {
    if (pending_ != 0) AppendCodePoint(*out_, pending_);
    pending_ = 0;
  }

 private:
  std::string* out_;
  uint32_t pending_ = 0;
};

// The next code point of stored text at s[i]; a byte that is no sequence at all (only text that
// bypassed the checks could hold one) reads as U+FFFD.
uint32_t NextCodePoint(std::string_view s, size_t& i) {
  uint32_t cp;
  if (DecodeUtf8(s, i, cp, true)) return cp;
  ++i;
  return 0xFFFD;
}

// Wine orders names by their lower-cased UTF-16 units (so "_" comes before letters), a shorter
// name before its extensions. Levels of a path are joined by a 0 unit, which sorts a level before
// its extensions too.
std::u16string OrderKey(std::string_view name) {
  std::u16string key;
  key.reserve(name.size());
  for (size_t i = 0; i < name.size();) {
    auto b = static_cast<unsigned char>(name[i]);
    if (b < 0x80) {
      key.push_back(static_cast<char16_t>(AsciiLower(static_cast<char>(b))));
      ++i;
      continue;
    }
    uint32_t cp = NextCodePoint(name, i);
    if (cp >= 0x10000) {
      key.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
      key.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      key.push_back(static_cast<char16_t>(cp));
    } else {
      key.push_back(static_cast<char16_t>(u_tolower(static_cast<UChar32>(cp))));
    }
  }
  return key;
}

// The units of OrderKey, one at a time, for a stored path (levels joined by one "\", which
// stands for the 0 unit that joins levels), so that paths compare without building their keys.
class OrderUnits {
 public:
  explicit OrderUnits(std::string_view path) : s_(path) {}
  // The next unit; false at the end.
  bool Next(char16_t& unit) {
    if (pending_ != 0) {
      unit = pending_;
      pending_ = 0;
      return true;
    }
    if (i_ >= s_.size()) return false;
    auto b = static_cast<unsigned char>(s_[i_]);
    if (b < 0x80) {
      ++i_;
      unit = static_cast<char16_t>(b == '\\' ? 0 : (b >= 'A' && b <= 'Z' ? b - 'A' + 'a' : b));
      return true;
    }
    uint32_t cp = NextCodePoint(s_, i_);
    if (cp >= 0x10000) {
      unit = static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
      pending_ = static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      unit = static_cast<char16_t>(cp);
    } else {
      unit = static_cast<char16_t>(u_tolower(static_cast<UChar32>(cp)));
    }
    return true;
  }

 private:
  std::string_view s_;
  size_t i_ = 0;
  char16_t pending_ = 0;
};

// Wine's order of two stored key paths: a level before its subkeys, levels by OrderKey.
bool PathLess(std::string_view a, std::string_view b) {
  // Equal bytes give equal units: start where the bytes first differ, at the start of the
  // character there.
  size_t same = 0;
  const size_t shorter = std::min(a.size(), b.size());
  while (same < shorter && a[same] == b[same]) ++same;
  while (same > 0 && same < a.size() && (static_cast<unsigned char>(a[same]) & 0xC0) == 0x80) {
    --same;
  }
  OrderUnits x(a.substr(same)), y(b.substr(same));
  while (true) {
    char16_t u = 0, v = 0;
    const bool more_a = x.Next(u), more_b = y.Next(v);
    if (!more_a) return more_b;
    if (!more_b) return false;
    if (u != v) return u < v;
  }
}

// Appends text in Wine's escaped form: backslash and `specials` behind a backslash, controls as
// C escapes or in octal (three digits when an octal digit follows, as Wine writes them),
// everything outside ASCII as \x with four digits per UTF-16 unit, so that no escape can swallow
// the character after it.
void AppendEscaped(std::string& out, std::string_view text, std::string_view specials) {
  static constexpr char kCEscapes[32] = {0,   0,   0,   0, 0, 0,   0, 'a', 'b', 't', 'n',
                                         'v', 'f', 'r', 0, 0, 0,   0, 0,   0,   0,   0,
                                         0,   0,   0,   0, 0, 'e', 0, 0,   0,   0};
  char buf[16];
  for (size_t i = 0; i < text.size();) {
    auto b = static_cast<unsigned char>(text[i]);
    if (b >= 0x80) {
      uint32_t cp = NextCodePoint(text, i);
      if (cp >= 0x10000) {
        std::snprintf(buf, sizeof buf, "\\x%04x\\x%04x", 0xD800 + ((cp - 0x10000) >> 10),
                      0xDC00 + ((cp - 0x10000) & 0x3FF));
      } else {
        std::snprintf(buf, sizeof buf, "\\x%04x", cp);
      }
      out += buf;
      continue;
    }
    ++i;
    if (b < 0x20 && kCEscapes[b] != 0) {
      out.push_back('\\');
      out.push_back(kCEscapes[b]);
    } else if (b < 0x20 || b == 0x7F) {
      bool octal_follows = i < text.size() && text[i] >= '0' && text[i] <= '7';
      std::snprintf(buf, sizeof buf, octal_follows ? "\\%03o" : "\\%o", static_cast<unsigned>(b));
      out += buf;
    } else {
      char c = static_cast<char>(b);
      if (c == '\\' || specials.find(c) != std::string_view::npos) out.push_back('\\');
      out.push_back(c);
    }
  }
}

void AppendKeyPath(std::string& out, std::string_view path) {
  bool first = true;
  for (std::string_view level : SplitLevels(path)) {
    if (!first) out += "\\\\";
    first = false;
    AppendEscaped(out, level, "[]\"");
  }
}

void AppendValue(std::string& out, const RegistryValue& value) {
  size_t line_start = out.size();
  if (value.name.empty()) {
    out += "@=";
  } else {
    out.push_back('"');
    AppendEscaped(out, value.name, "\"");
    out += "\"=";
  }
  switch (value.form) {
    case ValueForm::kString:
      if (value.type != reg::kSz) out += "str(" + Hex(value.type) + "):";
      out.push_back('"');
      AppendEscaped(out, value.data, "\"");
      out += "\"\n";
      return;
    case ValueForm::kDword: {
      char buf[16];
      std::snprintf(buf, sizeof buf, "dword:%08x\n", static_cast<unsigned>(value.dword));
      out += buf;
      return;
    }
    case ValueForm::kHex:
      break;
  }
  out += value.type == reg::kBinary ? "hex:" : "hex(" + Hex(value.type) + "):";
  // Wine counts the columns of the first line from its start, continuation lines from 2.
  size_t count = out.size() - line_start;
  char buf[4];
  for (size_t i = 0; i < value.data.size(); ++i) {
    std::snprintf(buf, sizeof buf, "%02x", static_cast<unsigned char>(value.data[i]));
    out += buf;
    count += 2;
    if (i + 1 < value.data.size()) {
      out.push_back(',');
      if (++count > kHexLineWidth) {
        out += "\\\n  ";
        count = 2;
      }
    }
  }
  out.push_back('\n');
}

uint64_t ToFiletime(std::chrono::system_clock::time_point t) {
  auto ticks = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  return kTicks1601To1970 + static_cast<uint64_t>(ticks / 100);
}

void Touch(RegistryKey& key, std::chrono::system_clock::time_point now) {
  key.original = {};
  key.filetime = ToFiletime(now);
  key.stamp = (*key.filetime - kTicks1601To1970) / kTicksPerSecond;
}

bool ValidForm(const RegistryValue& v) {
  switch (v.form) {
    case ValueForm::kString:
      return v.type == reg::kSz || v.type == reg::kExpandSz || v.type == reg::kMultiSz;
    case ValueForm::kDword:
      return v.type == reg::kDword;
    case ValueForm::kHex:
      return true;
  }
  return false;
}

uint64_t LittleEndian(std::string_view bytes) {
  uint64_t value = 0;
  for (size_t i = bytes.size(); i-- > 0;)
    value = (value << 8) | static_cast<unsigned char>(bytes[i]);
  return value;
}

// Lines of a text as SplitLines gives them, one at a time.
class LineCursor {
 public:
  explicit LineCursor(std::string_view text) : text_(text) {}
  bool Next(std::string_view& line) {
    if (at_ >= text_.size()) return false;
    const size_t lf = text_.find('\n', at_);
    size_t end = lf == std::string_view::npos ? text_.size() : lf;
    if (lf != std::string_view::npos && end > at_ && text_[end - 1] == '\r') --end;
    line = text_.substr(at_, end - at_);
    at_ = lf == std::string_view::npos ? text_.size() : lf + 1;
    ++number_;
    return true;
  }
  // The number of the line last given, from 1.
  size_t number() const { return number_; }

 private:
  std::string_view text_;
  size_t at_ = 0;
  size_t number_ = 0;
};

}  // namespace

// Reads a hive file line by line, as Wine does: a line starting with "[" opens a key, "@" or a
// quote is a value of the open key, "#" an option, ";" a comment.
//
// Loading a file checks every line but keeps of a key only where its lines are (its slot): a key
// is read from them when it is first asked for (Read), so that a large hive of which a conversion
// uses a few keys costs little more than one pass over its bytes.
class WineRegistry::Parser {
 public:
  // `part_bytes`: see Parse.
  Parser(std::string_view bytes, std::string_view file_name, WineRegistry& hive,
         size_t part_bytes = 0)
      : bytes_(bytes),
        cursor_(bytes),
        file_name_(file_name),
        hive_(hive),
        part_bytes_(part_bytes) {}

  // Reads the key at `slot` from its blocks (each from its "[" line on, checked when the file was
  // loaded, so this cannot fail) into a new entry of keys_. The first block becomes its original
  // text when it is `kept`.
  static RegistryKey& Read(WineRegistry& hive, size_t slot,
                           const std::vector<std::string_view>& blocks, bool kept) {
    RegistryKey& key = hive.keys_.emplace_back();
    hive.slots_[slot].key = static_cast<uint32_t>(hive.keys_.size());
    for (size_t i = 0; i < blocks.size(); ++i) {
      Parser parser(blocks[i], "", hive);
      parser.key_ = &key;
      parser.named_ = i > 0;
      parser.ReadBlock();
    }
    DropDuplicateValues(key);
    if (kept) key.original = blocks.front();
    return key;
  }

  // The stored path of the key whose block this is.
  static std::string PathOfBlock(std::string_view block, WineRegistry& hive) {
    std::string path;
    std::string_view rest = TrimLeft(block).substr(1);
    Parser(block, "", hive).DecodeText(rest, ']', "", &path);
    Normalize(path);
    return path;
  }

  void Load() {
    std::string_view line;
    if (!cursor_.Next(line)) return;
    if (bytes_.size() > UINT32_MAX) Fail("the file is too large");
    const bool any_cr = bytes_.find('\r') != std::string_view::npos;
    if (line.substr(0, 3) == "\xEF\xBB\xBF") Fail("byte order mark before the header");
    if (line != kHeader) Fail("not a Wine registry file");
    const char* const start = line.data();
    const char* header_end = line.data() + line.size();
    last_end_ = header_end;
    bool root_seen = false;
    // Wine writes a key in about 200 bytes; what is reserved and not used is never touched.
    hive_.slots_.reserve(bytes_.size() / 64);
    while (NextLine(line)) {
      std::string_view text = TrimLeft(line);
      if (text.empty()) continue;
      if (text.front() == '[' && !current_) {
        header_end = last_end_;
        if (!any_cr && LoadInParts(line.data())) break;
      }
      if (!current_ && text.front() == ';') {
        if (!root_seen && text.substr(0, kRootComment.size()) == kRootComment) {
          hive_.root_ = std::string(TrimRight(text.substr(kRootComment.size())));
          root_seen = true;
        }
      } else if (!current_ && text.front() == '#') {
        ParseGlobalOption(TrimRight(text));
      } else {
        LoadLine(line, text);
      }
      last_end_ = last_line_end_;
    }
    if (!current_ && hive_.slots_.empty()) header_end = last_end_;
    CloseBlock();
    // Lines in CR LF, or without "#arch=" (which the writer adds), are written anew.
    std::string_view header(start, static_cast<size_t>(header_end - start));
    if (arch_seen_ && header.find('\r') == std::string_view::npos) {
      hive_.original_header_ = header;
    }
    // A key named twice, or spelled in CR LF, is written anew from its values: read it now.
    // Every other key waits in its lines.
    for (const auto& [slot, blocks] : extra_blocks_) Read(hive_, slot, blocks, false);
    if (any_cr) {
      for (size_t i = 0; i < hive_.slots_.size(); ++i) {
        const Slot& slot = hive_.slots_[i];
        std::string_view block = hive_.Block(slot);
        if (slot.key == 0 && block.find('\r') != std::string_view::npos) {
          Read(hive_, i, {block}, false);
        }
      }
    }
  }

 private:
  // A line of the file's keys (from the first "[" line on) while loading.
  void LoadLine(std::string_view line, std::string_view text) {
    switch (text.front()) {
      case '[':
        CloseBlock();
        block_start_ = line.data();
        LoadKey(text.substr(1));
        break;
      case '@':
      case '"':
        if (!current_) Fail("value outside a key");
        ParseValue(text);
        break;
      case '#':
        ParseKeyOption(TrimRight(text));
        break;
      case ';':
        break;
      default:
        Fail("unrecognized line");
    }
  }

  // The keys of one part of the file, from a "[" line on, into `part` (a hive of the same
  // source). True when they are in Wine's order and none is named twice.
  static bool LoadPart(std::string_view lines, WineRegistry& part, std::string& first,
                       std::string& last) {
    Parser parser(lines, "", part);
    parser.source_start_ = part.source_->data();
    part.slots_.reserve(lines.size() / 64);
    std::string_view line;
    while (parser.NextLine(line)) {
      std::string_view text = TrimLeft(line);
      if (text.empty()) continue;
      parser.LoadLine(line, text);
      parser.last_end_ = parser.last_line_end_;
      if (part.slots_.size() == 1 && first.empty()) first = parser.previous_path_;
    }
    parser.CloseBlock();
    last = std::move(parser.previous_path_);
    return part.sorted_ && parser.extra_blocks_.empty();
  }

  // Loads the keys from `from` (the first "[" line) on in parts at once, one thread each, when
  // the file is large enough to gain from it: true when done. A file that has its keys out of
  // Wine's order, a key named twice or a line that is wrong is loaded line by line instead,
  // which also names the line.
  bool LoadInParts(const char* from) {
    constexpr size_t kMostParts = 8;
    if (part_bytes_ == 0) return false;
    const std::string_view keys = bytes_.substr(static_cast<size_t>(from - bytes_.data()));
    const size_t parts = std::min<size_t>(
        {std::max(2u, std::thread::hardware_concurrency()), kMostParts, keys.size() / part_bytes_});
    if (parts < 2) return false;
    std::vector<std::string_view> chunks;
    size_t begin = 0;
    for (size_t i = 1; i <= parts && begin < keys.size(); ++i) {
      size_t end = i == parts ? keys.size() : keys.find("\n[", keys.size() * i / parts);
      end = end == std::string_view::npos ? keys.size() : end + 1;
      if (end <= begin) continue;
      chunks.push_back(keys.substr(begin, end - begin));
      begin = end;
    }
    struct Part {
      std::optional<WineRegistry> hive;
      std::string first, last;
      bool ok = false;
    };
    std::vector<Part> results(chunks.size());
    {
      std::vector<std::thread> threads;
      threads.reserve(chunks.size());
      for (size_t i = 0; i < chunks.size(); ++i) {
        threads.emplace_back([&, i] {
          Part& part = results[i];
          try {
            part.hive.emplace(HiveKind::kMachine);
            part.hive->source_ = hive_.source_;
            part.ok = LoadPart(chunks[i], *part.hive, part.first, part.last);
          } catch (...) {
            part.ok = false;  // loaded again line by line, which names what is wrong
          }
        });
      }
      for (std::thread& thread : threads) thread.join();
    }
    size_t total = 0;
    for (size_t i = 0; i < results.size(); ++i) {
      if (!results[i].ok) return false;
      if (i > 0 && !PathLess(results[i - 1].last, results[i].first)) return false;
      total += results[i].hive->slots_.size();
    }
    hive_.slots_.reserve(total);
    for (const Part& part : results) {
      hive_.slots_.insert(hive_.slots_.end(), part.hive->slots_.begin(), part.hive->slots_.end());
    }
    // Keys outside plain ASCII go into the index; one named twice is loaded line by line.
    for (size_t i = 0; i < hive_.slots_.size(); ++i) {
      if (hive_.slots_[i].indexed && hive_.IndexInsert(i, hive_.PathOf(i)) != i) {
        hive_.slots_.clear();
        hive_.index_.clear();
        hive_.indexed_ = 0;
        return false;
      }
    }
    return true;
  }

  // The next line, remembering where it ends (a hex value may take several).
  bool NextLine(std::string_view& line) {
    if (!cursor_.Next(line)) return false;
    last_line_end_ = line.data() + line.size();
    return true;
  }

  // Ends the open key's lines: they become its slot's block, or one more part of a key that the
  // file names twice.
  void CloseBlock() {
    if (!current_) return;
    std::string_view block(block_start_, static_cast<size_t>(last_end_ - block_start_));
    auto twice = extra_blocks_.find(*current_);
    if (twice != extra_blocks_.end()) {
      twice->second.push_back(block);
    } else {
      Slot& slot = hive_.slots_[*current_];
      slot.offset = static_cast<uint32_t>(block.data() - source_start_);
      slot.length = static_cast<uint32_t>(block.size());
    }
  }

  // The lines of one key's block, stored in key_ (see Read).
  void ReadBlock() {
    std::string_view line;
    while (NextLine(line)) {
      std::string_view text = TrimLeft(line);
      if (text.empty()) continue;
      switch (text.front()) {
        case '[':
          ReadKey(text.substr(1));
          break;
        case '@':
        case '"':
          ParseValue(text);
          break;
        case '#':
          ParseKeyOption(TrimRight(text));
          break;
        default:
          break;
      }
    }
  }

  [[noreturn]] void Fail(std::string_view what) const {
    Raise(err::kPathFileAccess, file_name_ + ":" +
                                    std::to_string(std::max<size_t>(cursor_.number(), 1)) + ": " +
                                    std::string(what));
  }

  // Decodes a quoted or bracketed text up to the unescaped `end`, which it consumes from `rest`,
  // appending it to `out`; only checks the text when there is no `out`.
  // Gives whether the text is plain ASCII.
  bool DecodeText(std::string_view& rest, char end, std::string_view unterminated,
                  std::string* out_text) {
    TextBuilder out(out_text);
    bool ascii = true;
    size_t i = 0;
    while (true) {
      // A run of plain ASCII goes in as it stands, with the first of each escaped backslash
      // (the one escape of every key path's levels).
      size_t plain = i;
      while (true) {
        while (plain < rest.size() && !IsSpecial(rest[plain], end)) ++plain;
        if (plain + 1 >= rest.size() || rest[plain] != '\\' || rest[plain + 1] != '\\') break;
        out.Bytes(rest.substr(i, plain + 1 - i));
        i = plain += 2;
      }
      out.Bytes(rest.substr(i, plain - i));
      i = plain;
      if (i >= rest.size()) Fail(unterminated);
      if (rest[i] == end) break;
      if (rest[i] == '\\') {
        if (++i >= rest.size()) Fail(unterminated);
        if (rest[i] == 'x' || (rest[i] >= '0' && rest[i] <= '7')) ascii = false;
        if (ParseEscape(rest, i, out)) continue;
        if ((rest[i] & 0x80) == 0) {
          // Any other escaped character stands for itself.
          out.Bytes(rest.substr(i++, 1));
          continue;
        }
      }
      ascii = false;
      size_t start = i;
      uint32_t cp;
      if (!DecodeUtf8(rest, i, cp, false)) Fail("invalid UTF-8");
      out.Bytes(rest.substr(start, i - start));
    }
    if (out_text != nullptr) out.Flush();
    rest.remove_prefix(i + 1);
    return ascii;
  }

  // What ends a run of plain text: its end, an escape, a byte outside ASCII.
  static bool IsSpecial(char c, char end) { return c == end || c == '\\' || (c & 0x80) != 0; }

  // The same, giving the text; "" when it is not to be kept.
  std::string ParseText(std::string_view& rest, char end, std::string_view unterminated,
                        bool keep = true) {
    std::string text;
    DecodeText(rest, end, unterminated, keep ? &text : nullptr);
    return text;
  }

  // The escape whose letter is at rest[i]; false when it is none of Wine's.
  static bool ParseEscape(std::string_view rest, size_t& i, TextBuilder& out) {
    char c = rest[i];
    static constexpr std::string_view kLetters = "abefnrtv";
    static constexpr char kCodes[] = {7, 8, 27, 12, 10, 13, 9, 11};
    if (size_t k = kLetters.find(c); k != std::string_view::npos) {
      out.Unit(static_cast<uint32_t>(kCodes[k]));
      ++i;
      return true;
    }
    if (c == 'x') {
      ++i;
      uint32_t value = 0;
      size_t digits = 0;
      while (digits < 4 && i < rest.size() && HexDigit(rest[i]) >= 0) {
        value = value * 16 + static_cast<uint32_t>(HexDigit(rest[i]));
        ++i, ++digits;
      }
      out.Unit(digits == 0 ? 'x' : value);
      return true;
    }
    if (c >= '0' && c <= '7') {
      uint32_t value = 0;
      for (size_t digits = 0; digits < 3 && i < rest.size() && rest[i] >= '0' && rest[i] <= '7';
           ++digits, ++i) {
        value = value * 8 + static_cast<uint32_t>(rest[i] - '0');
      }
      out.Unit(value);
      return true;
    }
    return false;
  }

  // A path without its empty levels, in place.
  static void Normalize(std::string& path) {
    if (!path.empty() && path.front() != '\\' && path.back() != '\\' &&
        path.find("\\\\") == std::string::npos) {
      return;
    }
    path = JoinLevels(path);
  }

  // The key's name into `path` and its stamp from what follows the "[".
  std::optional<uint64_t> ParseKeyLine(std::string_view rest, std::string& path) {
    path.clear();
    path_ascii_ = DecodeText(rest, ']', "unterminated key name", &path);
    Normalize(path);
    rest = TrimLeft(rest);
    std::optional<uint64_t> stamp;
    if (!rest.empty() && rest.front() >= '0' && rest.front() <= '9') {
      uint64_t value = 0;
      while (!rest.empty() && rest.front() >= '0' && rest.front() <= '9') {
        if (value > (UINT64_MAX - 9) / 10) Fail("time stamp out of range");
        value = value * 10 + static_cast<uint64_t>(rest.front() - '0');
        rest.remove_prefix(1);
      }
      stamp = value;
    }
    if (!TrimLeft(rest).empty()) Fail("unexpected text after the key name");
    return stamp;
  }

  // A key line while loading: a new slot, or one more block of a key named before. While the
  // file is in Wine's order, a key in plain ASCII is found by a binary search (see FindKey) and
  // needs no hash; from the first key out of order on, every key is in the index.
  void LoadKey(std::string_view rest) {
    ParseKeyLine(rest, path_);
    if (hive_.sorted_ && current_ && !PathLess(previous_path_, path_)) {
      hive_.sorted_ = false;
      hive_.ReserveIndex(bytes_.size() / 200);
      for (size_t i = 0; i < hive_.slots_.size(); ++i) {
        Slot& slot = hive_.slots_[i];
        if (slot.indexed) continue;
        slot.hash = FoldedHash(hive_.PathOf(i));
        slot.indexed = true;
        hive_.IndexInsert(i);
      }
    }
    hive_.slots_.emplace_back();
    const size_t slot = hive_.slots_.size() - 1;
    size_t found = slot;
    if (!hive_.sorted_ || !path_ascii_) {
      hive_.slots_.back().hash = FoldedHash(path_);
      hive_.slots_.back().indexed = true;
      found = hive_.IndexInsert(slot, path_);
    }
    if (found != slot) {
      // Its earlier lines and these are read together, and the key written anew.
      hive_.slots_.pop_back();
      auto [twice, first] = extra_blocks_.try_emplace(found);
      if (first) twice->second.push_back(hive_.Block(hive_.slots_[found]));
    }
    current_ = found;
    previous_path_.swap(path_);
  }

  // A key line of a block being read: the first gives the key its path, each its stamp.
  void ReadKey(std::string_view rest) {
    std::optional<uint64_t> stamp = ParseKeyLine(rest, path_);
    if (!named_) key_->path = path_;
    named_ = true;
    if (stamp) key_->stamp = stamp;
  }

  void ParseKeyOption(std::string_view text) {
    if (text.substr(0, 6) == "#time=") {
      std::string_view rest = text.substr(6);
      auto value = TakeHex(rest, 16);
      if (!value || !rest.empty()) Fail("malformed key time");
      if (key_ != nullptr) key_->filetime = value;
    } else if (text.substr(0, 8) == "#class=\"") {
      std::string_view rest = text.substr(8);
      std::string name = ParseText(rest, '"', "unterminated class name", key_ != nullptr);
      if (!rest.empty()) Fail("unexpected text after the class name");
      if (key_ != nullptr) key_->class_name = std::move(name);
    } else if (key_ == nullptr) {
      return;
    } else if (text == "#link") {
      key_->link = true;
    } else {
      key_->options.emplace_back(text);
    }
  }

  void ParseGlobalOption(std::string_view text) {
    if (text.substr(0, 6) == "#arch=") {
      std::string_view arch = text.substr(6);
      if (arch != "win32" && arch != "win64") Fail("unknown architecture");
      hive_.arch_ = std::string(arch);
      arch_seen_ = true;
    } else {
      hive_.global_options_.emplace_back(text);
    }
  }

  void ParseValue(std::string_view rest) {
    const bool store = key_ != nullptr;
    RegistryValue value;
    if (rest.front() == '@') {
      rest.remove_prefix(1);
    } else {
      rest.remove_prefix(1);
      value.name = ParseText(rest, '"', "unterminated value name", store);
    }
    rest = TrimLeft(rest);
    if (rest.empty() || rest.front() != '=') Fail("expected '=' after the value name");
    rest = TrimLeft(rest.substr(1));

    static constexpr std::pair<std::string_view, uint32_t> kStringTags[] = {
        {"\"", reg::kSz},
        {"str:\"", reg::kSz},
        {"str(2):\"", reg::kExpandSz},
        {"str(7):\"", reg::kMultiSz}};
    for (const auto& [tag, type] : kStringTags) {
      if (rest.substr(0, tag.size()) != tag) continue;
      rest.remove_prefix(tag.size());
      value.type = type;
      value.data = ParseText(rest, '"', "unterminated string", store);
      if (!TrimLeft(rest).empty()) Fail("unexpected text after the value");
      return Store(std::move(value));
    }
    if (rest.substr(0, 6) == "dword:") {
      rest.remove_prefix(6);
      auto dword = TakeHex(rest, 8);
      if (!dword || !TrimLeft(rest).empty()) Fail("malformed dword");
      value.type = reg::kDword;
      value.form = ValueForm::kDword;
      value.dword = static_cast<uint32_t>(*dword);
      return Store(std::move(value));
    }
    if (rest.substr(0, 4) == "hex:") {
      value.type = reg::kBinary;
      rest.remove_prefix(4);
    } else if (rest.substr(0, 4) == "hex(") {
      rest.remove_prefix(4);
      auto type = TakeHex(rest, 8);
      if (!type || rest.substr(0, 2) != "):") Fail("unknown value type");
      value.type = static_cast<uint32_t>(*type);
      rest.remove_prefix(2);
    } else {
      Fail("unknown value type");
    }
    value.form = ValueForm::kHex;
    value.data = ParseHexData(rest, store);
    Store(std::move(value));
  }

  // Comma-separated bytes; a line that ends in "\" continues on the next one.
  std::string ParseHexData(std::string_view rest, bool keep) {
    std::string bytes;
    while (true) {
      rest = TrimLeft(rest);
      while (!rest.empty() && HexDigit(rest.front()) >= 0) {
        // Wine writes "xx,": taken at once; anything else goes the long way.
        if (rest.size() >= 3 && rest[2] == ',' && HexDigit(rest[1]) >= 0) {
          if (keep) bytes.push_back(static_cast<char>(HexDigit(rest[0]) * 16 + HexDigit(rest[1])));
          rest.remove_prefix(3);
          if (!rest.empty() && IsBlank(rest.front())) rest = TrimLeft(rest);
          continue;
        }
        auto byte = TakeHex(rest, 2);
        if (!byte) Fail("malformed hex data");
        if (keep) bytes.push_back(static_cast<char>(*byte));
        rest = TrimLeft(rest);
        if (!rest.empty() && rest.front() == ',') rest = TrimLeft(rest.substr(1));
      }
      if (rest.empty()) return bytes;
      if (rest.front() != '\\' || !TrimLeft(rest.substr(1)).empty()) Fail("malformed hex data");
      if (!NextLine(rest)) Fail("hex data continues past the end of the file");
    }
  }

  // Keeps a value while a key is read; while a file is loaded the value was only checked.
  void Store(RegistryValue value) {
    if (key_ != nullptr) key_->values.push_back(std::move(value));
  }

  // A name given twice keeps its first spelling and takes its last value, as Wine loads it.
  static void DropDuplicateValues(RegistryKey& key) {
    if (key.values.size() < 2) return;
    if (key.values.size() <= kFewValues) {
      bool twice = false;
      for (size_t i = 0; i < key.values.size() && !twice; ++i) {
        for (size_t j = i + 1; j < key.values.size() && !twice; ++j) {
          twice = EqualsNoCase(key.values[i].name, key.values[j].name);
        }
      }
      if (!twice) return;
    }
    std::unordered_map<std::string, size_t> seen;
    std::vector<RegistryValue> kept;
    for (RegistryValue& value : key.values) {
      auto [it, fresh] = seen.emplace(FoldCase(value.name), kept.size());
      if (fresh) {
        kept.push_back(std::move(value));
      } else {
        std::string name = std::move(kept[it->second].name);
        kept[it->second] = std::move(value);
        kept[it->second].name = std::move(name);
      }
    }
    key.values = std::move(kept);
  }

  std::string_view bytes_;
  LineCursor cursor_;
  std::string file_name_;
  WineRegistry& hive_;
  const char* last_line_end_ = nullptr;       // the end of the line last taken
  const char* source_start_ = bytes_.data();  // what slot offsets count from
  size_t part_bytes_ = 0;                     // see Parse
  // Loading: the open key's slot; where its "[" line starts; the end of the last line that was
  // not blank; the blocks of each key the file names twice, by slot.
  std::optional<size_t> current_;
  const char* block_start_ = nullptr;
  const char* last_end_ = nullptr;
  std::unordered_map<size_t, std::vector<std::string_view>> extra_blocks_;
  bool arch_seen_ = false;
  std::string path_, previous_path_;  // the key name being read, and the one before it
  bool path_ascii_ = true;            // whether path_ is plain ASCII
  // Reading a key: the key, and whether it has its path yet.
  RegistryKey* key_ = nullptr;
  bool named_ = false;
};

WineRegistry::WineRegistry(HiveKind kind)
    : root_(kind == HiveKind::kMachine ? kMachineRoot : kUserRoot),
      source_(std::make_shared<const std::string>()) {}

WineRegistry WineRegistry::Parse(std::string_view bytes, HiveKind kind, std::string_view file_name,
                                 size_t part_bytes) {
  return Parse(std::make_shared<const std::string>(bytes), kind, file_name, part_bytes);
}

WineRegistry WineRegistry::Parse(std::shared_ptr<const std::string> bytes, HiveKind kind,
                                 std::string_view file_name, size_t part_bytes) {
  WineRegistry hive(kind);
  hive.source_ = std::move(bytes);
  Parser(*hive.source_, file_name, hive, part_bytes).Load();
  return hive;
}

std::string WineRegistry::Serialize() const {
  std::string out;
  out.reserve(source_->size() + source_->size() / 8);
  WriteTo([&out](std::string_view piece) { out += piece; });
  return out;
}

void WineRegistry::WriteTo(const std::function<void(std::string_view)>& sink) const {
  // Text made here gathers in `out` and goes to the sink before each run of the file's own.
  std::string out;
  if (!original_header_.empty()) {
    sink(original_header_);
    out += "\n";
  } else {
    out += kHeader;
    out += "\n";
    out += kRootComment;
    out += root_;
    out += "\n\n#arch=" + arch_ + "\n";
    for (const std::string& option : global_options_) out += option + "\n";
  }

  // Keys of the file come first in slots_, keys created since after them. A file Wine wrote is in
  // order: the created keys are sorted and merged in, each where a binary search among the file's
  // keys puts it. Any other file has all its keys sorted.
  auto less = [this](size_t a, size_t b) { return PathLess(Read(a).path, Read(b).path); };
  std::vector<size_t> order(slots_.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  const size_t loaded = FileKeyCount();
  if (!sorted_) {
    std::stable_sort(order.begin(), order.end(), less);
  } else if (loaded < order.size()) {
    std::sort(order.begin() + static_cast<std::ptrdiff_t>(loaded), order.end(), less);
    std::vector<size_t> merged;
    merged.reserve(order.size());
    size_t next = 0;  // the first key of the file not yet placed
    for (size_t i = loaded; i < order.size(); ++i) {
      const size_t place = FirstFileKeyFrom(next, Read(order[i]).path);
      for (; next < place; ++next) merged.push_back(next);
      merged.push_back(order[i]);
    }
    for (; next < loaded; ++next) merged.push_back(next);
    order = std::move(merged);
  }

  // Whether a slot is written as its block stands.
  auto unchanged = [this](const Slot& slot) {
    return slot.length > 0 && (slot.key == 0 || !keys_[slot.key - 1].original.empty());
  };
  for (size_t i = 0; i < order.size(); ++i) {
    const Slot& slot = slots_[order[i]];
    if (unchanged(slot)) {
      // Unchanged keys that followed each other in the file, a blank line apart, go in as one.
      size_t end = slot.offset + slot.length;
      while (i + 1 < order.size()) {
        const Slot& next = slots_[order[i + 1]];
        if (!unchanged(next) || next.offset != end + 2 ||
            std::string_view(*source_).substr(end, 2) != "\n\n") {
          break;
        }
        end = next.offset + next.length;
        ++i;
      }
      out += "\n";
      sink(out);
      out.clear();
      sink(std::string_view(*source_).substr(slot.offset, end - slot.offset));
      out += "\n";
      continue;
    }
    const RegistryKey* key = &Read(order[i]);
    // A key read without one of its two times gets it from the other; one read with neither
    // (only a hand-written file has such) is written with the start of 1970.
    uint64_t filetime = key->filetime.value_or(
        key->stamp ? *key->stamp * kTicksPerSecond + kTicks1601To1970 : kTicks1601To1970);
    uint64_t stamp =
        key->stamp.value_or((filetime - std::min(filetime, kTicks1601To1970)) / kTicksPerSecond);
    out += "\n[";
    AppendKeyPath(out, key->path);
    out += "] " + std::to_string(stamp) + "\n";
    char buf[40];
    std::snprintf(buf, sizeof buf, "#time=%x%08x\n", static_cast<unsigned>(filetime >> 32),
                  static_cast<unsigned>(filetime & 0xFFFFFFFFu));
    out += buf;
    if (key->class_name) {
      out += "#class=\"";
      AppendEscaped(out, *key->class_name, "\"");
      out += "\"\n";
    }
    if (key->link) out += "#link\n";
    for (const std::string& option : key->options) out += option + "\n";

    std::vector<std::pair<std::u16string, const RegistryValue*>> values;
    values.reserve(key->values.size());
    for (const RegistryValue& value : key->values)
      values.emplace_back(OrderKey(value.name), &value);
    std::stable_sort(values.begin(), values.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [unused_name, value] : values) AppendValue(out, *value);
  }
  sink(out);
}

RegistryKey& WineRegistry::Read(size_t slot) const {
  const Slot& s = slots_[slot];
  if (s.key != 0) return keys_[s.key - 1];
  return Parser::Read(const_cast<WineRegistry&>(*this), slot, {Block(s)}, true);
}

std::string WineRegistry::PathOf(size_t slot) const {
  const Slot& s = slots_[slot];
  if (s.key != 0) return keys_[s.key - 1].path;
  return Parser::PathOfBlock(Block(s), const_cast<WineRegistry&>(*this));
}

const RegistryKey* WineRegistry::FindKey(std::string_view path) const {
  const std::string normal = NormalizePath(path);
  std::optional<size_t> found = IndexFind(normal);
  if (!found && sorted_) {
    found = SearchFileKeys(normal);
    // A plain ASCII key is also the one that a name outside ASCII folds to (as "STRASSE" is
    // "Straße").
    if (!found && !IsAscii(normal)) {
      const std::string folded = FoldCase(normal);
      if (IsAscii(folded)) found = SearchFileKeys(folded);
    }
  }
  return found ? &Read(*found) : nullptr;
}

std::optional<size_t> WineRegistry::SearchFileKeys(std::string_view normal_path) const {
  const size_t found = FirstFileKeyFrom(0, normal_path);
  if (found < FileKeyCount() && EqualsNoCase(PathOf(found), normal_path)) return found;
  return std::nullopt;
}

size_t WineRegistry::FileKeyCount() const {
  return static_cast<size_t>(
      std::partition_point(slots_.begin(), slots_.end(),
                           [](const Slot& slot) { return slot.length > 0; }) -
      slots_.begin());
}

size_t WineRegistry::FirstFileKeyFrom(size_t from, std::string_view path) const {
  size_t low = from, high = FileKeyCount();
  while (low < high) {
    const size_t mid = low + (high - low) / 2;
    if (PathLess(PathOf(mid), path)) {
      low = mid + 1;
    } else {
      high = mid;
    }
  }
  return low;
}

std::vector<std::reference_wrapper<const RegistryKey>> WineRegistry::keys() const {
  std::vector<std::reference_wrapper<const RegistryKey>> all;
  all.reserve(slots_.size());
  for (size_t i = 0; i < slots_.size(); ++i) all.emplace_back(Read(i));
  return all;
}

RegistryKey* WineRegistry::FindKeyMutable(std::string_view path) {
  return const_cast<RegistryKey*>(std::as_const(*this).FindKey(path));
}

const RegistryValue* WineRegistry::FindValue(std::string_view key, std::string_view name) const {
  const RegistryKey* k = FindKey(key);
  if (k == nullptr) return nullptr;
  std::string folded = FoldCase(name);
  for (const RegistryValue& value : k->values) {
    if (value.name == name || FoldCase(value.name) == folded) return &value;
  }
  return nullptr;
}

std::optional<std::string> WineRegistry::ReadText(std::string_view key,
                                                  std::string_view name) const {
  const RegistryValue* value = FindValue(key, name);
  if (value == nullptr) return std::nullopt;
  bool text_type = value->type == reg::kSz || value->type == reg::kExpandSz;
  switch (value->form) {
    case ValueForm::kString:
      if (text_type) return value->data;
      break;
    case ValueForm::kDword:
      return std::to_string(value->dword);
    case ValueForm::kHex:
      if (value->type == reg::kDword && value->data.size() == 4) {
        return std::to_string(LittleEndian(value->data));
      }
      if (value->type == reg::kQword && value->data.size() == 8) {
        return std::to_string(LittleEndian(value->data));
      }
      if (text_type) {
        // A string Wine kept in hex because it lacked its terminating NUL: UTF-16LE.
        std::string decoded;
        TextBuilder text(&decoded);
        for (size_t i = 0; i + 1 < value->data.size(); i += 2) {
          auto u = static_cast<uint32_t>(LittleEndian(value->data.substr(i, 2)));
          if (u == 0) break;
          text.Unit(u);
        }
        text.Flush();
        return decoded;
      }
      break;
  }
  Raise(err::kTypeMismatch, "Type mismatch: registry value \"" + std::string(name) + "\" of " +
                                NormalizePath(key) + " holds no text");
}

RegistryKey& WineRegistry::AddKey(std::string path) {
  const uint64_t hash = FoldedHash(path);
  RegistryKey& key = keys_.emplace_back();
  key.path = std::move(path);
  slots_.push_back(Slot{hash, 0, 0, static_cast<uint32_t>(keys_.size()), true});
  IndexInsert(slots_.size() - 1);
  return key;
}

void WineRegistry::ReserveIndex(size_t keys) {
  size_t size = 64;
  while (size < keys * 2) size *= 2;
  if (size <= index_.size()) return;
  std::vector<std::pair<uint64_t, uint32_t>> old = std::move(index_);
  index_.assign(size, {0, 0});
  for (const auto& entry : old) {
    if (entry.second == 0) continue;
    size_t i = entry.first & (index_.size() - 1);
    while (index_[i].second != 0) i = (i + 1) & (index_.size() - 1);
    index_[i] = entry;
  }
}

size_t WineRegistry::IndexInsert(size_t slot, std::optional<std::string_view> normal_path) {
  if ((indexed_ + 1) * 2 > index_.size()) ReserveIndex(std::max<size_t>(32, index_.size()));
  const uint64_t hash = slots_[slot].hash;
  size_t i = hash & (index_.size() - 1);
  for (; index_[i].second != 0; i = (i + 1) & (index_.size() - 1)) {
    if (normal_path && index_[i].first == hash) {
      const size_t other = index_[i].second - 1;
      if (EqualsNoCase(PathOf(other), *normal_path)) return other;
    }
  }
  index_[i] = {hash, static_cast<uint32_t>(slot + 1)};
  ++indexed_;
  return slot;
}

std::optional<size_t> WineRegistry::IndexFind(std::string_view normal_path,
                                              std::optional<uint64_t> known_hash) const {
  if (index_.empty()) return std::nullopt;
  const uint64_t hash = known_hash ? *known_hash : FoldedHash(normal_path);
  for (size_t i = hash & (index_.size() - 1); index_[i].second != 0;
       i = (i + 1) & (index_.size() - 1)) {
    if (index_[i].first != hash) continue;
    const size_t slot = index_[i].second - 1;
    if (EqualsNoCase(PathOf(slot), normal_path)) return slot;
  }
  return std::nullopt;
}

void WineRegistry::RebuildIndex() {
  index_.clear();
  indexed_ = 0;
  for (size_t i = 0; i < slots_.size(); ++i) {
    if (slots_[i].indexed) IndexInsert(i);
  }
}

bool WineRegistry::SetValue(std::string_view key, RegistryValue value,
                            std::chrono::system_clock::time_point now) {
  if (!ValidForm(value)) {
    Raise(err::kInvalidArgument, "Invalid procedure call or argument: registry value \"" +
                                     value.name + "\" of type " + std::to_string(value.type) +
                                     " cannot be written in that form");
  }
  std::string path = NormalizePath(key);
  RegistryKey* k = FindKeyMutable(path);
  if (k == nullptr) k = &AddKey(std::move(path));
  std::string folded = FoldCase(value.name);
  auto it = std::find_if(k->values.begin(), k->values.end(), [&](const RegistryValue& v) {
    return v.name == value.name || FoldCase(v.name) == folded;
  });
  if (it == k->values.end()) {
    k->values.push_back(std::move(value));
  } else {
    value.name = it->name;
    if (*it == value) return false;
    *it = std::move(value);
  }
  Touch(*k, now);
  return true;
}

bool WineRegistry::SetString(std::string_view key, std::string_view name, std::string_view text,
                             std::chrono::system_clock::time_point now) {
  // The description names only what is known to be text.
  const std::string kBad = "Invalid procedure call or argument: ";
  if (!IsUtf8(key)) Raise(err::kInvalidArgument, kBad + "a registry key name is not UTF-8");
  const std::string path = NormalizePath(key);
  if (!IsUtf8(name)) {
    Raise(err::kInvalidArgument,
          kBad + "the name of a registry value of " + path + " is not UTF-8");
  }
  if (!IsUtf8(text)) {
    Raise(err::kInvalidArgument, kBad + "the text of registry value \"" + std::string(name) +
                                     "\" of " + path + " is not UTF-8");
  }
  RegistryValue value;
  value.name = std::string(name);
  value.data = std::string(text);
  return SetValue(key, std::move(value), now);
}

bool WineRegistry::DeleteKey(std::string_view key, std::chrono::system_clock::time_point now) {
  std::string path = NormalizePath(key);
  if (path.empty()) {
    Raise(err::kInvalidArgument,
          "Invalid procedure call or argument: the root of a hive cannot be deleted");
  }
  std::string folded = FoldCase(path);
  std::string below = folded + "\\";
  std::optional<std::string> spelling;  // the removed key's path as stored
  std::vector<Slot> kept;
  kept.reserve(slots_.size());
  for (size_t i = 0; i < slots_.size(); ++i) {
    const std::string stored = PathOf(i);
    std::string f = FoldCase(stored);
    if (f != folded && f.compare(0, below.size(), below) != 0) {
      kept.push_back(slots_[i]);
    } else if (!spelling || f == folded) {
      spelling = JoinLevels(stored, SplitLevels(path).size());
    }
  }
  if (!spelling) return false;  // nothing removed: the order and so the index are as they were
  slots_ = std::move(kept);
  RebuildIndex();

  // The parent stays: touched when it is written out, made explicit when it was only implied.
  size_t cut = spelling->rfind('\\');
  if (cut == std::string::npos) return true;
  std::string parent = spelling->substr(0, cut);
  if (RegistryKey* p = FindKeyMutable(parent)) {
    Touch(*p, now);
    return true;
  }
  std::string parent_below = FoldCase(parent) + "\\";
  bool implied = false;
  for (size_t i = 0; i < slots_.size() && !implied; ++i) {
    implied = FoldCase(PathOf(i)).compare(0, parent_below.size(), parent_below) == 0;
  }
  if (!implied) Touch(AddKey(std::move(parent)), now);
  return true;
}

}  // namespace kav
