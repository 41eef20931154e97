#include "platform/wine_registry.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <utility>

#include "platform/code_page.h"
#include "platform/error.h"
#include "platform/file_system.h"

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
  while (n < s.size() && HexDigit(s[n]) >= 0) {
    value = value * 16 + static_cast<uint64_t>(HexDigit(s[n]));
    ++n;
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
  uint64_t hash = 1469598103934665603ULL;
  auto add = [&](unsigned char c) {
    hash ^= c;
    hash *= 1099511628211ULL;
  };
  if (IsAscii(path)) {
    // Lower-cased here, not by call: this runs over every key path of a hive.
    for (char c : path) add(static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
  } else {
    for (char c : FoldCase(path)) add(static_cast<unsigned char>(c));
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
  // A builder that `keeps` nothing only checks what it is given.
  explicit TextBuilder(bool keep = true) : keep_(keep) {}
  void Unit(uint32_t u) {
    if (!keep_) return;
    if (pending_ != 0 && u >= 0xDC00 && u <= 0xDFFF) {
      AppendCodePoint(out_, 0x10000 + ((pending_ - 0xD800) << 10) + (u - 0xDC00));
      pending_ = 0;
      return;
    }
    Flush();
    if (u >= 0xD800 && u <= 0xDBFF) {
      pending_ = u;
    } else {
      AppendCodePoint(out_, u);
    }
  }
  void Bytes(std::string_view utf8) {
    if (utf8.empty() || !keep_) return;
    Flush();
    out_.append(utf8);
  }
  std::string Take() {
    Flush();
    return std::move(out_);
  }

 private:
  void Flush() {
    if (pending_ != 0) AppendCodePoint(out_, pending_);
    pending_ = 0;
  }

  std::string out_;
  uint32_t pending_ = 0;
  bool keep_;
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

}  // namespace

// Reads a hive file line by line, as Wine does: a line starting with "[" opens a key, "@" or a
// quote is a value of the open key, "#" an option, ";" a comment.
//
// Loading a file checks every line but keeps the values of a key only as its lines (`original`):
// they are read from there when the key is first used (Materialize), so that a large hive of which
// a conversion uses a few keys costs little more than one pass over its bytes.
class WineRegistry::Parser {
 public:
  Parser(std::string_view bytes, std::string_view file_name, WineRegistry& hive)
      : bytes_(bytes), lines_(SplitLines(bytes)), file_name_(file_name), hive_(hive) {}

  // Reads the values of the key at `index` from its lines `blocks` (each from its "[" line on,
  // checked when the file was loaded, so this cannot fail).
  static void Materialize(WineRegistry& hive, size_t index,
                          const std::vector<std::string_view>& blocks) {
    for (std::string_view block : blocks) {
      Parser parser(block, "", hive);
      parser.current_ = index;
      parser.store_ = true;
      parser.RunValues();
    }
    DropDuplicateValues(hive.keys_[index]);
    hive.keys_[index].values_pending = false;
  }

  void Run() {
    if (lines_.empty()) return;
    const bool any_cr = bytes_.find('\r') != std::string_view::npos;
    if (lines_[0].substr(0, 3) == "\xEF\xBB\xBF") Fail("byte order mark before the header");
    if (lines_[0] != kHeader) Fail("not a Wine registry file");
    bool root_seen = false;
    const char* header_end = lines_[0].data() + lines_[0].size();
    last_end_ = header_end;
    // Wine writes a key in four lines or more.
    hive_.keys_.reserve(lines_.size() / 4);
    for (line_ = 1; line_ < lines_.size(); ++line_) {
      std::string_view text = TrimLeft(lines_[line_]);
      if (text.empty()) continue;
      switch (text.front()) {
        case '[':
          if (!current_) header_end = last_end_;
          CloseBlock();
          block_start_ = lines_[line_].data();
          ParseKey(text.substr(1));
          break;
        case '@':
        case '"':
          if (!current_) Fail("value outside a key");
          ParseValue(text);
          break;
        case '#':
          if (current_) {
            ParseKeyOption(TrimRight(text));
          } else {
            ParseGlobalOption(TrimRight(text));
          }
          break;
        case ';':
          if (!current_ && !root_seen && text.substr(0, kRootComment.size()) == kRootComment) {
            hive_.root_ = std::string(TrimRight(text.substr(kRootComment.size())));
            root_seen = true;
          }
          break;
        default:
          Fail("unrecognized line");
      }
      last_end_ = lines_[line_].data() + lines_[line_].size();
    }
    if (!current_) header_end = last_end_;
    CloseBlock();
    // Lines in CR LF, or without "#arch=" (which the writer adds), are written anew.
    std::string_view header(lines_[0].data(), static_cast<size_t>(header_end - lines_[0].data()));
    if (arch_seen_ && header.find('\r') == std::string_view::npos) {
      hive_.original_header_ = header;
    }
    // A key named twice, or spelled in CR LF, is written anew from its values: read them now.
    // Every other key keeps its lines, and its values wait in them.
    for (size_t i = 0; i < hive_.keys_.size(); ++i) {
      RegistryKey& key = hive_.keys_[i];
      auto twice = extra_blocks_.find(i);
      if (twice != extra_blocks_.end()) {
        Materialize(hive_, i, twice->second);
      } else if (any_cr && key.original.find('\r') != std::string_view::npos) {
        Materialize(hive_, i, {key.original});
        key.original = {};
      } else {
        key.values_pending = true;
      }
    }
  }

 private:
  // Ends the open key's lines: they become its original text, or one more part of a key that
  // the file names twice.
  void CloseBlock() {
    if (!current_) return;
    std::string_view block(block_start_, static_cast<size_t>(last_end_ - block_start_));
    auto twice = extra_blocks_.find(*current_);
    if (twice != extra_blocks_.end()) {
      twice->second.push_back(block);
    } else {
      hive_.keys_[*current_].original = block;
    }
  }

  // The value lines of one key's block, stored (see Materialize).
  void RunValues() {
    for (line_ = 1; line_ < lines_.size(); ++line_) {
      std::string_view text = TrimLeft(lines_[line_]);
      if (!text.empty() && (text.front() == '@' || text.front() == '"')) ParseValue(text);
    }
  }

  [[noreturn]] void Fail(std::string_view what) const {
    Raise(err::kPathFileAccess,
          file_name_ + ":" + std::to_string(line_ + 1) + ": " + std::string(what));
  }

  // Decodes a quoted or bracketed text up to the unescaped `end`, which it consumes from `rest`.
  // Only checks the text, and gives "", unless it is to be kept.
  std::string ParseText(std::string_view& rest, char end, std::string_view unterminated,
                        bool keep = true) {
    TextBuilder out(keep);
    size_t i = 0;
    while (true) {
      // A run of plain ASCII goes in as it stands.
      size_t plain = i;
      while (plain < rest.size() && rest[plain] != end && rest[plain] != '\\' &&
             (rest[plain] & 0x80) == 0) {
        ++plain;
      }
      out.Bytes(rest.substr(i, plain - i));
      i = plain;
      if (i >= rest.size()) Fail(unterminated);
      if (rest[i] == end) break;
      if (rest[i] == '\\') {
        if (++i >= rest.size()) Fail(unterminated);
        if (ParseEscape(rest, i, out)) continue;
        if ((rest[i] & 0x80) == 0) {
          // Any other escaped character stands for itself.
          out.Bytes(rest.substr(i++, 1));
          continue;
        }
      }
      size_t start = i;
      uint32_t cp;
      if (!DecodeUtf8(rest, i, cp, false)) Fail("invalid UTF-8");
      out.Bytes(rest.substr(start, i - start));
    }
    rest.remove_prefix(i + 1);
    return out.Take();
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

  void ParseKey(std::string_view rest) {
    std::string path = NormalizePath(ParseText(rest, ']', "unterminated key name"));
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
    const uint64_t hash = FoldedHash(path);
    std::optional<size_t> found = hive_.IndexFind(path, hash);
    RegistryKey* key = found ? &hive_.keys_[*found] : nullptr;
    if (key == nullptr) {
      key = &hive_.keys_.emplace_back();
      key->path = std::move(path);
      hive_.IndexInsert(hive_.keys_.size() - 1, hash);
    } else {
      // Its earlier lines and these are read together, and the key written anew.
      auto [twice, first] =
          extra_blocks_.try_emplace(static_cast<size_t>(key - hive_.keys_.data()));
      if (first) twice->second.push_back(key->original);
      key->original = {};
    }
    if (stamp) key->stamp = stamp;
    current_ = static_cast<size_t>(key - hive_.keys_.data());
  }

  void ParseKeyOption(std::string_view text) {
    RegistryKey& key = hive_.keys_[*current_];
    if (text.substr(0, 6) == "#time=") {
      std::string_view rest = text.substr(6);
      auto value = TakeHex(rest, 16);
      if (!value || !rest.empty()) Fail("malformed key time");
      key.filetime = value;
    } else if (text.substr(0, 8) == "#class=\"") {
      std::string_view rest = text.substr(8);
      key.class_name = ParseText(rest, '"', "unterminated class name");
      if (!rest.empty()) Fail("unexpected text after the class name");
    } else if (text == "#link") {
      key.link = true;
    } else {
      key.options.emplace_back(text);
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
    RegistryValue value;
    if (rest.front() == '@') {
      rest.remove_prefix(1);
    } else {
      rest.remove_prefix(1);
      value.name = ParseText(rest, '"', "unterminated value name", store_);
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
      value.data = ParseText(rest, '"', "unterminated string", store_);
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
    value.data = ParseHexData(rest, store_);
    Store(std::move(value));
  }

  // Comma-separated bytes; a line that ends in "\" continues on the next one.
  std::string ParseHexData(std::string_view rest, bool keep) {
    std::string bytes;
    while (true) {
      rest = TrimLeft(rest);
      while (!rest.empty() && HexDigit(rest.front()) >= 0) {
        auto byte = TakeHex(rest, 2);
        if (!byte) Fail("malformed hex data");
        if (keep) bytes.push_back(static_cast<char>(*byte));
        rest = TrimLeft(rest);
        if (!rest.empty() && rest.front() == ',') rest = TrimLeft(rest.substr(1));
      }
      if (rest.empty()) return bytes;
      if (rest.front() != '\\' || !TrimLeft(rest.substr(1)).empty()) Fail("malformed hex data");
      if (line_ + 1 >= lines_.size()) Fail("hex data continues past the end of the file");
      rest = lines_[++line_];
    }
  }

  // Keeps a value while values are stored; while a file is loaded the value was only checked.
  void Store(RegistryValue value) {
    if (store_) hive_.keys_[*current_].values.push_back(std::move(value));
  }

  // A name given twice keeps its first spelling and takes its last value, as Wine loads it.
  static void DropDuplicateValues(RegistryKey& key) {
    {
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
  }

  std::string_view bytes_;
  std::vector<std::string_view> lines_;
  std::string file_name_;
  WineRegistry& hive_;
  size_t line_ = 0;
  std::optional<size_t> current_;      // the open key's position in keys_
  const char* block_start_ = nullptr;  // where the open key's "[" line starts
  const char* last_end_ = nullptr;     // the end of the last line that was not blank
  // The blocks of each key the file names twice, by key position.
  std::unordered_map<size_t, std::vector<std::string_view>> extra_blocks_;
  bool arch_seen_ = false;
  bool store_ = false;  // values are kept (Materialize), not only checked (loading)
};

WineRegistry::WineRegistry(HiveKind kind)
    : root_(kind == HiveKind::kMachine ? kMachineRoot : kUserRoot) {}

WineRegistry WineRegistry::Parse(std::string_view bytes, HiveKind kind,
                                 std::string_view file_name) {
  return Parse(std::make_shared<const std::string>(bytes), kind, file_name);
}

WineRegistry WineRegistry::Parse(std::shared_ptr<const std::string> bytes, HiveKind kind,
                                 std::string_view file_name) {
  WineRegistry hive(kind);
  hive.source_ = std::move(bytes);
  Parser(*hive.source_, file_name, hive).Run();
  return hive;
}

std::string WineRegistry::Serialize() const {
  std::string out;
  if (!original_header_.empty()) {
    out.reserve(source_->size() + source_->size() / 8);
    out += original_header_;
    out += "\n";
  } else {
    out += kHeader;
    out += "\n";
    out += kRootComment;
    out += root_;
    out += "\n\n#arch=" + arch_ + "\n";
    for (const std::string& option : global_options_) out += option + "\n";
  }

  // A file Wine wrote is in order already, and keys added since come after it: sort those and
  // merge them in.
  std::vector<const RegistryKey*> order;
  order.reserve(keys_.size());
  for (const RegistryKey& key : keys_) order.push_back(&key);
  auto less = [](const RegistryKey* a, const RegistryKey* b) { return PathLess(a->path, b->path); };
  auto sorted_end = std::is_sorted_until(order.begin(), order.end(), less);
  if (sorted_end != order.end()) {
    std::sort(sorted_end, order.end(), less);
    std::inplace_merge(order.begin(), sorted_end, order.end(), less);
  }

  for (const RegistryKey* key : order) {
    if (!key->original.empty()) {
      out += "\n";
      out += key->original;
      out += "\n";
      continue;
    }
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
  return out;
}

const RegistryKey* WineRegistry::FindKey(std::string_view path) const {
  std::optional<size_t> found = IndexFind(NormalizePath(path));
  if (!found) return nullptr;
  RegistryKey& key = keys_[*found];
  if (key.values_pending) {
    Parser::Materialize(const_cast<WineRegistry&>(*this), *found, {key.original});
  }
  return &key;
}

const std::vector<RegistryKey>& WineRegistry::keys() const {
  for (size_t i = 0; i < keys_.size(); ++i) {
    if (keys_[i].values_pending) {
      Parser::Materialize(const_cast<WineRegistry&>(*this), i, {keys_[i].original});
    }
  }
  return keys_;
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
        TextBuilder text;
        for (size_t i = 0; i + 1 < value->data.size(); i += 2) {
          auto u = static_cast<uint32_t>(LittleEndian(value->data.substr(i, 2)));
          if (u == 0) break;
          text.Unit(u);
        }
        return text.Take();
      }
      break;
  }
  Raise(err::kTypeMismatch, "Type mismatch: registry value \"" + std::string(name) + "\" of " +
                                NormalizePath(key) + " holds no text");
}

RegistryKey& WineRegistry::AddKey(std::string path) {
  RegistryKey& key = keys_.emplace_back();
  key.path = std::move(path);
  IndexInsert(keys_.size() - 1);
  return key;
}

void WineRegistry::IndexInsert(size_t position, std::optional<uint64_t> known_hash) {
  if ((indexed_ + 1) * 2 > index_.size()) {
    std::vector<std::pair<uint64_t, uint32_t>> old = std::move(index_);
    index_.assign(std::max<size_t>(64, old.size() * 2), {0, 0});
    for (const auto& slot : old) {
      if (slot.second == 0) continue;
      size_t i = slot.first & (index_.size() - 1);
      while (index_[i].second != 0) i = (i + 1) & (index_.size() - 1);
      index_[i] = slot;
    }
  }
  const uint64_t hash = known_hash ? *known_hash : FoldedHash(keys_[position].path);
  size_t i = hash & (index_.size() - 1);
  while (index_[i].second != 0) i = (i + 1) & (index_.size() - 1);
  index_[i] = {hash, static_cast<uint32_t>(position + 1)};
  ++indexed_;
}

std::optional<size_t> WineRegistry::IndexFind(std::string_view normal_path,
                                              std::optional<uint64_t> known_hash) const {
  if (index_.empty()) return std::nullopt;
  const uint64_t hash = known_hash ? *known_hash : FoldedHash(normal_path);
  for (size_t i = hash & (index_.size() - 1); index_[i].second != 0;
       i = (i + 1) & (index_.size() - 1)) {
    if (index_[i].first != hash) continue;
    const size_t position = index_[i].second - 1;
    if (EqualsNoCase(keys_[position].path, normal_path)) return position;
  }
  return std::nullopt;
}

void WineRegistry::RebuildIndex() {
  index_.clear();
  indexed_ = 0;
  for (size_t i = 0; i < keys_.size(); ++i) IndexInsert(i);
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
  std::vector<RegistryKey> kept;
  kept.reserve(keys_.size());
  for (RegistryKey& k : keys_) {
    std::string f = FoldCase(k.path);
    if (f != folded && f.compare(0, below.size(), below) != 0) {
      kept.push_back(std::move(k));
    } else if (!spelling || f == folded) {
      spelling = JoinLevels(k.path, SplitLevels(path).size());
    }
  }
  keys_ = std::move(kept);
  if (!spelling) return false;  // nothing removed: the order and so the index are as they were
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
  bool implied = std::any_of(keys_.begin(), keys_.end(), [&](const RegistryKey& k) {
    return FoldCase(k.path).compare(0, parent_below.size(), parent_below) == 0;
  });
  if (!implied) Touch(AddKey(std::move(parent)), now);
  return true;
}

}  // namespace kav
