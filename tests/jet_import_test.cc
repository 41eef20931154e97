// The Jet reader end to end on the shared real files: `kavconvert import` of each, every value
// compared with a second reader (mdb-export) where its text is exact, and with known values where
// it loses them; the damaged files end within their limits.
#include "jet/jet_import.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unicode/ucnv.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "fixtures/conversion_fixture.h"
#include "fixtures/run_kavconvert.h"
#include "fixtures/temp_prefix.h"

namespace kav::testing {
namespace {

const std::string kShared = std::string(KAV_SOURCE_DIR) + "/../shared/jet";

bool HaveShared() { return std::filesystem::exists(kShared + "/SHA256SUMS"); }
bool HaveMdbTools() { return std::system("command -v mdb-export >/dev/null 2>&1") == 0; }

std::string Q(const std::string& s) { return ShellQuote(s); }

using Rows = std::vector<std::vector<std::string>>;

// What a shell command prints on stdout.
std::string CommandOutput(const std::string& command) {
  std::string text;
  if (std::FILE* p = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) text.append(buffer, n);
    ::pclose(p);
  }
  return text;
}

struct Column {
  std::string name, type;
};

std::vector<std::string> Tables(sqlite3* db) {
  std::vector<std::string> names;
  sqlite3_stmt* s = nullptr;
  sqlite3_prepare_v2(db,
                     "SELECT name FROM sqlite_master WHERE type = 'table' AND name <> "
                     "'MSysTableDefs' ORDER BY rowid",
                     -1, &s, nullptr);
  while (sqlite3_step(s) == SQLITE_ROW) {
    names.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)));
  }
  sqlite3_finalize(s);
  return names;
}

std::string Hex(const void* data, int size) {
  std::string out;
  char two[3];
  for (int i = 0; i < size; ++i) {
    std::snprintf(two, sizeof two, "%02X", static_cast<const unsigned char*>(data)[i]);
    out += two;
  }
  return out;
}

std::string TrimDecimal(std::string s) {
  if (s.find('.') != std::string::npos) {
    while (!s.empty() && s.back() == '0') s.pop_back();
    if (!s.empty() && s.back() == '.') s.pop_back();
  }
  return s;
}

std::string Float(double d) {
  char text[64];
  std::snprintf(text, sizeof text, "%.5g", d);
  return text;
}

// What the second reader prints for a text it cannot show: "?" for the five bytes Windows-1252
// leaves unassigned (kept here as the C1 controls of the same number), "??" for a character
// outside the Basic Multilingual Plane.
std::string AsSecondReaderShowsText(const std::string& utf8, bool jet3) {
  std::string out;
  for (size_t i = 0; i < utf8.size(); ++i) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    if (jet3 && c == 0xc2 && i + 1 < utf8.size()) {
      const auto d = static_cast<unsigned char>(utf8[i + 1]);
      if (d == 0x81 || d == 0x8d || d == 0x8f || d == 0x90 || d == 0x9d) {
        out += '?';
        ++i;
        continue;
      }
    }
    if (c >= 0xf0) {
      out += "??";
      i += 3;
      continue;
    }
    out += static_cast<char>(c);
  }
  return out;
}

bool OutsideSecondReadersDates(const std::string& date) {
  return date < "1899-12-30" || date.substr(0, 4) > "4637";
}

// A table of the imported database, each cell in the form the second reader prints it.
Rows Ours(sqlite3* db, const std::string& table, std::vector<Column>& columns, bool jet3 = false) {
  columns.clear();
  sqlite3_stmt* s = nullptr;
  sqlite3_prepare_v2(db, ("PRAGMA table_info(\"" + table + "\")").c_str(), -1, &s, nullptr);
  while (sqlite3_step(s) == SQLITE_ROW) {
    columns.push_back({reinterpret_cast<const char*>(sqlite3_column_text(s, 1)),
                       reinterpret_cast<const char*>(sqlite3_column_text(s, 2))});
  }
  sqlite3_finalize(s);
  Rows rows;
  sqlite3_prepare_v2(db, ("SELECT * FROM \"" + table + "\" ORDER BY rowid").c_str(), -1, &s,
                     nullptr);
  while (sqlite3_step(s) == SQLITE_ROW) {
    std::vector<std::string> row;
    for (int i = 0; i < static_cast<int>(columns.size()); ++i) {
      const std::string& type = columns[static_cast<size_t>(i)].type;
      const int kind = sqlite3_column_type(s, i);
      std::string v;
      if (kind == SQLITE_NULL) {
      } else if (kind == SQLITE_BLOB) {
        v = Hex(sqlite3_column_blob(s, i), sqlite3_column_bytes(s, i));
      } else if (kind == SQLITE_FLOAT) {
        v = Float(sqlite3_column_double(s, i));
      } else if (type == "YESNO") {
        v = sqlite3_column_int(s, i) == -1 ? "1" : "0";
      } else {
        v = reinterpret_cast<const char*>(sqlite3_column_text(s, i));
        if (type == "DATETIME") {
          v = OutsideSecondReadersDates(v) ? "(out of its range)" : v.substr(0, 19);
        } else if (type.rfind("CURRENCY", 0) == 0 || type.rfind("DECIMAL", 0) == 0) {
          v = TrimDecimal(v);
        } else if (type.rfind("TEXT", 0) == 0 || type == "LONGTEXT") {
          v = AsSecondReaderShowsText(v, jet3);
        } else if (type == "GUID") {
          // (The second reader drops the fourth dash of a Jet 3 GUID.)
          v.erase(std::remove(v.begin(), v.end(), '-'), v.end());
        }
      }
      row.push_back(v);
    }
    rows.push_back(row);
  }
  sqlite3_finalize(s);
  return rows;
}

std::string Unhex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  }
  return out;
}

// The same table as mdb-export prints it (with a time bound: it is never run on a file that
// makes its catalog read loop).
Rows Theirs(const std::string& file, const std::string& table, const std::vector<Column>& columns,
            const std::string& env = "") {
  const std::string command = env + "timeout 20 mdb-export -H -Q -d '<#C#>' -R '<#R#>' -b hex " +
                              "-T '%Y-%m-%d %H:%M:%S' " + Q(file) + " " + Q(table);
  const std::string text = CommandOutput(command);
  Rows rows;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find("<#R#>", at);
    if (end == std::string::npos) end = text.size();
    std::vector<std::string> row;
    const std::string line = text.substr(at, end - at);
    for (size_t from = 0;;) {
      const size_t cut = line.find("<#C#>", from);
      row.push_back(line.substr(from, cut == std::string::npos ? std::string::npos : cut - from));
      if (cut == std::string::npos) break;
      from = cut + 5;
    }
    for (size_t i = 0; i < row.size() && i < columns.size(); ++i) {
      const std::string& type = columns[i].type;
      std::string& v = row[i];
      if (type == "DATETIME" && v.rfind("1900-01-00", 0) == 0) v = "(out of its range)";
      if (type.rfind("CURRENCY", 0) == 0 || type.rfind("DECIMAL", 0) == 0) v = TrimDecimal(v);
      if (type == "DOUBLE" || type == "REAL") v = v.empty() ? v : Float(std::stod(v));
      // A Jet 3 GUID comes as the hex of its text.
      if (type == "GUID" && !v.empty() && v[0] != '{') v = Unhex(v);
      if (type == "GUID") v.erase(std::remove(v.begin(), v.end(), '-'), v.end());
    }
    rows.push_back(row);
    at = end + 5;
  }
  return rows;
}

struct Imported {
  int exit_code = -1;
  std::string out, err, target;
};

Imported Import(const TempDir& tmp, const std::string& file, const std::string& extra = "") {
  Imported r;
  r.target = tmp.path() + "/" + std::filesystem::path(file).stem().string() + ".kav";
  const KavconvertOutcome o =
      RunKavconvert(tmp, "import " + Q(file) + " " + Q(r.target) + " " + extra);
  r.exit_code = o.exit_code;
  r.out = o.out;
  r.err = o.err;
  return r;
}

const char* const kReadable[] = {
    "andipaetzold-mdb-reader/V2003_with-password.mdb",
    "jahlborn-jackcess/delColTestV1997.mdb",
    "jahlborn-jackcess/delTestV1997.mdb",
    "jahlborn-jackcess/fixedNumericTestV2000.mdb",
    "jahlborn-jackcess/indexTestV1997.mdb",
    "jahlborn-jackcess/indexTestV2000.mdb",
    "jahlborn-jackcess/overflowTestV2000.mdb",
    "jahlborn-jackcess/test2V1997.mdb",
    "jahlborn-jackcess/test2V2000.mdb",
    "jahlborn-jackcess/testIndexCodesV1997.mdb",
    "jahlborn-jackcess/testUnicodeCompV2003.mdb",
    "jahlborn-jackcess/testV1997.mdb",
    "jahlborn-jackcess/testV2000.mdb",
    "jahlborn-jackcessencrypt/db-enc.mdb",
    "jahlborn-jackcessencrypt/db97-enc.mdb",
    "spannm-ucanaccess/charsetGBK.mdb",
    "spannm-ucanaccess/linked.mdb",
    "spannm-ucanaccess/linkee1.mdb",
    "spannm-ucanaccess/linkee2.mdb",
    "spannm-ucanaccess/pivot.mdb",
    "spannm-ucanaccess/weirdObjectNames.mdb",
    "src-mgra-Access-Web-App/Adressen.mdb",
};

std::string Sha(const std::string& file) { return SlurpHostFile(file); }

// Every table and value of every readable shared file, against the second reader. Rows are
// compared as sets: the two readers visit pages in different orders (a row moved to another page
// is kept here where its pointer stands; see KnownValues).
TEST(JetImport, EveryValueOfEverySharedFileMatchesTheSecondReader) {
  if (!HaveShared() || !HaveMdbTools()) GTEST_SKIP() << "needs ../shared/jet and mdbtools";
  for (const char* name : kReadable) {
    TempDir tmp;
    const std::string file = kShared + "/" + name;
    const std::string before = Sha(file);
    const Imported r = Import(tmp, file);
    ASSERT_EQ(r.exit_code, 0) << name << ": " << r.err;
    EXPECT_EQ(Sha(file), before) << name << " was changed";
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(file).replace_extension(".ldb")))
        << name;
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(r.target.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    // The second reader's list of user tables (it cannot list linked ones).
    const std::string listed = CommandOutput("timeout 20 mdb-tables -1 " + Q(file));
    size_t count = 0;
    for (const std::string& table : Tables(db)) {
      ++count;
      EXPECT_NE(listed.find(table + "\n"), std::string::npos) << name << ": " << table;
      std::vector<Column> columns;
      Rows ours = Ours(db, table, columns, !jet::JetFile::Open(file)->jet4());
      Rows theirs = Theirs(file, table, columns);
      std::sort(ours.begin(), ours.end());
      std::sort(theirs.begin(), theirs.end());
      EXPECT_EQ(ours, theirs) << name << ": table " << table;
    }
    size_t theirs_count = 0;
    for (size_t at = 0; (at = listed.find('\n', at)) != std::string::npos; ++at) ++theirs_count;
    EXPECT_EQ(count, theirs_count) << name << ": " << listed;
    sqlite3_close(db);
  }
}

std::vector<std::vector<std::string>> Query(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* s = nullptr;
  std::vector<std::vector<std::string>> rows;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) == SQLITE_OK) {
    while (sqlite3_step(s) == SQLITE_ROW) {
      std::vector<std::string> row;
      for (int i = 0; i < sqlite3_column_count(s); ++i) {
        const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(s, i));
        row.emplace_back(t != nullptr ? t : "(null)");
      }
      rows.push_back(row);
    }
  }
  sqlite3_finalize(s);
  sqlite3_close(db);
  return rows;
}

// What the second reader loses, shown right by values known from the files' makers.
TEST(JetImport, KnownValues) {
  if (!HaveShared()) GTEST_SKIP() << "needs ../shared/jet";
  TempDir tmp;
  // A row moved to another page stays where it was written: rows 1..7 in order.
  const Imported overflow = Import(tmp, kShared + "/jahlborn-jackcess/overflowTestV2000.mdb");
  ASSERT_EQ(overflow.exit_code, 0) << overflow.err;
  const auto moved =
      Query(overflow.target, "SELECT coalesce(data1, data3) FROM Table1 ORDER BY rowid");
  ASSERT_EQ(moved.size(), 7u);
  for (size_t i = 0; i < moved.size(); ++i) {
    EXPECT_EQ(moved[i][0].substr(0, 3 + std::to_string(i + 1).size()),
              "row" + std::to_string(i + 1))
        << i;
  }
  // Windows-1252's unassigned bytes read back as the C1 controls of the same number.
  const Imported codes = Import(tmp, kShared + "/jahlborn-jackcess/testIndexCodesV1997.mdb");
  ASSERT_EQ(codes.exit_code, 0) << codes.err;
  for (const char* text : {"AA\u0081AA", "AA\u008dAA", "AA\u009dAA"}) {
    EXPECT_EQ(Query(codes.target,
                    "SELECT count(*) FROM Table1 WHERE data = '" + std::string(text) + "'")[0][0],
              "1")
        << text;
  }
  // Types, keys and AutoNumber as declared.
  const Imported test = Import(tmp, kShared + "/jahlborn-jackcess/testV2000.mdb");
  ASSERT_EQ(test.exit_code, 0) << test.err;
  EXPECT_EQ(Query(test.target, "SELECT sql FROM sqlite_master WHERE name = 'Table1'")[0][0],
            "CREATE TABLE \"Table1\" (\"A\" TEXT(50), \"B\" TEXT(100), \"C\" BYTE, \"D\" SMALLINT, "
            "\"E\" LONG, \"F\" DOUBLE, \"G\" DATETIME, \"H\" CURRENCY TEXT, \"I\" YESNO, PRIMARY "
            "KEY (\"A\"))");
  EXPECT_EQ(Query(test.target, "SELECT sql FROM sqlite_master WHERE name = 'Table3'")[0][0],
            "CREATE TABLE \"Table3\" (\"a\" COUNTER, \"b\" TEXT(50), PRIMARY KEY (\"a\"))");
  EXPECT_EQ(Query(test.target, "SELECT typeof(H), typeof(I), I FROM Table1 LIMIT 1")[0],
            (std::vector<std::string>{"text", "integer", "-1"}));
  // Characters outside the Basic Multilingual Plane and every compressed form.
  const Imported unicode = Import(tmp, kShared + "/jahlborn-jackcess/testUnicodeCompV2003.mdb");
  ASSERT_EQ(unicode.exit_code, 0) << unicode.err;
  EXPECT_EQ(Query(unicode.target,
                  "SELECT count(*) FROM \"Table\" WHERE Unicode IN ('Мир', "
                  "'ääkkösiä', '漢字仮名交じり文')")[0][0],
            "3");
  // Linked tables are recorded, not followed.
  const Imported linked = Import(tmp, kShared + "/spannm-ucanaccess/linked.mdb", "--json");
  ASSERT_EQ(linked.exit_code, 0) << linked.err;
  EXPECT_EQ(Query(linked.target, "SELECT * FROM MSysTableDefs ORDER BY Name"),
            (std::vector<std::vector<std::string>>{
                {"Table1", "1073741824", ";DATABASE=C:\\db\\linkee1.mdb", "Table1"},
                {"table2", "1073741824", ";DATABASE=C:\\db\\linkee2.mdb", "table2"}}));
  EXPECT_NE(linked.out.find("\"linked\":[{\"name\":\"table2\""), std::string::npos) << linked.out;
  // Jet 3 text in its header's code page (Windows-1252), byte for byte: this file holds GBK under
  // that header, and its bytes read as GBK give what its maker wrote.
  const Imported gbk = Import(tmp, kShared + "/spannm-ucanaccess/charsetGBK.mdb");
  ASSERT_EQ(gbk.exit_code, 0) << gbk.err;
  const std::string as1252 = Query(gbk.target, "SELECT field1 FROM table1")[0][0];
  UErrorCode status = U_ZERO_ERROR;
  char bytes[64];
  const int32_t n = ucnv_convert("windows-1252", "UTF-8", bytes, sizeof bytes, as1252.data(),
                                 static_cast<int32_t>(as1252.size()), &status);
  ASSERT_TRUE(U_SUCCESS(status));
  char utf8[64];
  const int32_t m = ucnv_convert("UTF-8", "GBK", utf8, sizeof utf8, bytes, n, &status);
  ASSERT_TRUE(U_SUCCESS(status));
  EXPECT_EQ(std::string(utf8, static_cast<size_t>(m)), "GBK编码");
  // The password is not needed; the account says one is set.
  const Imported password =
      Import(tmp, kShared + "/andipaetzold-mdb-reader/V2003_with-password.mdb", "--json");
  EXPECT_EQ(password.exit_code, 0) << password.err;
  EXPECT_NE(password.out.find("\"password\":true"), std::string::npos) << password.out;
  EXPECT_NE(password.out.find("{\"name\":\"Table1\",\"columns\":2,\"rows\":3,\"recorded_rows\":3"),
            std::string::npos)
      << password.out;
}

// A damaged file ends within the reader's limits: the file damaged as found with one message and
// nothing written; the two that make the second reader loop are read to the same tables as
// their undamaged originals (the changed bytes lie where this reader does not need to look).
TEST(JetImport, DamagedFilesEndWithinTheirLimits) {
  if (!HaveShared()) GTEST_SKIP() << "needs ../shared/jet";
  TempDir tmp;
  const Imported found = Import(tmp, kShared + "/twiederk-ArmyBuilder/Warhamer.mdb");
  EXPECT_EQ(found.exit_code, 1);
  EXPECT_EQ(found.err, "kavconvert: " + kShared +
                           "/twiederk-ArmyBuilder/Warhamer.mdb is no Jet 3 or Jet 4 database (its "
                           "first page is no Jet header); nothing was written\n");
  EXPECT_FALSE(std::filesystem::exists(found.target));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(tmp.path()), {}), 2)
      << "only the output captures";
  const std::pair<const char*, const char*> damaged[] = {
      {"damaged/test2V2000-loops.mdb", "jahlborn-jackcess/test2V2000.mdb"},
      {"damaged/Adressen-loops.mdb", "src-mgra-Access-Web-App/Adressen.mdb"}};
  for (const auto& [broken, original] : damaged) {
    TempDir a;
    TempDir b;
    const Imported x = Import(a, kShared + "/" + broken);
    const Imported y = Import(b, kShared + "/" + original);
    ASSERT_EQ(x.exit_code, 0) << broken << ": " << x.err;
    ASSERT_EQ(y.exit_code, 0) << original << ": " << y.err;
    sqlite3* dx = nullptr;
    sqlite3* dy = nullptr;
    sqlite3_open_v2(x.target.c_str(), &dx, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_open_v2(y.target.c_str(), &dy, SQLITE_OPEN_READONLY, nullptr);
    ASSERT_EQ(Tables(dx), Tables(dy)) << broken;
    for (const std::string& table : Tables(dx)) {
      std::vector<Column> cx;
      std::vector<Column> cy;
      EXPECT_EQ(Ours(dx, table, cx), Ours(dy, table, cy)) << broken << ": " << table;
    }
    sqlite3_close(dx);
    sqlite3_close(dy);
  }
}

// Truncated and overwritten copies of a real file: every one ends with exit 0 or with exit 1 and
// one line, and never leaves a file behind on failure.
TEST(JetImport, CutAndScribbledCopiesEndWithOneMessage) {
  if (!HaveShared()) GTEST_SKIP() << "needs ../shared/jet";
  const std::string original = SlurpHostFile(kShared + "/jahlborn-jackcess/testV1997.mdb");
  ASSERT_FALSE(original.empty());
  const struct {
    size_t cut;       // keep this many bytes (0: all)
    size_t scribble;  // overwrite 2 KB from here with 0xff (0: none)
  } cases[] = {{2048 * 3 + 100, 0}, {2048 * 2, 0}, {0, 2048 * 2}, {0, 2048 * 6}, {0, 2048 * 10}};
  for (const auto& c : cases) {
    TempDir tmp;
    std::string bytes = c.cut ? original.substr(0, c.cut) : original;
    if (c.scribble)
      std::fill(bytes.begin() + c.scribble, bytes.begin() + c.scribble + 2048, '\xff');
    const std::string file = tmp.path() + "/broken.mdb";
    std::FILE* f = std::fopen(file.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    TempDir out;
    const Imported r = Import(out, file);
    if (r.exit_code == 0) continue;
    EXPECT_EQ(r.exit_code, 1) << c.cut << "/" << c.scribble << ": " << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_NE(r.err.find("nothing was written"), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(r.target));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(out.path()), {}), 2) << r.err;
  }
}

TEST(JetImport, NeverWritesOverAnExistingFile) {
  if (!HaveShared()) GTEST_SKIP() << "needs ../shared/jet";
  TempDir tmp;
  const std::string target = tmp.path() + "/test2V2000.kav";
  std::FILE* f = std::fopen(target.c_str(), "wb");
  std::fputs("mine", f);
  std::fclose(f);
  const Imported r = Import(tmp, kShared + "/jahlborn-jackcess/test2V2000.mdb");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "kavconvert: " + target +
                       " exists already; the import writes only a new file; nothing was written\n");
  EXPECT_EQ(SlurpHostFile(target), "mine");
}

// A Jet single project converts: its file is only read (no byte of it changes, no lock file
// appears); the conversion works on its SQLite form, which holds every table and value of the
// Jet file (both roles then prune the plain tables they do not keep, as for any single project).
TEST(JetImport, AJetSingleProjectConverts) {
  if (!HaveShared()) GTEST_SKIP() << "needs ../shared/jet";
  ConversionMachine m;
  m.InstallStudio();
  m.AddSingleProject(SingleProjectOptions{});
  const std::string jet = kShared + "/jahlborn-jackcess/testV2000.mdb";
  const std::string single = m.Host("C:\\Projects\\Single1\\Single1.kav");
  std::filesystem::copy_file(jet, single, std::filesystem::copy_options::overwrite_existing);
  const auto before = m.files.Snapshot("C:\\Projects");

  EXPECT_EQ(m.Convert("Single1", {"S1", "C:\\Out\\Server", "C1", "C:\\Out\\Client"}), "C1:S1");

  EXPECT_EQ(m.files.Snapshot("C:\\Projects"), before);
  EXPECT_FALSE(std::filesystem::exists(m.Host("C:\\Projects\\Single1\\Single1.ldb")));
  // The project's own tables are missing (reported), the Jet tables pruned by the server.
  ASSERT_FALSE(m.ui.boxes.empty());
  EXPECT_EQ(m.ui.boxes[0].text, "3078     Table not found: TcfgBinary");
  const std::string account = m.files.Read("C:\\Out\\Server\\ConversionAccount.json");
  EXPECT_NE(account.find("\"tables_removed\": [\n      \"Table1\",\n      \"Table2\",\n      "
                         "\"Table3\",\n      \"Table4\"\n    ]"),
            std::string::npos)
      << account;

  // What the conversion starts from: the SQLite form of every table and value.
  TempDir tmp;
  const std::string source = tmp.path() + "/source.kav";
  {
    std::FILE* f = std::fopen(source.c_str(), "wb");  // the existing, empty file it writes into
    std::fclose(f);
    m.engine.SnapshotDatabase("C:\\Projects\\Single1\\Single1.kav")->WriteInto(source);
  }
  const Imported imported = Import(tmp, jet);
  ASSERT_EQ(imported.exit_code, 0) << imported.err;
  sqlite3* expected = nullptr;
  sqlite3* copy = nullptr;
  sqlite3_open_v2(imported.target.c_str(), &expected, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_open_v2(source.c_str(), &copy, SQLITE_OPEN_READONLY, nullptr);
  const std::vector<std::string> tables = Tables(expected);
  EXPECT_EQ(tables, (std::vector<std::string>{"Table1", "Table2", "Table3", "Table4"}));
  EXPECT_EQ(Tables(copy), tables);
  for (const std::string& table : tables) {
    std::vector<Column> a;
    std::vector<Column> b;
    EXPECT_EQ(Ours(copy, table, a), Ours(expected, table, b)) << table;
    EXPECT_EQ(a.size(), b.size()) << table;
  }
  sqlite3_close(expected);
  sqlite3_close(copy);
}

}  // namespace
}  // namespace kav::testing
