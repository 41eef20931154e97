/*
 * Checks how a hive is read, changed and written, down to single bytes. Hive text, literal or
 * generated, goes through ParseMachine; the hive is queried or changed through its public calls,
 * and Serialize gives text that is compared with expected bytes or parsed again. Changes are
 * stamped with the fixed kNow, so times in the output can be spelled out in the tests. Two hives
 * are compared through Contents, and failures through ErrorOf, which turns a raised error into its
 * description and number. The two long literals are shared between tests, so an edit to one also
 * moves the counts and byte comparisons that rest on it.
 */
#include "registry/wine_registry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>

#include "runtime/error.h"

namespace kav {
namespace {

using std::chrono::system_clock;

// 2024-01-02 03:04:05.5 UTC.
const system_clock::time_point kNow =
    system_clock::from_time_t(1704164645) + std::chrono::milliseconds(500);
// Calls join levels with one backslash, while the hive text spells the same path with two. The key
// is in kWineSystemReg, so tests that parse that text find values here; a test that starts from a
// new hive starts without it.
constexpr std::string_view kKey = "Software\\Brelmark\\Kavorin\\4.0";

// A system.reg as Wine writes it, values of every kind included. Wine spells a character outside
// ASCII with as few hex digits as it can ("M\xfcller"); everything else here is exactly what the
// writer gives back.
constexpr std::string_view kWineSystemReg = R"reg(WINE REGISTRY Version 2
;; All keys relative to \\Machine

#arch=win64

[Hardware\\Description\\System\\CentralProcessor\\0] 1700000000
#time=1da1747c66d0000
#class="Processor"
"Identifier"="x86_64 Family 6 Model 158 Stepping 10"
"ProcessorNameString"="Virtual CPU @ 3.00GHz"
"Update Signature"=hex(b):00,00,00,00,ea,00,00,00
"~MHz"=dword:00000bb8

[Software\\Brelmark\\Kavorin\\4.0] 1700000000
#time=1da1747c66d0000
"LCID"=dword:00000407
"Path"="C:\\Program Files\\Brelmark\\Kavorin"

[Software\\Brelmark\\Kavorin\\4.0\\Projects\\Demo] 1700000000
#time=1da1747c66d0000
"KavorinVersion"="4.0"
"LastTimeChange"="2023-11-14 22:13:20"
"Path"="C:\\Projects\\Demo"
"ProjectType"="Single"

[Software\\Classes\\CLSID\\{6E1B0C52-7D3A-4F1E-9B2C-3A5D8E7F9012}\\InprocServer32] 1700000000
#time=1da1747c66d0000
@="C:\\windows\\system32\\kavtools.dll"
"ThreadingModel"="Apartment"

[Software\\Classes\\Interface] 1700000000
#time=1da1747c66d0000

[Software\\Classes\\MIME\\Database\\Charset\\_autodetect] 1700000000
#time=1da1747c66d0000
"Codepage"=dword:0000c6f4
"InternetEncoding"=dword:0000c6f4

[Software\\Classes\\MIME\\Database\\Charset\\ANSI_X3.4-1968] 1700000000
#time=1da1747c66d0000
"AliasForCharset"="us-ascii"

[Software\\Wine\\Fonts\\Replacements] 1700000000
#time=1da1747c66d0000
"Smiley"="\xd83d\xde00"
"Stra\x00dfe"="M\xfcller"

[Software\\Wine\\Version] 1700000000
#time=1da1747c66d0000
"DigitalProductId"=hex:a4,00,00,00,03,00,00,00,30,30,33,34,32,2d,35,30,30,2d,\
  30,30,30,30,30,30,31,2d,30,30,30,30,30,00,00,00,00,00,00,00,00,00,00,00,00,\
  00,00,00,00,00,00,00

[System\\ControlSet001\\Control\\ServiceGroupOrder] 1700000000
#time=1da1747c66d0000
"List"=str(7):"System Reserved\0Boot Bus Extender\0"

[System\\ControlSet001\\Control\\Session Manager\\Environment] 1700000000
#time=1da1747c66d0000
"ComSpec"=str(2):"%SystemRoot%\\system32\\cmd.exe"
"PATH"=str(2):"%SystemRoot%\\system32;%SystemRoot%;%SystemRoot%\\system32\\wbem"
"Unset"=hex(0):

[System\\CurrentControlSet] 1700000000
#time=1da1747c66d0000
#link
"SymbolicLinkValue"=hex(6):5c,00,52,00,45,00,47,00,49,00,53,00,54,00,52,00,59,\
  00,5c,00,4d,00,61,00,63,00,68,00,69,00,6e,00,65,00,5c,00,53,00,79,00,73,00,\
  74,00,65,00,6d,00,5c,00,43,00,6f,00,6e,00,74,00,72,00,6f,00,6c,00,53,00,65,\
  00,74,00,30,00,30,00,31,00
)reg";

// Things Wine reads but never writes: CR LF, comments, blanks, keys out of order and named twice,
// a key without its stamp, a name given twice, spaced hex continuation, options it does not know.
constexpr std::string_view kHandWritten =
    "WINE REGISTRY Version 2\r\n"
    ";; All keys relative to \\\\Machine\r\n"
    "\r\n"
    "#arch=win64\r\n"
    "#future-option=1\r\n"
    ";; a comment\r\n"
    "[Software\\\\B] 1700000000\r\n"
    "\"b\"=\"second key first\"\r\n"
    "   \"indented\"  =  \"spaced\"  \r\n"
    "\r\n"
    "[Software\\\\A]\r\n"
    "#time=1da1747c66d0000\r\n"
    "#future=yes\r\n"
    "\"Dup\"=\"first\"\r\n"
    "; one semicolon is a comment too\r\n"
    "\"Hex\"=hex:01, 02,\\\r\n"
    "   03 ,04\r\n"
    "\"DUP\"=\"last\"\r\n"
    "[SOFTWARE\\\\b\\\\] 1700000001\r\n"
    "\"c\"=\"merged\"\r\n"
    "[Software\\\\\\\\C]\r\n"
    "@=\"empty level dropped\"\r\n";

// Callers pass temporaries such as `first.Serialize()` and go on reading the hive after the
// temporary is gone, so the tests count on the hive holding text of its own. The file name given
// here is the "system.reg" at the front of the expected error messages.
WineRegistry ParseMachine(std::string_view bytes) {
  return WineRegistry::Parse(bytes, HiveKind::kMachine, "system.reg");
}

// Key path -> values ordered by name: what two hives must agree on to hold the same data.
std::map<std::string, std::vector<RegistryValue>> Contents(const WineRegistry& hive) {
  std::map<std::string, std::vector<RegistryValue>> out;
  for (const RegistryKey& key : hive.keys()) {
    std::vector<RegistryValue> values = key.values;
    // The writer puts values in its own order, so a hive read from an unordered file and one read
    // back from its output can hold the same values in a different sequence. Sorting a copy takes
    // that out of the comparison; names are unique within a key, so there are no ties.
    std::sort(values.begin(), values.end(),
              [](const RegistryValue& a, const RegistryValue& b) { return a.name < b.name; });
    // Paths go in with their stored case and values with their type and form, so a difference in
    // any of these counts. Times, class, link flag and options are not in the map.
    out[key.path] = values;
  }
  return out;
}

// The message of the run-time error `f` raises, with its number.
template <typename F>
std::string ErrorOf(F f, int* number = nullptr) {
  try {
    f();
  } catch (const RuntimeError& e) {
    // Written only when an error is raised, so a caller that starts its number at 0 still sees 0
    // if nothing was.
    if (number != nullptr) *number = e.number();
    return e.description();
  }
  // Returned in place of a description, so a call that raises nothing fails the caller's text
  // comparison.
  return "(no error)";
}

// Starts from a new hive of each kind, whose text is the header alone, then adds three values to
// one key and checks the whole output. The levels above Demo get no lines of their own, since a
// key that is merely implied by a longer path is not written.
TEST(WineRegistry, WritesTheHeaderAndKeysAsWineDoes) {
  for (HiveKind kind : {HiveKind::kMachine, HiveKind::kUser}) {
    WineRegistry hive(kind);
    std::string root = kind == HiveKind::kMachine ? "REGISTRY\\\\Machine"
                                                  : "REGISTRY\\\\User\\\\S-1-5-21-0-0-0-1000";
    std::string header =
        "WINE REGISTRY Version 2\n;; All keys relative to " + root + "\n\n#arch=win64\n";
    EXPECT_EQ(hive.Serialize(), header) << root;

    hive.SetString("Software\\Brelmark\\Kavorin\\4.0\\Projects\\Demo", "Path", "C:\\Projects\\Demo",
                   kNow);
    // 1031 is 0x407, written with eight hex digits as dword:00000407. The data string stays empty
    // because a dword keeps its number in `dword`.
    RegistryValue lcid{"LCID", reg::kDword, ValueForm::kDword, "", 1031};
    hive.SetValue("Software\\Brelmark\\Kavorin\\4.0\\Projects\\Demo", lcid, kNow);
    // Set last but written first: the empty name is spelled "@" and sorts before "LCID" and
    // "Path".
    hive.SetString("Software\\Brelmark\\Kavorin\\4.0\\Projects\\Demo", "", "default", kNow);
    // kNow lies half a second past 1704164645. The stamp after the bracket drops the half and
    // #time keeps it: with 11644473600 seconds between 1601 and 1970, (1704164645.5 + 11644473600)
    // * 10,000,000 = 133486382455000000, which is 1da3d2858950bc0 in hex.
    EXPECT_EQ(hive.Serialize(),
              header +
                  "\n[Software\\\\Brelmark\\\\Kavorin\\\\4.0\\\\Projects\\\\Demo] "
                  "1704164645\n"
                  "#time=1da3d2858950bc0\n"
                  "@=\"default\"\n"
                  "\"LCID\"=dword:00000407\n"
                  "\"Path\"=\"C:\\\\Projects\\\\Demo\"\n")
        << root;
  }
}

// The lookups run before Serialize, so the byte comparison at the end also shows that reading a
// key does not count as changing it.
TEST(WineRegistry, ReadsAFileAsWineWritesIt) {
  WineRegistry hive = ParseMachine(kWineSystemReg);
  // Numbers come back as decimal text: 00000bb8 is 3000, and the little-endian hex(b) bytes
  // 00,00,00,00,ea,00,00,00 are 0xea * 2^32 = 1005022347264. "STRASSE" finds the name stored as
  // "Straße" because folding turns ß into ss. nullopt stands for a missing value, a missing key,
  // and a key without a default value.
  struct Case {
    std::string_view key, name;
    std::optional<std::string> text;
  } cases[] = {
      {kKey, "LCID", "1031"},
      {kKey, "Path", "C:\\Program Files\\Brelmark\\Kavorin"},
      {"software\\BRELMARK\\kavorin\\4.0\\Projects\\demo", "path", "C:\\Projects\\Demo"},
      {"Software\\Classes\\CLSID\\{6E1B0C52-7D3A-4F1E-9B2C-3A5D8E7F9012}\\InprocServer32", "",
       "C:\\windows\\system32\\kavtools.dll"},
      {"System\\ControlSet001\\Control\\Session Manager\\Environment", "ComSpec",
       "%SystemRoot%\\system32\\cmd.exe"},
      {"Software\\Wine\\Fonts\\Replacements", "STRASSE", "Müller"},
      {"Software\\Wine\\Fonts\\Replacements", "Smiley", "😀"},
      {"Hardware\\Description\\System\\CentralProcessor\\0", "~MHz", "3000"},
      {"Hardware\\Description\\System\\CentralProcessor\\0", "Update Signature", "1005022347264"},
      {kKey, "Missing", std::nullopt},
      {"Software\\Missing", "Path", std::nullopt},
      {"Software\\Classes\\Interface", "", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(hive.ReadText(c.key, c.name), c.text) << c.key << " " << c.name;
  }

  const RegistryKey* cpu = hive.FindKey("Hardware\\Description\\System\\CentralProcessor\\0");
  ASSERT_NE(cpu, nullptr);
  EXPECT_EQ(cpu->class_name, "Processor");
  const RegistryKey* link = hive.FindKey("System\\CurrentControlSet");
  ASSERT_NE(link, nullptr);
  EXPECT_TRUE(link->link);
  const RegistryValue* target = hive.FindValue("System\\CurrentControlSet", "SymbolicLinkValue");
  ASSERT_NE(target, nullptr);
  EXPECT_EQ(target->type, 6u);
  // The link target stays as raw UTF-16 bytes: \REGISTRY\Machine\System\ControlSet001 has 38
  // characters of two bytes and no terminating NUL, which makes 76.
  EXPECT_EQ(target->data.size(), 76u);
  const RegistryValue* list =
      hive.FindValue("System\\ControlSet001\\Control\\ServiceGroupOrder", "list");
  ASSERT_NE(list, nullptr);
  // The length is passed because a plain literal would end at its first NUL. 15 + 1 + 17 + 1 = 34,
  // so the NUL after each of the two strings is part of the data.
  EXPECT_EQ(list->data, std::string("System Reserved\0Boot Bus Extender\0", 34));
  // Counts the keys that have a header line in the file. "Software\Classes\Interface" counts
  // although it has no values; an implied parent such as "Software" does not.
  EXPECT_EQ(hive.keys().size(), 12u);
  // The root keeps both backslashes as the file has them; it is not unescaped the way a key path
  // is.
  EXPECT_EQ(hive.root(), "\\\\Machine");

  // Nothing changed: the file comes back byte for byte, Wine's short "\xfc" included.
  EXPECT_EQ(hive.Serialize(), kWineSystemReg);
}

// A change rewrites the changed key in the writer's spelling and leaves every other key's bytes
// as the file had them, whatever the change: a new value, a new key, a removed one.
TEST(WineRegistry, AChangeRewritesOnlyTheKeysItTouches) {
  // Both strings are searched for in the file, so they carry its doubled backslashes. The leading
  // newline is the blank line before the key, which is cut away with the key and put back by the
  // replacement text.
  const std::string fonts = "\n[Software\\\\Wine\\\\Fonts\\\\Replacements] 1700000000\n";
  const std::string demo = "[Software\\\\Brelmark\\\\Kavorin\\\\4.0\\\\Projects\\\\Demo]";
  struct Case {
    const char* what;
    std::function<void(WineRegistry&)> change;
    std::function<std::string(std::string)> expected;  // from the file as Wine wrote it
  } cases[] = {
      {"a value of a key whose other values Wine spelled its way",
       [](WineRegistry& h) {
         h.SetString("Software\\Wine\\Fonts\\Replacements", "New", "x", kNow);
       },
       [&](std::string file) {
         size_t at = file.find(fonts);
         // The first "\n\n" after the key's header ends its last line and starts the next key's
         // blank line. The replacement text leaves off its final newline because substr(end)
         // brings it back.
         size_t end = file.find("\n\n", at + 1);
         // The whole key is respelled and not just the added value: "New" sorts before "Smiley",
         // and the file's short \xfc becomes \x00fc with four digits.
         return file.substr(0, at) +
                "\n[Software\\\\Wine\\\\Fonts\\\\Replacements] 1704164645\n"
                "#time=1da3d2858950bc0\n\"New\"=\"x\"\n\"Smiley\"=\"\\xd83d\\xde00\"\n"
                "\"Stra\\x00dfe\"=\"M\\x00fcller\"" +
                file.substr(end);
       }},
      {"a new key between two that stay",
       [](WineRegistry& h) {
         h.SetString("Software\\Brelmark\\Kavorin\\4.0\\Projects\\Neu", "Path", "C:\\N", kNow);
       },
       [&](std::string file) {
         size_t at = file.find("\n[Software\\\\Classes\\\\CLSID");
         return file.substr(0, at) +
                "\n[Software\\\\Brelmark\\\\Kavorin\\\\4.0\\\\Projects\\\\Neu] 1704164645\n"
                "#time=1da3d2858950bc0\n\"Path\"=\"C:\\\\N\"\n" +
                file.substr(at);
       }},
      {"a removed key, whose parent is only implied",
       [](WineRegistry& h) {
         h.DeleteKey("Software\\Brelmark\\Kavorin\\4.0\\Projects\\Demo", kNow);
       },
       [&](std::string file) {
         size_t at = file.find("\n" + demo);
         size_t end = file.find("\n\n", at + 1);
         // Demo was the one subkey of Projects, which has no lines of its own in the file.
         // Projects would vanish with it, so it is written as an empty key that carries the time
         // of the change.
         return file.substr(0, at) +
                "\n[Software\\\\Brelmark\\\\Kavorin\\\\4.0\\\\Projects] 1704164645\n"
                "#time=1da3d2858950bc0" +
                file.substr(end);
       }},
      {"a value set to what it holds",
       [](WineRegistry& h) {
         // "strasse" folds to the stored name and the text is equal, so nothing may change. A
         // needless rewrite would show up as \x00fc and a new time.
         h.SetString("Software\\Wine\\Fonts\\Replacements", "strasse", "Müller", kNow);
       },
       [](std::string file) { return file; }},
  };
  for (const Case& c : cases) {
    // Parsed afresh for each case, so one change cannot show in the next comparison.
    WineRegistry hive = ParseMachine(kWineSystemReg);
    c.change(hive);
    EXPECT_EQ(hive.Serialize(), c.expected(std::string(kWineSystemReg))) << c.what;
  }
}

// Lines the writer would not give back as they stand are written anew: a key the file names
// twice, and a file without "#arch=" (which the writer must add).
TEST(WineRegistry, WritesAnewWhatItCannotKeepAsItWas) {
  // [a] folds to [A], so its value joins the first key, which then has no single stretch of lines
  // to copy and is respelled with \x00fc. [B] lies between the two and keeps its \xfc: a merged
  // key does not cause its neighbour to be rewritten.
  const std::string twice =
      "WINE REGISTRY Version 2\n;; All keys relative to \\\\Machine\n\n#arch=win64\n\n"
      "[A] 1700000000\n#time=1da1747c66d0000\n\"x\"=\"M\\xfc\"\n\n"
      "[B] 1700000000\n#time=1da1747c66d0000\n\"y\"=\"M\\xfc\"\n\n"
      "[a] 1700000000\n#time=1da1747c66d0000\n\"z\"=\"1\"\n";
  EXPECT_EQ(ParseMachine(twice).Serialize(),
            "WINE REGISTRY Version 2\n;; All keys relative to \\\\Machine\n\n#arch=win64\n\n"
            "[A] 1700000000\n#time=1da1747c66d0000\n\"x\"=\"M\\x00fc\"\n\"z\"=\"1\"\n\n"
            "[B] 1700000000\n#time=1da1747c66d0000\n\"y\"=\"M\\xfc\"\n");

  // The header gains its "#arch=win64" line while [B] keeps the short \xfc, so a header written
  // anew does not force the keys to be written anew.
  const std::string no_arch =
      "WINE REGISTRY Version 2\n;; All keys relative to \\\\Machine\n\n"
      "[B] 1700000000\n#time=1da1747c66d0000\n\"y\"=\"M\\xfc\"\n";
  EXPECT_EQ(ParseMachine(no_arch).Serialize(),
            "WINE REGISTRY Version 2\n;; All keys relative to \\\\Machine\n\n#arch=win64\n\n"
            "[B] 1700000000\n#time=1da1747c66d0000\n\"y\"=\"M\\xfc\"\n");
}

// Both a binary value of type 6 and a multi-string are refused, although the second is spelled
// with quoted text in the file.
TEST(WineRegistry, ValuesThatHoldNoTextAreATypeMismatch) {
  WineRegistry hive = ParseMachine(kWineSystemReg);
  int number = 0;
  EXPECT_EQ(
      ErrorOf([&] { hive.ReadText("System\\CurrentControlSet", "SymbolicLinkValue"); }, &number),
      "Type mismatch: registry value \"SymbolicLinkValue\" of System\\CurrentControlSet "
      "holds no text");
  EXPECT_EQ(number, err::kTypeMismatch);
  EXPECT_EQ(
      ErrorOf([&] { hive.ReadText("System\\ControlSet001\\Control\\ServiceGroupOrder", "List"); }),
      "Type mismatch: registry value \"List\" of "
      "System\\ControlSet001\\Control\\ServiceGroupOrder holds no text");
}

TEST(WineRegistry, ReadsWhatWineAcceptsButDoesNotWrite) {
  WineRegistry hive = ParseMachine(kHandWritten);
  // Four headers give three keys: "SOFTWARE\\b\\" loses its empty last level and folds to
  // "Software\B", the first key of the file.
  EXPECT_EQ(hive.keys().size(), 3u);
  const RegistryKey* b = hive.FindKey("software\\b");
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->path, "Software\\B");
  // The merged key keeps the path of its first header but takes the stamp of the later one.
  EXPECT_EQ(b->stamp, 1700000001u);
  EXPECT_EQ(hive.ReadText("Software\\B", "b"), "second key first");
  EXPECT_EQ(hive.ReadText("Software\\B", "indented"), "spaced");
  EXPECT_EQ(hive.ReadText("Software\\B", "c"), "merged");
  EXPECT_EQ(hive.ReadText("Software\\A", "dup"), "last");
  // "DUP" replaces the value of "Dup" but not its stored name, so the key ends up with two values,
  // Dup and Hex.
  EXPECT_EQ(hive.FindValue("Software\\A", "dup")->name, "Dup");
  EXPECT_EQ(hive.FindKey("Software\\A")->values.size(), 2u);
  EXPECT_EQ(hive.FindValue("Software\\A", "Hex")->data, "\x01\x02\x03\x04");
  EXPECT_EQ(hive.ReadText("Software\\C", ""), "empty level dropped");

  std::string written = hive.Serialize();
  EXPECT_EQ(written.find('\r'), std::string::npos);
  // The option the reader does not know stays right after "#arch=", and the ";; a comment" line
  // that followed it in the file is gone.
  EXPECT_NE(written.find("#arch=win64\n#future-option=1\n\n["), std::string::npos) << written;
  // This key had no stamp in the file; the 1700000000 written here is its #time turned into unix
  // seconds. The hex data loses its spaces and its line break.
  EXPECT_NE(written.find("\n[Software\\\\A] 1700000000\n#time=1da1747c66d0000\n#future=yes\n"
                         "\"Dup\"=\"last\"\n\"Hex\"=hex:01,02,03,04\n"),
            std::string::npos)
      << written;
}

// What matters is where an escape stops. \x takes up to four hex digits: \x41-b gives "A-b", \x41b
// is the single character U+041B, and \x10000 is U+1000 followed by "0". Octal takes up to three
// digits, so \1017 is "A7". An unknown escape, or \x without a hex digit after it, just loses its
// backslash.
TEST(WineRegistry, DecodesEveryEscapeWineKnows) {
  // hex(1) and hex(2) data is UTF-16 text that ends at its first NUL, so 41,00,00,00,42,00 reads
  // as "A". hex(4) and hex(b) are little-endian numbers: 07,04,00,00 is 0x407, or 1031.
  struct Case {
    std::string_view line;
    std::string text;
  } cases[] = {
      {R"("v"="a\x41-b")", "aA-b"},
      {R"("v"="a\x41b")", "a\u041b"},
      {R"("v"="\x7|")", "\a|"},
      {R"("v"="\x00e9t\x00e9")", "été"},
      {R"("v"="\xe9")", "é"},
      {R"("v"="\x10000")",
       "\xE1\x80\x80"
       "0"},
      {R"("v"="\xd83d\xde00!")", "😀!"},
      {R"("v"="\101\60\0")", std::string("A0\0", 3)},
      {R"("v"="\1017")", "A7"},
      {R"("v"="\a\b\e\f\n\r\t\v")", "\a\b\x1b\f\n\r\t\v"},
      {R"("v"="a\qb\xg\[\]\"\\")", "aqbxg[]\"\\"},
      {R"("v"="Grüße 😀 日本")", "Grüße 😀 日本"},
      {R"("v"=str:"plain")", "plain"},
      {R"("v"=str(2):"%PATH%")", "%PATH%"},
      {R"("v"=dword:00000407)", "1031"},
      {R"("v"=dword:ffffffff)", "4294967295"},
      {R"("v"=dword:7)", "7"},
      {R"("v"=hex(4):07,04,00,00)", "1031"},
      {R"("v"=hex(b):01,00,00,00,00,00,00,00)", "1"},
      {R"("v"=hex(1):41,00,42,00)", "AB"},
      {R"("v"=hex(2):41,00,00,00,42,00)", "A"},
      {R"("v"="")", ""},
  };
  for (const Case& c : cases) {
    std::string file = "WINE REGISTRY Version 2\n[K]\n" + std::string(c.line) + "\n";
    EXPECT_EQ(ParseMachine(file).ReadText("K", "v"), c.text) << c.line;
  }
}

// An octal escape is as short as the next character allows. Before an octal digit it is padded to
// three digits, since "\07" would be read back as one character; before "8" a plain "\0" is
// enough. Characters outside ASCII get four hex digits, so the "1" in "é1" is not read as part of
// the number.
TEST(WineRegistry, TextSurvivesAWriteAndAReadInEscapesWineReads) {
  struct Case {
    std::string text, escaped;
  } cases[] = {
      {"plain", "plain"},
      {"say \"hi\"", R"(say \"hi\")"},
      {"C:\\dir\\", R"(C:\\dir\\)"},
      {"\\x41 [a]", R"(\\x41 [a])"},
      {"Grüße", R"(Gr\x00fc\x00dfe)"},
      {"é1", R"(\x00e91)"},
      {"日本", R"(\x65e5\x672c)"},
      {"😀", R"(\xd83d\xde00)"},
      {"tab\tnl\ncr\r", R"(tab\tnl\ncr\r)"},
      {"\a\b\f\v\x1b", R"(\a\b\f\v\e)"},
      {std::string("nul\0"
                   "7",
                   5),
       R"(nul\0007)"},
      {std::string("nul\0"
                   "8",
                   5),
       R"(nul\08)"},
      {"\x01"
       "1",
       R"(\0011)"},
      {"\x01"
       "x",
       R"(\1x)"},
      {"del\x7f", R"(del\177)"},
      {"", ""},
  };
  WineRegistry hive(HiveKind::kUser);
  // The text serves as name and value, so both go through the same escapes. The "n" in front keeps
  // the empty text from naming the default value, which is written as "@" without quotes.
  for (const Case& c : cases) hive.SetString(kKey, "n" + c.text, c.text, kNow);
  std::string file = hive.Serialize();
  for (char ch : file) {
    // Whatever lies outside printable ASCII must have been escaped. Where char is signed, UTF-8
    // bytes are negative and fail the lower bound; where it is unsigned, they fail the upper one.
    ASSERT_TRUE(ch == '\n' || (ch >= 0x20 && ch < 0x7F)) << static_cast<int>(ch) << "\n" << file;
  }
  WineRegistry reread = WineRegistry::Parse(file, HiveKind::kUser, "user.reg");
  for (const Case& c : cases) {
    std::string line = "\n\"n" + c.escaped + "\"=\"" + c.escaped + "\"\n";
    EXPECT_NE(file.find(line), std::string::npos) << line << file;
    EXPECT_EQ(reread.ReadText(kKey, "n" + c.text), c.text) << c.escaped;
    ASSERT_NE(reread.FindValue(kKey, "n" + c.text), nullptr) << c.escaped;
    // Lookup ignores case, so finding the value does not prove that its name came back exactly;
    // the stored name is compared as well.
    EXPECT_EQ(reread.FindValue(kKey, "n" + c.text)->name, "n" + c.text) << c.escaped;
  }
}

TEST(WineRegistry, KeyNamesSurviveAWriteAndARead) {
  // In a key name the brackets are escaped too, because a bare "]" ends the name in its header
  // line. In value names and texts they stay as they are, as "[a]" does in the test above.
  struct Case {
    std::string level, escaped;
  } cases[] = {
      {"Brackets [1]", R"(Brackets \[1\])"},
      {"Quote\"d", R"(Quote\"d)"},
      {"Ölfeld", R"(\x00d6lfeld)"},
      {"😀", R"(\xd83d\xde00)"},
  };
  WineRegistry hive(HiveKind::kMachine);
  for (const Case& c : cases) hive.SetString("Software\\" + c.level, "v", c.level, kNow);
  std::string file = hive.Serialize();
  WineRegistry reread = ParseMachine(file);
  for (const Case& c : cases) {
    std::string line = "\n[Software\\\\" + c.escaped + "] 1704164645\n";
    EXPECT_NE(file.find(line), std::string::npos) << line << file;
    const RegistryKey* key = reread.FindKey("Software\\" + c.level);
    ASSERT_NE(key, nullptr) << c.escaped;
    EXPECT_EQ(key->path, "Software\\" + c.level);
  }
}

TEST(WineRegistry, ParseWriteParseKeepsEveryKeyAndValue) {
  for (std::string_view file : {kWineSystemReg, kHandWritten}) {
    WineRegistry first = ParseMachine(file);
    WineRegistry second = ParseMachine(first.Serialize());
    // Data is compared rather than text, because kHandWritten comes back in the writer's spelling
    // and order.
    EXPECT_EQ(Contents(second), Contents(first)) << file;
    for (const RegistryKey& key : first.keys()) {
      const RegistryKey* again = second.FindKey(key.path);
      ASSERT_NE(again, nullptr) << key.path;
      EXPECT_EQ(again->class_name, key.class_name) << key.path;
      EXPECT_EQ(again->link, key.link) << key.path;
      EXPECT_EQ(again->options, key.options) << key.path;
      // A key read without "#time=" has nothing to compare, so the second hive's own time is used
      // and the check passes. The argument of value_or is evaluated even when key.filetime is set,
      // so each key must have a time after the rewrite.
      EXPECT_EQ(again->filetime, key.filetime.value_or(*again->filetime)) << key.path;
    }
  }
}

// After the four digits of \xd800 the "x" is ordinary text. SetString refuses this surrogate when
// it is given as the bytes ED A0 80 (see RefusesTextThatIsNotUtf8), yet a file that spells it as
// an escape is read and written back.
TEST(WineRegistry, KeepsALoneSurrogateAndAnArchitecture) {
  WineRegistry hive = ParseMachine(
      "WINE REGISTRY Version 2\n\n#arch=win32\n\n[K] 1\n#time=1\n\"v\"=\"\\xd800x\"\n");
  EXPECT_EQ(hive.arch(), "win32");
  std::string file = hive.Serialize();
  EXPECT_NE(file.find("#arch=win32\n"), std::string::npos) << file;
  EXPECT_NE(file.find("\"v\"=\"\\xd800x\"\n"), std::string::npos) << file;
}

TEST(WineRegistry, NamesAreComparedWithoutCaseAndKeepTheirStoredCase) {
  WineRegistry hive(HiveKind::kMachine);
  hive.SetString("Software\\Ölfeld\\Pumpe", "Path", "old", kNow);
  hive.SetString("Software\\Ölfeld\\Pumpe", "Other", "stays", kNow);
  // Folding covers letters outside ASCII, so "ÖLFELD" reaches "Ölfeld". The call replaces the text
  // alone: the path and the value name keep their first spelling, and neither a second key nor a
  // third value appears.
  EXPECT_TRUE(hive.SetString("SOFTWARE\\ÖLFELD\\PUMPE", "PATH", "new", kNow));
  const RegistryKey* key = hive.FindKey("software\\ölfeld\\pumpe");
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(key->path, "Software\\Ölfeld\\Pumpe");
  ASSERT_EQ(key->values.size(), 2u);
  EXPECT_EQ(hive.FindValue("Software\\Ölfeld\\Pumpe", "path")->name, "Path");
  EXPECT_EQ(hive.ReadText("Software\\Ölfeld\\Pumpe", "Path"), "new");
  EXPECT_EQ(hive.ReadText("Software\\Ölfeld\\Pumpe", "Other"), "stays");
  EXPECT_EQ(hive.keys().size(), 1u);
}

// A hive of many keys, read from a file and changed: every key is found by any spelling of its
// path, keys removed are gone and the others stay, and the values of keys read from the file are
// there whether they are asked for one by one or all together.
TEST(WineRegistry, FindsEveryKeyOfALargeHiveByAnySpelling) {
  std::string file =
      "WINE REGISTRY Version 2\n;; All keys relative to \\\\Machine\n\n#arch=win64\n";
  constexpr int kKeys = 3000;
  for (int i = 0; i < kKeys; ++i) {
    // The numbers are not padded, so this file is out of Wine's order: K10 comes after K9 here but
    // sorts before K2. The backslash after \xdf ends its hex digits.
    file += "\n[Software\\\\Gro\\xdf\\\\K" + std::to_string(i) +
            "] 1700000000\n#time=1da1747c66d0000\n" + "\"V\"=\"" + std::to_string(i) + "\"\n";
  }
  WineRegistry hive = ParseMachine(file);
  // The inserts must come before the deletes. Deleting a key takes its subkeys along, so the New
  // keys under multiples of 35 disappear, as the checks and the count below expect; the other way
  // round they would be there.
  for (int i = 0; i < kKeys; i += 7) {
    hive.SetString("SOFTWARE\\GROSS\\k" + std::to_string(i) + "\\New", "V", "n", kNow);
  }
  for (int i = 0; i < kKeys; i += 5) hive.DeleteKey("software\\groß\\K" + std::to_string(i), kNow);
  for (int i = 0; i < kKeys; ++i) {
    const std::string key = "SOFTWARE\\GROSS\\k" + std::to_string(i);
    const bool deleted = i % 5 == 0;
    EXPECT_EQ(hive.ReadText(key, "v"),
              deleted ? std::nullopt : std::optional<std::string>(std::to_string(i)))
        << key;
    EXPECT_EQ(hive.ReadText(key + "\\new", "V"),
              i % 7 == 0 && !deleted ? std::optional<std::string>("n") : std::nullopt)
        << key;
  }
  size_t values = 0;
  const WineRegistry again = ParseMachine(hive.Serialize());
  for (const RegistryKey& key : again.keys()) values += key.values.size();
  // 3000 keys less 600 removed, plus 429 New keys (0, 7 up to 2996), less the 86 that went with
  // their parent (0, 35 up to 2975), makes 2743. The + 1 terms count key 0; 3000 divides evenly by
  // 5, so that term needs none.
  EXPECT_EQ(values, static_cast<size_t>(kKeys - kKeys / 5 + (kKeys / 7 + 1) - (kKeys / 35 + 1)));
}

// A file in Wine's order finds its plain ASCII keys by a binary search and the others through
// an index; a file out of order has every key in the index from its first key out of order on.
// Either way each key is found by any spelling, also one outside ASCII that folds to it, a
// missing key is not found, and a key made or removed leaves the others found and the file in
// Wine's order where it was.
TEST(WineRegistry, FindsTheKeysOfAFileInOrderOrNot) {
  for (bool in_order : {true, false}) {
    std::vector<int> numbers(400);
    for (int i = 0; i < 400; ++i) numbers[i] = i;
    // With four padded digits the numeric order is Wine's order, so this one swap is what puts the
    // file out of order, after 300 keys that are in order.
    if (!in_order) std::swap(numbers[300], numbers[301]);
    std::string file =
        "WINE REGISTRY Version 2\n;; All keys relative to \\\\Machine\n\n#arch=win64\n";
    char key[96];
    for (int i : numbers) {
      std::snprintf(key, sizeof key, "\n[Software\\\\Strasse\\\\K%04d] 1700000000\n", i);
      // The parentheses build a std::string first. `key` is a char array, and adding a literal
      // straight to it would not compile.
      file += key + ("\"V\"=\"" + std::to_string(i) + "\"\n");
    }
    // "ö" sorts after the "s" of Strasse, so a last place for this key leaves the ordered file in
    // order.
    file += "\n[Software\\\\\\xd6lfeld] 1700000000\n\"V\"=\"oel\"\n";
    WineRegistry hive = ParseMachine(file);
    const std::string what = in_order ? "in order" : "out of order";

    const RegistryKey* found = hive.FindKey("SOFTWARE\\STRASSE\\k0123");
    ASSERT_NE(found, nullptr) << what;
    EXPECT_EQ(found->path, "Software\\Strasse\\K0123") << what;
    // "Straße" folds to the stored "Strasse", so a path with a letter outside ASCII must still
    // reach a key that has none. Each value was made from the same number as its key name, so
    // K0301 holds "301" in both files.
    EXPECT_EQ(hive.ReadText("Software\\Straße\\K0301", "v"), "301") << what;
    EXPECT_EQ(hive.ReadText("software\\ÖLFELD", "V"), "oel") << what;
    EXPECT_EQ(hive.FindKey("Software\\Strasse\\K9999"), nullptr) << what;
    EXPECT_EQ(hive.FindKey("Software\\Strasse"), nullptr) << what;  // only implied

    hive.SetString("Software\\Strasse\\K0123\\Neu", "V", "neu", kNow);
    hive.DeleteKey("Software\\Strasse\\K0200", kNow);
    const std::string written = hive.Serialize();
    const WineRegistry again = ParseMachine(written);
    for (int i = 0; i < 400; ++i) {
      std::snprintf(key, sizeof key, "software\\strasse\\k%04d", i);
      EXPECT_EQ(again.ReadText(key, "V"),
                i == 200 ? std::nullopt : std::optional<std::string>(std::to_string(i)))
          << what << " " << key;
    }
    EXPECT_EQ(again.ReadText("Software\\Strasse\\K0123\\Neu", "V"), "neu") << what;
    EXPECT_EQ(again.ReadText("Software\\Ölfeld", "V"), "oel") << what;
    const size_t made = written.find("[Software\\\\Strasse\\\\K0123\\\\Neu]");
    EXPECT_LT(written.find("[Software\\\\Strasse\\\\K0123]"), made) << what;
    EXPECT_GT(written.find("[Software\\\\Strasse\\\\K0124]"), made) << what;
    if (in_order) {
      // Every other key as the file had it.
      std::snprintf(key, sizeof key, "\n[Software\\\\Strasse\\\\K%04d]", 200);
      // `removed` is the blank line before K0200 and `after` is the end of that key's last line,
      // so after + 1 is the blank line of K0201 and the cut takes out exactly one block.
      const size_t removed = file.find(key);
      const size_t after = file.find("\n\n", removed + 1);
      std::string expected = file.substr(0, removed) + file.substr(after + 1);
      const size_t at = expected.find("\n[Software\\\\Strasse\\\\K0124]");
      // The output is compared in two stretches around the new key: up to the blank line before
      // it, then from K0124 to the end, measured from the back because the new key shifts
      // positions. These keys have no "#time=" line, so the check also fails if the writer adds
      // one to an unchanged key.
      EXPECT_EQ(written.substr(0, made - 1), expected.substr(0, made - 1)) << what;
      EXPECT_EQ(written.substr(written.size() - (expected.size() - at)), expected.substr(at))
          << what;
    }
  }
}

// A file of a megabyte or more, as a prefix holds, is loaded in parts at once: it gives the same
// keys, values and bytes as one loaded line by line, also where what it holds needs the file as
// a whole (a key named twice far apart, keys out of order) or a line is wrong far into it.
TEST(WineRegistry, ALargeFileLoadsAsASmallOneDoes) {
  constexpr int kKeys = 12000;
  // Builds a hive text from a function that names key i, with a wrong line after key `bad_line_at`
  // if that is given. V holds i itself and not the name, so a test can tell which block a key was
  // read from. Data runs over two lines, so a line break is not by itself the end of a value.
  auto make = [](const std::function<std::string(int)>& name, int bad_line_at = -1) {
    std::string file =
        "WINE REGISTRY Version 2\n;; All keys relative to \\\\Machine\n\n#arch=win64\n";
    for (int i = 0; i < kKeys; ++i) {
      file += "\n[" + name(i) + "] 1700000000\n#time=1da1747c66d0000\n\"V\"=\"" +
              std::to_string(i) + "\"\n\"Data\"=hex:a4,00,00,00,03,00,00,00,30,30,33,34,\\\n" +
              "  32,2d,35,30,30\n";
      if (i == bad_line_at) file += "oops\n";
      if (i % 1000 == 10) {
        // The four-digit form is needed: "b" and "e" are hex digits, so \xdcber would be read as
        // the character DCBE followed by "r".
        file += "\n[" + name(i) + "\\\\\\x00dcber] 1700000000\n@=\"\\x00fcber\"\n";
      }
    }
    return file;
  };
  char buf[64];
  // Formats into the `buf` that the lookups below use again; the string it returns is a copy, so
  // they do not disturb each other. Five padded digits keep the names in Wine's order.
  auto plain = [&](int i) {
    std::snprintf(buf, sizeof buf, "Software\\\\Classes\\\\K%05d", i);
    return std::string(buf);
  };

  const std::string file = make(plain);
  ASSERT_GT(file.size(), 1u << 20);  // loaded in four parts or more
  WineRegistry hive = ParseMachine(file);
  EXPECT_EQ(hive.Serialize(), file);
  for (int i : {0, 1, kKeys / 2, kKeys - 1}) {
    std::snprintf(buf, sizeof buf, "software\\classes\\k%05d", i);
    EXPECT_EQ(hive.ReadText(buf, "v"), std::to_string(i)) << buf;
  }
  EXPECT_EQ(hive.ReadText("Software\\Classes\\K05010\\ÜBER", ""), "über");
  EXPECT_EQ(hive.FindKey("Software\\Classes\\K99999"), nullptr);
  // kKeys / 1000 = 12 counts the subkeys made at i = 10, 1010 and so on up to 11010.
  EXPECT_EQ(hive.keys().size(), static_cast<size_t>(kKeys + kKeys / 1000));

  // The last key is the first one again, in other letters: one key with the values of both.
  const WineRegistry twice = ParseMachine(make([&](int i) {
    return i == kKeys - 1 ? std::string("SOFTWARE\\\\CLASSES\\\\K00000") : plain(i);
  }));
  EXPECT_EQ(twice.keys().size(), static_cast<size_t>(kKeys - 1 + kKeys / 1000));
  // The later block's V, 11999, replaces the 0 of the first, while the path below stays as the
  // first block spelled it.
  EXPECT_EQ(twice.ReadText("Software\\Classes\\K00000", "V"), std::to_string(kKeys - 1));
  EXPECT_EQ(twice.FindKey("Software\\Classes\\K00000")->path, "Software\\Classes\\K00000");

  // Two keys swapped near the end: every key is found, and the file is written in order.
  const WineRegistry swapped = ParseMachine(make([&](int i) {
    return plain(i == 11000 ? 11001 : i == 11001 ? 11000 : i);
  }));
  // Name and number differ here: the block named K11000 was made for i = 11001.
  EXPECT_EQ(swapped.ReadText("Software\\Classes\\K11000", "V"), "11001");
  EXPECT_EQ(swapped.ReadText("Software\\Classes\\K00007", "V"), "7");
  const std::string written = swapped.Serialize();
  EXPECT_LT(written.find("[Software\\\\Classes\\\\K11000]"),
            written.find("[Software\\\\Classes\\\\K11001]"));

  // A wrong line in the last part is named by its number in the file.
  const std::string bad = make(plain, 11500);
  const size_t at = bad.find("oops\n");
  // The number of line breaks before the wrong line is the number of lines ahead of it, so adding
  // 1 gives its own number, counted from the start of the file and not from the start of a part.
  const auto line = std::count(bad.begin(), bad.begin() + static_cast<std::ptrdiff_t>(at), '\n');
  EXPECT_EQ(ErrorOf([&] { ParseMachine(bad); }),
            "system.reg:" + std::to_string(line + 1) + ": unrecognized line");
}

TEST(WineRegistry, AnUnchangedValueLeavesTheKeyTimeAlone) {
  WineRegistry hive = ParseMachine(kWineSystemReg);
  // "path" matches the stored "Path" and the text is equal, so the call reports no change.
  EXPECT_FALSE(hive.SetString(kKey, "path", "C:\\Program Files\\Brelmark\\Kavorin", kNow));
  EXPECT_EQ(hive.FindKey(kKey)->stamp, 1700000000u);
  // LCID held the dword 1031. The string "1033" replaces its type and form as well as its content,
  // and the key's stamp becomes kNow in whole seconds.
  EXPECT_TRUE(hive.SetString(kKey, "LCID", "1033", kNow));
  EXPECT_EQ(hive.FindKey(kKey)->stamp, 1704164645u);
  EXPECT_EQ(hive.FindValue(kKey, "LCID")->form, ValueForm::kString);
}

TEST(WineRegistry, WritesKeysAndValuesInWinesOrder) {
  WineRegistry hive(HiveKind::kMachine);
  // Wine compares lower-cased names, so " " < "_" < letters ("_autodetect" before "ANSI"), and a
  // key comes before its subkeys.
  for (std::string_view key : {"b", "Aa", "A_", "A B", "A\\Z", "A"}) {
    hive.SetString(key, "v", "x", kNow);
  }
  for (std::string_view name : {"b", "A", "_", ""}) hive.SetString("A", name, "x", kNow);
  std::string file = hive.Serialize();
  std::vector<size_t> keys;
  // Paths are compared level by level, so "A\Z" comes before "A B" because the level "a" is a
  // prefix of "a b". Compared as one string it would come after, since the backslash (0x5C) is
  // greater than the space (0x20).
  for (std::string_view key : {"[A]", "[A\\\\Z]", "[A B]", "[A_]", "[Aa]", "[b]"}) {
    keys.push_back(file.find(key));
  }
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end())) << file;
  // npos is the greatest size_t, so a missing last key would still leave the list sorted; this
  // check rules that out.
  EXPECT_EQ(std::count(keys.begin(), keys.end(), std::string::npos), 0) << file;
  // The values were set in the order v, b, A, _ and the default, and come out as @, _, A, b, v.
  EXPECT_NE(file.find("\n@=\"x\"\n\"_\"=\"x\"\n\"A\"=\"x\"\n\"b\"=\"x\"\n\"v\"=\"x\"\n"),
            std::string::npos)
      << file;
}

TEST(WineRegistry, DeleteKeyRemovesItsSubkeysAndKeepsItsParent) {
  WineRegistry hive(HiveKind::kMachine);
  hive.SetString("Software\\Projects\\Demo", "Path", "a", kNow);
  hive.SetString("Software\\Projects\\Demo\\Sub", "Path", "b", kNow);
  // Demo2 starts with the letters of Demo but is a sibling; a delete that matched by text prefix
  // alone would take it as well.
  hive.SetString("Software\\Projects\\Demo2", "Path", "c", kNow);
  EXPECT_TRUE(hive.DeleteKey("software\\projects\\DEMO", kNow));
  EXPECT_EQ(hive.FindKey("Software\\Projects\\Demo"), nullptr);
  EXPECT_EQ(hive.FindKey("Software\\Projects\\Demo\\Sub"), nullptr);
  EXPECT_EQ(hive.ReadText("Software\\Projects\\Demo2", "Path"), "c");
  EXPECT_FALSE(hive.DeleteKey("Software\\Projects\\Demo", kNow));

  // With its last subkey gone, a parent that was only implied is written as a key of its own.
  EXPECT_TRUE(hive.DeleteKey("Software\\Projects\\Demo2", kNow));
  const RegistryKey* parent = hive.FindKey("Software\\Projects");
  ASSERT_NE(parent, nullptr);
  EXPECT_TRUE(parent->values.empty());
  EXPECT_EQ(hive.keys().size(), 1u);
}

TEST(WineRegistry, RefusesTextThatIsNotUtf8) {
  // The wrong bytes are a lone FF, a C3 with nothing after it, and ED A0 80, the three-byte form
  // of the surrogate U+D800, which UTF-8 does not allow. The messages about names and texts quote
  // the key path; the one about the path itself does not.
  struct Case {
    std::string key, name, text, message;
  } cases[] = {
      {"Software\\\xFF", "Path", "C:\\", "a registry key name is not UTF-8"},
      {std::string(kKey), "P\xC3", "C:\\",
       "the name of a registry value of Software\\Brelmark\\Kavorin\\4.0 is not UTF-8"},
      {std::string(kKey), "Path", "C:\\\xFF",
       "the text of registry value \"Path\" of Software\\Brelmark\\Kavorin\\4.0 is not UTF-8"},
      {std::string(kKey), "Path", "\xED\xA0\x80",
       "the text of registry value \"Path\" of Software\\Brelmark\\Kavorin\\4.0 is not UTF-8"},
  };
  WineRegistry hive(HiveKind::kMachine);
  for (const Case& c : cases) {
    int number = 0;
    EXPECT_EQ(ErrorOf([&] { hive.SetString(c.key, c.name, c.text, kNow); }, &number),
              "Invalid procedure call or argument: " + c.message)
        << c.message;
    EXPECT_EQ(number, err::kInvalidArgument) << c.message;
  }
  // A refused call must leave no key behind, so the name and text have to be checked before kKey
  // is created.
  EXPECT_TRUE(hive.keys().empty());
}

// Zero bytes are an empty hive, but a file that holds a single newline is refused in the next test
// as not being a registry file.
TEST(WineRegistry, AnEmptyFileIsAnEmptyHive) { EXPECT_TRUE(ParseMachine("").keys().empty()); }

TEST(WineRegistry, AMalformedFileNamesItsLine) {
  constexpr std::string_view kHead = "WINE REGISTRY Version 2\n";
  struct Case {
    std::string file, message;
  } cases[] = {
      {"\xEF\xBB\xBFWINE REGISTRY Version 2\n", "system.reg:1: byte order mark before the header"},
      {"WINE REGISTRY Version 1\n", "system.reg:1: not a Wine registry file"},
      {"REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software]\n", "system.reg:1: not a Wine registry file"},
      {"\n", "system.reg:1: not a Wine registry file"},
      {std::string(kHead) + "\"a\"=\"b\"\n", "system.reg:2: value outside a key"},
      {std::string(kHead) + "#arch=win128\n", "system.reg:2: unknown architecture"},
      {std::string(kHead) + "garbage\n", "system.reg:2: unrecognized line"},
      {std::string(kHead) + "\n[Software\\\\A\n", "system.reg:3: unterminated key name"},
      {std::string(kHead) + "[A] 12x\n", "system.reg:2: unexpected text after the key name"},
      {std::string(kHead) + "[A]\n#time=12g\n", "system.reg:3: malformed key time"},
      {std::string(kHead) + "[A]\n#class=\"x\n", "system.reg:3: unterminated class name"},
      {std::string(kHead) + "[A]\n\"a\"=\"b\n", "system.reg:3: unterminated string"},
      {std::string(kHead) + "[A]\r\n\"a\"=\"b\\\"\r\n", "system.reg:3: unterminated string"},
      {std::string(kHead) + "[A]\n\"a\n", "system.reg:3: unterminated value name"},
      {std::string(kHead) + "[A]\n\"a\" \"b\"\n",
       "system.reg:3: expected '=' after the value name"},
      {std::string(kHead) + "[A]\n\"a=\"b\"\n", "system.reg:3: expected '=' after the value name"},
      {std::string(kHead) + "[A]\n\"a\"=\"b\" c\n",
       "system.reg:3: unexpected text after the value"},
      {std::string(kHead) + "[A]\n\"a\"=foo\n", "system.reg:3: unknown value type"},
      {std::string(kHead) + "[A]\n\"a\"=str(3):\"x\"\n", "system.reg:3: unknown value type"},
      {std::string(kHead) + "[A]\n\"a\"=hex(zz):00\n", "system.reg:3: unknown value type"},
      {std::string(kHead) + "[A]\n\"a\"=dword:xyz\n", "system.reg:3: malformed dword"},
      {std::string(kHead) + "[A]\n\"a\"=dword:123456789\n", "system.reg:3: malformed dword"},
      {std::string(kHead) + "[A]\n\"a\"=hex:0g\n", "system.reg:3: malformed hex data"},
      {std::string(kHead) + "[A]\n\"a\"=hex:100\n", "system.reg:3: malformed hex data"},
      {std::string(kHead) + "[A]\n\"a\"=hex:01,\\\n  02,\\\n  zz\n",
       "system.reg:5: malformed hex data"},
      {std::string(kHead) + "[A]\n\"a\"=hex:01,\\\n",
       "system.reg:3: hex data continues past the end of the file"},
      {std::string(kHead) + "[A]\n\"a\"=hex:01,\\\n  02\n\"b\"=\"x\n",
       "system.reg:5: unterminated string"},
      {std::string(kHead) + "[A]\n\"a\"=\"\xC3\x28\"\n", "system.reg:3: invalid UTF-8"},
  };
  for (const Case& c : cases) {
    int number = 0;
    EXPECT_EQ(ErrorOf([&] { ParseMachine(c.file); }, &number), c.message) << c.file;
    // Whatever is wrong in the content, the number is the same one; the description alone tells
    // the cases apart.
    EXPECT_EQ(number, err::kPathFileAccess) << c.file;
  }
}

}  // namespace
}  // namespace kav
