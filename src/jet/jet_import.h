// A Jet file as a project database in the SQLite form: every user table with its columns (their
// Jet types declared, AutoNumber as COUNTER, the primary key as the table's key) and every row,
// by the project database's conventions: Yes/No 0/-1, Date/Time as text, Currency and Numeric
// as exact decimal text, Single and Double as SQLite reals (bit-equal), Memo and text as UTF-8,
// OLE and Binary as blobs, GUID in its registry form; hidden and linked tables recorded in
// MSysTableDefs (a linked table is recorded, not followed); Jet's own MSys* tables left out.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "jet/jet_file.h"

namespace kav::jet {

struct ImportAccount {
  struct Table {
    std::string name;
    uint64_t rows = 0;
    uint32_t recorded_rows = 0;
    size_t columns = 0;
    bool hidden = false;
  };
  struct Linked {
    std::string name, connect, source_table;
  };
  struct LeftOut {
    std::string name, reason;
  };
  std::string format;  // "Jet 3" or "Jet 4"
  int code_page = 0;
  bool password = false;
  bool encoded_pages = false;
  std::vector<Table> tables;
  std::vector<Linked> linked;
  std::vector<LeftOut> left_out;
  // What the reader noticed but did not stop for (a row count that differs from the recorded
  // one, a value kept in another form); each one line.
  std::vector<std::string> messages;

  // The account as one line of JSON.
  std::string Json(const std::string& source) const;
};

// Reads `file` and writes a new SQLite database at `sqlite_host` (a host path; the file must
// not exist yet). Raises JetError for a damaged file (the SQLite file may then be half
// written: the caller writes into a scratch name and removes it).
ImportAccount ImportJet(JetFile& file, const std::string& sqlite_host);

// The SQL type a Jet column is declared with (the SQLite engine reads values by it).
std::string DeclaredType(uint8_t type, uint16_t length, bool autonumber, bool jet4,
                         uint8_t precision, uint8_t scale);

}  // namespace kav::jet

namespace kav::jet {

// The outcome of an import run in a bounded child process.
struct BoundedImport {
  bool ok = false;
  std::string error;  // one line, when not ok: what is damaged (table and page where known)
  std::string json;   // the account (ImportAccount::Json), when ok
  std::vector<std::string> messages;
};

// Imports the Jet file `jet_host` into the new SQLite file `sqlite_host` in a child process
// under limits made from the file's size; `shown` names the Jet file in the account and the
// messages. On failure the SQLite file is removed. Never writes the Jet file.
BoundedImport ImportJetBounded(const std::string& jet_host, const std::string& sqlite_host,
                               const std::string& shown);

}  // namespace kav::jet

namespace kav::jet {

// Imports into `new_host`, which must not exist: the database is made under a scratch name in
// the same folder, synced, and linked to its name only when complete (never over a file that
// appeared meanwhile). On failure nothing is left behind and `error` says why.
BoundedImport ImportJetToNewFile(const std::string& jet_host, const std::string& new_host);

// True when the file at `host_path` begins with a Jet 3 or Jet 4 header (false when it cannot
// be read).
bool IsJetFile(const std::string& host_path);

}  // namespace kav::jet
