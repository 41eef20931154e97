// A Jet table: its definition (columns, primary key, recorded row count) and its rows, read from
// the data pages its usage map names. Deleted rows and deleted columns are never read; a row
// moved to another page is read where it lives. Long values (Memo, OLE) are gathered from their
// pages with a bound on their length and on the pages they may visit.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "jet/jet_file.h"

namespace kav::jet {

enum ColumnType : uint8_t {
  kBoolean = 0x01,
  kByte = 0x02,
  kInteger = 0x03,
  kLong = 0x04,
  kCurrency = 0x05,
  kSingle = 0x06,
  kDouble = 0x07,
  kDateTime = 0x08,
  kBinary = 0x09,
  kText = 0x0a,
  kOle = 0x0b,
  kMemo = 0x0c,
  kGuid = 0x0f,
  kNumeric = 0x10,
};

struct Column {
  std::string name;
  uint8_t type = 0;
  uint16_t number = 0;        // in the row's null mask (deleted columns keep their numbers)
  uint16_t var_index = 0;     // among the row's variable-length columns
  uint16_t fixed_offset = 0;  // in the row's fixed part
  uint16_t length = 0;
  bool fixed = false;
  bool autonumber = false;
  bool primary_key = false;
  uint8_t precision = 0;
  uint8_t scale = 0;
};

struct TableDef {
  uint32_t page = 0;
  std::string name;
  bool system = false;  // the definition's own mark of a system table
  uint32_t recorded_rows = 0;
  std::vector<Column> columns;  // in the table's order
  uint32_t usage_map = 0;       // row and page of the usage map of its data pages
};

// Reads the definition that starts on `page` (continued over its next pages); `name` is for the
// messages. Raises JetError when it is no table definition or is damaged.
TableDef ReadTableDef(JetFile& file, uint32_t page, const std::string& name);

// One value of a row: Null, or its bytes (a long value's whole data; a Yes/No's "\1" or "\0").
struct Cell {
  bool null = true;
  std::string bytes;
};

class RowReader {
 public:
  // The longest long value read (a bound on memory that no project database reaches).
  static constexpr size_t kMaxLongValue = size_t{256} << 20;

  RowReader(JetFile& file, const TableDef& table);
  // The next row's cells, one per column of the definition; false after the last row.
  bool Next(std::vector<Cell>& cells);
  uint64_t rows_read() const { return rows_read_; }

 private:
  void Decode(const std::string& page, size_t start, size_t end, uint32_t page_number,
              std::vector<Cell>& cells);
  std::string LongValue(std::string_view field, uint32_t page_number);
  // The bytes of row `row` of `page` (a pointer target: flags other than deleted allowed).
  bool RowAt(uint32_t page_number, unsigned row, PageBytes& page, size_t& start, size_t& end);
  std::string Where(uint32_t page_number) const;

  JetFile& file_;
  const TableDef& table_;
  std::vector<uint32_t> pages_;
  size_t next_page_ = 0;
  PageBytes page_;
  uint32_t page_number_ = 0;
  unsigned next_row_ = 0;
  unsigned rows_on_page_ = 0;
  uint64_t rows_read_ = 0;
};

}  // namespace kav::jet
