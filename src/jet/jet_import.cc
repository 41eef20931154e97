/*
 * Copies a Jet database into a new SQLite one, in three layers. ImportJetToNewFile picks a scratch
 * name and publishes the result; ImportJetBounded runs the work in a child process and reads back
 * a report of lettered lines; ImportJet, inside that child, walks the catalog and copies each
 * local table row by row through Bind. A JetError ends at the child's edge as one E line, so the
 * caller outside sees only a BoundedImport. The SQLite file is complete only after COMMIT; before
 * that it is fit only for removal.
 */
#include "jet/jet_import.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "jet/bounded_child.h"
#include "jet/jet_catalog.h"
#include "jet/jet_table.h"
#include "jet/jet_values.h"

namespace kav::jet {
namespace {

constexpr int64_t kAttachedTable = 1073741824;
constexpr int64_t kHiddenObject = 1;

// Doubles each quote inside the name, so a"b becomes "a""b" and a table or column name cannot end
// its own identifier in the SQL built from it.
std::string Quoted(const std::string& name) {
  std::string out = "\"";
  for (char c : name) {
    out += c;
    if (c == '"') out += '"';
  }
  return out + "\"";
}

void AppendJson(std::string& out, const std::string& text) {
  out += '"';
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04x", c);
      out += esc;
    } else {
      out += static_cast<char>(c);
    }
  }
  out += '"';
}

// Ignores case because SQLite does so in table names: a user table "msystabledefs" would otherwise
// collide with the MSysTableDefs that ImportJet creates.
bool StartsWithMSys(const std::string& name) {
  return name.size() >= 4 && strncasecmp(name.c_str(), "MSys", 4) == 0;
}

// Owns the connection and turns an SQLite failure into a JetError carrying SQLite's own message,
// so ImportJet has one kind of error to let through.
class Db {
 public:
  explicit Db(const std::string& path) : path_(path) {
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
        SQLITE_OK) {
      Fail("cannot create");
    }
  }
  ~Db() { sqlite3_close_v2(db_); }
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;
  sqlite3* get() { return db_; }
  void Exec(const std::string& sql) {
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) Fail(sql);
  }
  [[noreturn]] void Fail(const std::string& what) {
    throw JetError("the new database " + path_ + ": " + what + ": " + sqlite3_errmsg(db_));
  }

 private:
  std::string path_;
  sqlite3* db_ = nullptr;
};

// Finalizes on every way out of the scope, exceptions included. ImportJet declares its statements
// after the Db, so they are gone before the connection closes.
struct Statement {
  sqlite3_stmt* s = nullptr;
  ~Statement() { sqlite3_finalize(s); }
};

int64_t SignedLe(const std::string& b) {
  uint64_t v = 0;
  // Walks from the last byte to the first, since the last is the most significant. The bytes FE FF
  // give 0xFFFE; bit 15 is set, so the bits above it are filled and the result is -2. Eight-byte
  // values skip the filling, because a shift by 64 is undefined.
  for (size_t i = b.size(); i-- > 0;) v = (v << 8) | static_cast<unsigned char>(b[i]);
  const unsigned bits = static_cast<unsigned>(b.size() * 8);
  if (bits < 64 && (v >> (bits - 1)) & 1) v |= ~uint64_t{0} << bits;
  return static_cast<int64_t>(v);
}

// Binds one cell of column `c` as the project database keeps it.
void Bind(sqlite3_stmt* s, int at, const Column& c, const Cell& cell, const JetFile& file,
          const std::string& table, ImportAccount& account) {
  if (cell.null) {
    sqlite3_bind_null(s, at);
    return;
  }
  const std::string& b = cell.bytes;
  const auto text = [&](const std::string& t) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes at once; most callers pass a temporary that is
    // gone before the row is stepped. The explicit length keeps text with a zero byte inside
    // whole.
    sqlite3_bind_text(s, at, t.data(), static_cast<int>(t.size()), SQLITE_TRANSIENT);
  };
  const auto real = [&](double d) {
    // SQLite keeps no NaN (it would read back as Null): its text stands for it.
    if (std::isnan(d)) {
      text("NaN");
      account.messages.push_back("table " + table + ", column " + c.name +
                                 ": a NaN kept as the text NaN");
    } else {
      sqlite3_bind_double(s, at, d);
    }
  };
  switch (c.type) {
    case kBoolean:
      sqlite3_bind_int(s, at, b[0] != 0 ? -1 : 0);
      return;
    case kByte:
      sqlite3_bind_int(s, at, static_cast<unsigned char>(b[0]));
      return;
    case kInteger:
    case kLong:
      sqlite3_bind_int64(s, at, SignedLe(b));
      return;
    case kCurrency:
      text(CurrencyText(SignedLe(b)));
      return;
    case kSingle:
      real(SingleValue(b));
      return;
    case kDouble:
      real(DoubleValue(b));
      return;
    case kDateTime: {
      const double days = DoubleValue(b);
      if (auto t = DateText(days)) {
        text(*t);
      } else {
        // The day count goes through real() and not straight to SQLite, so a NaN here is still
        // kept as text.
        real(days);
        account.messages.push_back("table " + table + ", column " + c.name +
                                   ": a date no calendar holds kept as its number of days");
      }
      return;
    }
    case kGuid:
      text(GuidText(b));
      return;
    case kNumeric:
      text(NumericText(b, c.scale));
      return;
    case kText:
    case kMemo: {
      // Jet 4 text needs no code page and always yields a value; only Jet 3 text can come back
      // empty-handed, when the header's code page is not known. An empty string is still a value
      // and is bound as text.
      std::optional<std::string> t =
          file.jet4() ? std::optional<std::string>(Jet4Text(b)) : CodePageText(b, file.code_page());
      if (t) {
        text(*t);
        return;
      }
      account.messages.push_back("table " + table + ", column " + c.name + ": code page " +
                                 std::to_string(file.code_page()) +
                                 " is unknown; its bytes are kept");
      // Leaves the switch instead of returning, so the undecoded bytes reach the blob binding
      // below.
      break;
    }
    default:
      break;
  }
  // Shared end for OLE, Binary, unknown types and undecodable text. data() of an empty string is
  // not a null pointer, so an empty value is stored as a zero-length blob and stays distinct from
  // Null.
  sqlite3_bind_blob(s, at, b.data(), static_cast<int>(b.size()), SQLITE_TRANSIENT);
}

}  // namespace

std::string DeclaredType(uint8_t type, uint16_t length, bool autonumber, bool jet4,
                         uint8_t precision, uint8_t scale) {
  switch (type) {
    case kBoolean:
      return "YESNO";
    case kByte:
      return "BYTE";
    case kInteger:
      return "SMALLINT";
    case kLong:
      // Neither name is exactly INTEGER, so a primary key on such a column does not become an
      // alias of SQLite's rowid.
      return autonumber ? "COUNTER" : "LONG";
    // Exact decimal text needs a declared type that SQLite keeps text in (it would turn
    // "12.3400" into a real in a column of the plain name); the engine reads both as numbers.
    case kCurrency:
      return "CURRENCY TEXT";
    case kNumeric:
      return "DECIMAL TEXT(" + std::to_string(precision) + "," + std::to_string(scale) + ")";
    case kSingle:
      return "REAL";
    case kDouble:
      return "DOUBLE";
    case kDateTime:
      return "DATETIME";
    case kBinary:
      return "BINARY(" + std::to_string(length) + ")";
    case kText:
      // Jet 4 records the length in bytes of UTF-16, two to a unit: a length of 100 is declared as
      // TEXT(50) in Jet 4 but TEXT(100) in Jet 3.
      return "TEXT(" + std::to_string(jet4 ? length / 2 : length) + ")";
    case kOle:
      return "LONGBINARY";
    // Not MEMO: SQLite would keep a memo "123" as a number in a column of that name.
    case kMemo:
      return "LONGTEXT";
    case kGuid:
      return "GUID";
    default:
      // Only types without a case of their own end here. ImportJet compares against this exact
      // name to find the columns it must report, so no known type may be declared as plain BLOB.
      return "BLOB";
  }
}

// Assembled by hand, with every free text passed through AppendJson. The result must hold no raw
// newline, because ImportJetBounded sends it as a single line of its report.
std::string ImportAccount::Json(const std::string& source) const {
  std::string out = "{\"format\":1,\"source\":";
  AppendJson(out, source);
  out += ",\"jet\":";
  AppendJson(out, format);
  out += ",\"code_page\":" + std::to_string(code_page);
  out += std::string(",\"password\":") + (password ? "true" : "false");
  out += std::string(",\"encoded_pages\":") + (encoded_pages ? "true" : "false");
  out += ",\"tables\":[";
  for (size_t i = 0; i < tables.size(); ++i) {
    const Table& t = tables[i];
    out += i ? ",{\"name\":" : "{\"name\":";
    AppendJson(out, t.name);
    out += ",\"columns\":" + std::to_string(t.columns) + ",\"rows\":" + std::to_string(t.rows) +
           ",\"recorded_rows\":" + std::to_string(t.recorded_rows) +
           ",\"hidden\":" + (t.hidden ? "true" : "false") + "}";
  }
  out += "],\"linked\":[";
  for (size_t i = 0; i < linked.size(); ++i) {
    out += i ? ",{\"name\":" : "{\"name\":";
    AppendJson(out, linked[i].name);
    out += ",\"connect\":";
    AppendJson(out, linked[i].connect);
    out += ",\"source_table\":";
    AppendJson(out, linked[i].source_table);
    out += "}";
  }
  out += "],\"left_out\":[";
  for (size_t i = 0; i < left_out.size(); ++i) {
    out += i ? ",{\"name\":" : "{\"name\":";
    AppendJson(out, left_out[i].name);
    out += ",\"reason\":";
    AppendJson(out, left_out[i].reason);
    out += "}";
  }
  out += "],\"messages\":[";
  for (size_t i = 0; i < messages.size(); ++i) {
    if (i) out += ",";
    AppendJson(out, messages[i]);
  }
  return out + "]}";
}

ImportAccount ImportJet(JetFile& file, const std::string& sqlite_host) {
  ImportAccount account;
  account.format = file.jet4() ? "Jet 4" : "Jet 3";
  account.code_page = file.code_page();
  account.password = file.has_password();
  account.encoded_pages = file.page_key() != 0;
  // Read before the SQLite file is opened, so a damaged catalog raises its error with nothing
  // written.
  const std::vector<CatalogEntry> catalog = ReadCatalog(file);

  Db db(sqlite_host);
  // A new file that nobody else sees until it is complete needs no journal.
  db.Exec("PRAGMA journal_mode = OFF");
  // Nothing is flushed to disk while rows go in; ImportJetToNewFile syncs the finished file once,
  // before it gets its real name.
  db.Exec("PRAGMA synchronous = OFF");
  // One transaction spans all tables; without it SQLite would commit after every single insert.
  db.Exec("BEGIN");
  db.Exec(
      "CREATE TABLE MSysTableDefs (Name TEXT PRIMARY KEY, Attributes INTEGER, Connect TEXT, "
      "SourceTableName TEXT)");
  Statement record;
  if (sqlite3_prepare_v2(db.get(), "INSERT INTO MSysTableDefs VALUES (?, ?, ?, ?)", -1, &record.s,
                         nullptr) != SQLITE_OK) {
    db.Fail("MSysTableDefs");
  }
  // `connect` and `source` come as a pair: when `connect` is null both columns become Null and
  // `source` is not looked at, otherwise both must point to a string. Name is the primary key, so
  // recording the same name twice fails the import.
  const auto note = [&](const std::string& name, int64_t attributes, const std::string* connect,
                        const std::string* source) {
    sqlite3_reset(record.s);
    sqlite3_bind_text(record.s, 1, name.data(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int64(record.s, 2, attributes);
    if (connect) {
      sqlite3_bind_text(record.s, 3, connect->data(), static_cast<int>(connect->size()),
                        SQLITE_TRANSIENT);
      sqlite3_bind_text(record.s, 4, source->data(), static_cast<int>(source->size()),
                        SQLITE_TRANSIENT);
    } else {
      sqlite3_bind_null(record.s, 3);
      sqlite3_bind_null(record.s, 4);
    }
    if (sqlite3_step(record.s) != SQLITE_DONE) db.Fail("MSysTableDefs: " + name);
  };

  for (const CatalogEntry& entry : catalog) {
    if ((entry.flags & kSystemFlags) != 0 || StartsWithMSys(entry.name)) {
      account.left_out.push_back({entry.name, "a system table of Jet"});
      continue;
    }
    // Whatever is not a local table is recorded as linked, without opening the database it points
    // to.
    if (entry.type != kLocalTable) {
      std::string connect = entry.connect;
      // The path is added only when the connect string does not carry one: an empty string with
      // database orders.mdb becomes ";DATABASE=orders.mdb".
      if (!entry.database.empty() && connect.find("DATABASE=") == std::string::npos) {
        connect += ";DATABASE=" + entry.database;
      }
      const std::string source = entry.foreign_name.empty() ? entry.name : entry.foreign_name;
      note(entry.name, kAttachedTable, &connect, &source);
      account.linked.push_back({entry.name, connect, source});
      continue;
    }
    // The low 24 bits of the catalog id are the page number of the table's definition.
    const TableDef def = ReadTableDef(file, entry.id & 0xffffff, entry.name);
    std::string create = "CREATE TABLE " + Quoted(entry.name) + " (";
    std::string keys;
    std::string insert = "INSERT INTO " + Quoted(entry.name) + " VALUES (";
    for (size_t i = 0; i < def.columns.size(); ++i) {
      const Column& c = def.columns[i];
      if (i) {
        create += ", ";
        insert += ", ";
      }
      create += Quoted(c.name) + " " +
                DeclaredType(c.type, c.length, c.autonumber, file.jet4(), c.precision, c.scale);
      insert += "?";
      if (c.primary_key) keys += (keys.empty() ? "" : ", ") + Quoted(c.name);
    }
    // Must come before the CREATE TABLE runs, since SQLite accepts no table without columns.
    if (def.columns.empty()) {
      account.left_out.push_back({entry.name, "a table without columns"});
      continue;
    }
    if (!keys.empty()) create += ", PRIMARY KEY (" + keys + ")";
    db.Exec(create + ")");
    Statement add;
    // Can only be prepared once the table exists, because SQLite checks the insert against the
    // schema when it compiles it.
    if (sqlite3_prepare_v2(db.get(), (insert + ")").c_str(), -1, &add.s, nullptr) != SQLITE_OK) {
      db.Fail("table " + entry.name);
    }
    const bool hidden = (entry.flags & kHiddenFlag) != 0;
    if (hidden) note(entry.name, kHiddenObject, nullptr, nullptr);
    RowReader rows(file, def);
    std::vector<Cell> cells;
    while (rows.Next(cells)) {
      // SQLite refuses new bindings on a stepped statement until it is reset. Old bindings survive
      // the reset, so the loop below binds every parameter again, Nulls included. Parameters count
      // from 1, cells from 0.
      sqlite3_reset(add.s);
      for (size_t i = 0; i < def.columns.size(); ++i) {
        Bind(add.s, static_cast<int>(i + 1), def.columns[i], cells[i], file, entry.name, account);
      }
      if (sqlite3_step(add.s) != SQLITE_DONE) {
        db.Fail("table " + entry.name + ", row " + std::to_string(rows.rows_read()));
      }
    }
    // A wrong count does not stop the import: the rows found are kept, and both numbers go into
    // the account.
    if (rows.rows_read() != def.recorded_rows) {
      account.messages.push_back("table " + entry.name + ": " + std::to_string(rows.rows_read()) +
                                 " rows read, " + std::to_string(def.recorded_rows) + " recorded");
    }
    for (const Column& c : def.columns) {
      // Only the type matters here; the other arguments are fillers that cannot change whether the
      // answer is BLOB.
      if (DeclaredType(c.type, 0, false, true, 0, 0) == "BLOB") {
        account.messages.push_back("table " + entry.name + ", column " + c.name + ": Jet type " +
                                   std::to_string(c.type) + " is kept as bytes");
      }
    }
    account.tables.push_back(
        {entry.name, rows.rows_read(), def.recorded_rows, def.columns.size(), hidden});
  }
  // An exception skips this line and the return below, so a caller that holds an account also has
  // a committed database.
  db.Exec("COMMIT");
  return account;
}

}  // namespace kav::jet

namespace kav::jet {
namespace {

// write() may take only part of the text, so the loop goes on from `done`, and a call interrupted
// by a signal is repeated. Any other failure ends it quietly.
void WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

// The parent splits the report at newlines and reads the first letter of each line as its kind; a
// line break inside a message would start a false record.
std::string OneLine(std::string text) {
  for (char& c : text) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return text;
}

}  // namespace

// The child reports in lines: M for a message, J for the account, E for an error. JetError and
// bad_alloc are caught in the child and become an E line with exit code 1.
BoundedImport ImportJetBounded(const std::string& jet_host, const std::string& sqlite_host,
                               const std::string& shown) {
  struct stat st {};
  // When stat fails the size counts as 0 and the child still runs, so the failure to open is
  // reported the same way as any other.
  const uint64_t size = ::stat(jet_host.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
  const ChildOutcome child = RunBounded(
      [&](int report) {
        try {
          std::unique_ptr<JetFile> file = JetFile::Open(jet_host);
          const ImportAccount account = ImportJet(*file, sqlite_host);
          std::string lines;
          for (const std::string& m : account.messages) lines += "M" + OneLine(m) + "\n";
          lines += "J" + account.Json(shown) + "\n";
          WriteAll(report, lines);
          return 0;
        } catch (const JetError& e) {
          WriteAll(report, "E" + OneLine(e.what()) + "\n");
        } catch (const std::bad_alloc&) {
          // The first E is the line's kind, not part of the text; the parent strips it.
          WriteAll(report, "Eit needs more memory than its limit\n");
        }
        return 1;
      },
      LimitsForJetFile(size));
  BoundedImport result;
  size_t at = 0;
  while (at < child.report.size()) {
    size_t end = child.report.find('\n', at);
    // A child stopped in the middle of a line leaves no final newline; what did arrive is still
    // taken.
    if (end == std::string::npos) end = child.report.size();
    const std::string line = child.report.substr(at, end - at);
    at = end + 1;
    if (line.empty()) continue;
    if (line[0] == 'M') result.messages.push_back(line.substr(1));
    if (line[0] == 'J') result.json = line.substr(1);
    if (line[0] == 'E') result.error = line.substr(1);
  }
  // Exit code 0 is not enough: without a J line there is no account to hand on.
  result.ok = child.exited && child.exit_code == 0 && !result.json.empty();
  if (!result.ok) {
    // A limit that was hit outranks any E line, and the generic text is used only when the child
    // left no reason at all.
    if (!child.overrun.empty()) {
      result.error = "the reader was stopped at " + child.overrun;
    } else if (result.error.empty()) {
      result.error =
          "the reader ended without an account (exit " + std::to_string(child.exit_code) + ")";
    }
    ::unlink(sqlite_host.c_str());
  }
  return result;
}

}  // namespace kav::jet

namespace kav::jet {

bool IsJetFile(const std::string& host_path) {
  // O_NONBLOCK keeps the open from waiting on a FIFO that has no writer; the fstat below then lets
  // only regular files be read.
  const int fd = ::open(host_path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st {};
  char first[0x20];
  ssize_t n = 0;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) n = ::pread(fd, first, sizeof first, 0);
  ::close(fd);
  return n > 0 && IsJetHeader(std::string_view(first, static_cast<size_t>(n)));
}

BoundedImport ImportJetToNewFile(const std::string& jet_host, const std::string& new_host) {
  BoundedImport result;
  struct stat st {};
  // lstat does not follow links, so even a symbolic link to nowhere counts as an existing file.
  if (::lstat(new_host.c_str(), &st) == 0) {
    result.error = new_host + " exists already; the import writes only a new file";
    return result;
  }
  // Checked apart from IsJetFile, which answers only false and could not say that the file is
  // missing or barred.
  if (::stat(jet_host.c_str(), &st) != 0) {
    result.error = jet_host + ": " + std::strerror(errno);
    return result;
  }
  if (!IsJetFile(jet_host)) {
    result.error = jet_host + " is no Jet 3 or Jet 4 database (its first page is no Jet header)";
    return result;
  }
  // For "out/a.db" the folder is "out" and the scratch name "out/.a.db.import-" plus six
  // characters that mkstemp fills in. It must lie in the same folder because a hard link cannot
  // cross file systems.
  const size_t slash = new_host.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : new_host.substr(0, slash);
  const std::string base = slash == std::string::npos ? new_host : new_host.substr(slash + 1);
  std::string scratch = folder + "/." + base + ".import-XXXXXX";
  // Creates the file empty, which SQLite opens as a new database. mkstemp gives access to the
  // owner alone, and the linked file keeps that mode.
  const int fd = ::mkstemp(scratch.data());
  if (fd < 0) {
    result.error = "cannot write in " + folder + ": " + std::strerror(errno);
    return result;
  }
  ::close(fd);
  result = ImportJetBounded(jet_host, scratch, jet_host);
  if (!result.ok) {
    ::unlink(scratch.c_str());
    result.error = jet_host + ": " + result.error;
    return result;
  }
  const int written = ::open(scratch.c_str(), O_RDONLY | O_CLOEXEC);
  const bool synced = written >= 0 && ::fsync(written) == 0;
  if (written >= 0) ::close(written);
  // link() fails when the name is taken, where rename() would replace the other file. The sync
  // comes first, so the final name never points to data that has not been flushed.
  if (!synced || ::link(scratch.c_str(), new_host.c_str()) != 0) {
    const int e = errno;
    ::unlink(scratch.c_str());
    result.ok = false;
    result.error = (e == EEXIST ? new_host + " appeared meanwhile; it is left as it is"
                                : "cannot write " + new_host + ": " + std::strerror(e));
    return result;
  }
  ::unlink(scratch.c_str());
  return result;
}

}  // namespace kav::jet
