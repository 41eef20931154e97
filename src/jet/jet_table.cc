/*
 * Turns a table's definition pages into a TableDef and then reads its rows. ReadTableDef joins the
 * chained pages and parses columns, names and indexes in their stored order; RowReader's
 * constructor expands the usage map into a sorted page list; Next walks those pages and hands each
 * live row to Decode, which fetches long values through LongValue. Usage map, moved rows and long
 * values are all reached through RowAt by a packed pointer: page number in the upper 24 bits, row
 * in the low 8.
 */
#include "jet/jet_table.h"

#include <algorithm>
#include <set>

#include "jet/jet_values.h"

namespace kav::jet {
namespace {

constexpr uint8_t kDataPage = 0x01;
constexpr uint8_t kTableDefPage = 0x02;
// The low 13 bits of a row slot are the offset and the top ones are marks: 0x4f00 is a moved row's
// pointer stored at offset 0x0f00.
constexpr uint16_t kOffsetMask = 0x1fff;
// A row slot with both marks is deleted; with the first alone it is the body of a moved row
// (read through its pointer); with the second alone it holds the pointer to where the row went.
constexpr uint16_t kMovedBody = 0x8000;
constexpr uint16_t kMovedPointer = 0x4000;
// The first four bytes of a long value hold two storage marks on top of a 30-bit length. With
// neither mark set the value is a chain of parts.
constexpr uint32_t kLongInline = 0x80000000u;
constexpr uint32_t kLongOneRow = 0x40000000u;
constexpr uint32_t kLongLengthMask = 0x3fffffffu;
constexpr uint8_t kColumnFixed = 0x01;
constexpr uint8_t kColumnAutonumber = 0x04;
constexpr uint8_t kPrimaryKeyIndex = 0x01;

// Offsets and sizes that differ between the two versions. The tables below are filled by position,
// and all fields are size_t, so a new field must go into the same place in both or later values
// shift unnoticed.
struct Layout {
  size_t rows_at, offsets_at;  // a data page's row count and its first row offset
  size_t tdef_rows, tdef_var_cols, tdef_cols, tdef_indexes, tdef_real_indexes, tdef_usage;
  size_t tdef_type, tdef_first_entry, real_index_entry;
  size_t column_size, col_number, col_var, col_misc, col_flags, col_fixed, col_length;
  size_t real_index_size, real_index_columns, index_size, index_real, index_type;
};

constexpr Layout kJet3 = {0x08, 0x0a, 0x0c, 0x17, 0x19, 0x1b, 0x1f, 0x23, 0x14, 0x2b, 8, 18,
                          0x01, 0x03, 0x0b, 0x0d, 0x0e, 0x10, 39,   0,    20,   4,    19};
constexpr Layout kJet4 = {0x0c, 0x0e, 0x10, 0x2b, 0x2d, 0x2f, 0x33, 0x37, 0x28, 0x3f, 12, 25,
                          0x05, 0x07, 0x0b, 0x0f, 0x15, 0x17, 52,   4,    28,   8,    23};

const Layout& LayoutOf(const JetFile& file) { return file.jet4() ? kJet4 : kJet3; }

// Zero means that the type has no width of its own; Decode then takes the length from the column's
// definition.
size_t FixedSize(uint8_t type) {
  switch (type) {
    case kByte:
      return 1;
    case kInteger:
      return 2;
    case kLong:
    case kSingle:
      return 4;
    case kCurrency:
    case kDouble:
    case kDateTime:
      return 8;
    case kGuid:
      return 16;
    case kNumeric:
      return 17;
    default:
      return 0;
  }
}

}  // namespace

TableDef ReadTableDef(JetFile& file, uint32_t page, const std::string& name) {
  const Layout& l = LayoutOf(file);
  const std::string what = "table " + name + ", definition page " + std::to_string(page);
  std::string buffer;
  // A page met twice means the chain would never reach the zero link that ends it.
  std::set<uint32_t> seen;
  for (uint32_t at = page; at != 0;) {
    if (!seen.insert(at).second || seen.size() > file.page_count()) {
      throw JetError(what + ": its pages form a loop");
    }
    PageBytes p = file.Page(at, what);
    if (static_cast<uint8_t>((*p)[0]) != kTableDefPage) {
      throw JetError(what + ": page " + std::to_string(at) + " is no table definition");
    }
    // The first page is kept whole, so the layout's offsets count from its start. Later pages lose
    // their first 8 bytes, which include the page type and the link, so an entry split across two
    // pages reads as one piece.
    buffer += at == page ? std::string_view(*p) : std::string_view(*p).substr(8);
    at = Bytes(*p, what).U32(4);
  }
  Bytes b(buffer, what);
  TableDef def;
  def.page = page;
  def.name = name;
  def.recorded_rows = b.U32(l.tdef_rows);
  def.system = b.U8(l.tdef_type) == 0x53;
  const uint16_t columns = b.U16(l.tdef_cols);
  const uint32_t real_indexes = b.U32(l.tdef_real_indexes);
  const uint32_t indexes = b.U32(l.tdef_indexes);
  def.usage_map = b.U32(l.tdef_usage);
  if (real_indexes > 1000 || indexes > 1000) b.Fail("an impossible count of indexes");
  // The columns start after one entry for each real index: a Jet 4 table with two has them at 0x3f
  // + 2 * 12 = 87. From here on `at` only moves forward, through columns, names, real indexes and
  // indexes, so none of these loops can be skipped or reordered.
  size_t at = l.tdef_first_entry + real_indexes * l.real_index_entry;
  for (uint16_t i = 0; i < columns; ++i, at += l.column_size) {
    Column c;
    c.type = b.U8(at);
    // The number identifies a column in null masks and indexes. It need not equal the position in
    // def.columns, so lookups go by number.
    c.number = b.U16(at + l.col_number);
    c.var_index = b.U16(at + l.col_var);
    c.precision = b.U8(at + l.col_misc);
    c.scale = b.U8(at + l.col_misc + 1);
    const uint8_t flags = b.U8(at + l.col_flags);
    c.fixed = (flags & kColumnFixed) != 0;
    c.autonumber = (flags & kColumnAutonumber) != 0;
    c.fixed_offset = b.U16(at + l.col_fixed);
    c.length = b.U16(at + l.col_length);
    def.columns.push_back(c);
  }
  // Names come after all the column entries and in the same order, each behind its length: two
  // bytes in Jet 4, one in Jet 3.
  for (Column& c : def.columns) {
    if (file.jet4()) {
      const uint16_t length = b.U16(at);
      c.name = Jet4Text(b.Slice(at + 2, length));
      at += 2 + length;
    } else {
      const uint8_t length = b.U8(at);
      c.name = CodePageText(b.Slice(at + 1, length), file.code_page()).value_or("?");
      at += 1 + length;
    }
  }
  std::vector<std::vector<uint16_t>> real_columns;
  for (uint32_t i = 0; i < real_indexes; ++i, at += l.real_index_size) {
    std::vector<uint16_t> numbers;
    // Each real index has ten column slots of three bytes; 0xffff marks an empty one.
    for (size_t k = 0; k < 10; ++k) {
      const uint16_t number = b.U16(at + l.real_index_columns + k * 3);
      if (number != 0xffff) numbers.push_back(number);
    }
    real_columns.push_back(std::move(numbers));
  }
  for (uint32_t i = 0; i < indexes; ++i, at += l.index_size) {
    // The primary key is marked on an index entry, which names a real index by position; only that
    // one lists the columns. An entry that points past the list is ignored.
    if (b.U8(at + l.index_type) != kPrimaryKeyIndex) continue;
    const uint32_t real = b.U32(at + l.index_real);
    if (real >= real_columns.size()) continue;
    for (uint16_t number : real_columns[real]) {
      for (Column& c : def.columns) c.primary_key = c.primary_key || c.number == number;
    }
  }
  return def;
}

RowReader::RowReader(JetFile& file, const TableDef& table) : file_(file), table_(table) {
  const std::string what = "table " + table.name + ", usage map";
  PageBytes page;
  size_t start = 0;
  size_t end = 0;
  if (!RowAt(table.usage_map >> 8, table.usage_map & 0xff, page, start, end)) {
    throw JetError(what + ": no such row on page " + std::to_string(table.usage_map >> 8));
  }
  Bytes map(std::string_view(*page).substr(start, end - start), what);
  std::set<uint32_t> pages;
  // Drops page 0, the header, and numbers beyond the file. The set removes duplicates and gives
  // ascending order.
  const auto add = [&](uint64_t number) {
    if (number > 0 && number < file.page_count()) pages.insert(static_cast<uint32_t>(number));
  };
  if (map.U8(0) == 0) {
    // Kind 0 holds the bits in the row itself, counted from a first page: with 100 there, bit 3
    // means page 103. Reading this number proves that the map has at least 5 bytes, so the
    // subtraction below cannot wrap.
    const uint32_t first = map.U32(1);
    for (size_t bit = 0; bit < (map.size() - 5) * 8; ++bit) {
      if ((map.U8(5 + bit / 8) >> (bit % 8)) & 1) add(uint64_t{first} + bit);
    }
  } else if (map.U8(0) == 1) {
    // Kind 1 lists pages full of bits, each after a 4-byte head. With 4096-byte pages one covers
    // 32736 pages, so bit 0 of the second stands for page 32736. A zero entry covers its range
    // with no pages but still counts in `j`.
    const uint64_t per_page = (file.page_size() - 4) * 8;
    for (size_t j = 0; 1 + j * 4 + 4 <= map.size(); ++j) {
      const uint32_t map_page = map.U32(1 + j * 4);
      if (map_page == 0) continue;
      if (j * per_page >= file.page_count()) break;
      PageBytes bits = file.Page(map_page, what);
      for (size_t bit = 0; bit < per_page; ++bit) {
        if ((static_cast<uint8_t>((*bits)[4 + bit / 8]) >> (bit % 8)) & 1) add(j * per_page + bit);
      }
    }
  } else {
    map.Fail("unknown kind " + std::to_string(map.U8(0)));
  }
  pages_.assign(pages.begin(), pages.end());
}

std::string RowReader::Where(uint32_t page_number) const {
  return "table " + table_.name + ", page " + std::to_string(page_number);
}

// Returns false when the row is absent: another kind of page, a number too high, or a deleted
// slot. It raises JetError when the slot exists but its bounds make no sense. `page` is replaced
// in either case, and the caller's copy keeps the bytes alive.
bool RowReader::RowAt(uint32_t page_number, unsigned row, PageBytes& page, size_t& start,
                      size_t& end) {
  const Layout& l = LayoutOf(file_);
  page = file_.Page(page_number, Where(page_number));
  Bytes b(*page, Where(page_number));
  if (b.U8(0) != kDataPage) return false;
  const uint16_t rows = b.U16(l.rows_at);
  if (row >= rows || l.offsets_at + rows * 2 > file_.page_size()) return false;
  const uint16_t offset = b.U16(l.offsets_at + row * 2);
  if ((offset & kMovedBody) && (offset & kMovedPointer)) return false;
  start = offset & kOffsetMask;
  // Rows fill a page from its end downwards, so a row stops where the one before it starts. With
  // offsets 4000 and 3900 on a 4096-byte page, row 0 is 4000 to 4095 and row 1 is 3900 to 3999.
  // The neighbour's marks are masked off, since a deleted row still bounds the next.
  end = row == 0 ? file_.page_size() : b.U16(l.offsets_at + (row - 1) * 2) & kOffsetMask;
  if (start < l.offsets_at + rows * 2 || end > file_.page_size() || start >= end) {
    b.Fail("row " + std::to_string(row) + " lies outside its page");
  }
  return true;
}

bool RowReader::Next(std::vector<Cell>& cells) {
  const Layout& l = LayoutOf(file_);
  for (;;) {
    while (!page_ || next_row_ >= rows_on_page_) {
      if (next_page_ >= pages_.size()) return false;
      page_number_ = pages_[next_page_++];
      page_ = file_.Page(page_number_, Where(page_number_));
      Bytes b(*page_, Where(page_number_));
      next_row_ = 0;
      rows_on_page_ = 0;
      // A listed page may hold no data or belong to another table; with its row count left at 0
      // the loop moves on to the next.
      if (b.U8(0) != kDataPage || b.U32(4) != table_.page) continue;
      rows_on_page_ = b.U16(l.rows_at);
      if (l.offsets_at + rows_on_page_ * 2 > file_.page_size()) b.Fail("too many rows");
    }
    const unsigned row = next_row_++;
    const uint16_t offset = Bytes(*page_, Where(page_number_)).U16(l.offsets_at + row * 2);
    // A moved body is read when its pointer is met, so taking it here too would return the row
    // twice. Deleted slots carry this mark as well and are dropped with it.
    if (offset & kMovedBody) continue;
    PageBytes page;
    size_t start = 0;
    size_t end = 0;
    uint32_t number = page_number_;
    if (!RowAt(page_number_, row, page, start, end)) continue;
    if (offset & kMovedPointer) {
      const uint32_t to = Bytes(*page, Where(number)).U32(start);
      number = to >> 8;
      // RowAt accepts the target although it bears the body mark, as it refuses only slots with
      // both. The owner check keeps a stray pointer from bringing in another table's row.
      if (!RowAt(number, to & 0xff, page, start, end) ||
          Bytes(*page, Where(number)).U32(4) != table_.page) {
        throw JetError(Where(page_number_) + ": row " + std::to_string(row) +
                       " points to a missing row");
      }
    }
    Decode(*page, start, end, number, cells);
    ++rows_read_;
    return true;
  }
}

// A row is its column count, the fixed values, the variable values, then tables read backwards
// from the end: the null mask last, before it the count of variable columns, before that their
// offsets. One offset more than the count is stored, to mark where the last value ends.
void RowReader::Decode(const std::string& page, size_t start, size_t end, uint32_t page_number,
                       std::vector<Cell>& cells) {
  const bool jet4 = file_.jet4();
  Bytes row(std::string_view(page).substr(start, end - start), Where(page_number));
  const size_t length = row.size();
  const size_t count_size = jet4 ? 2 : 1;
  const unsigned columns = jet4 ? row.U16(0) : row.U8(0);
  const size_t mask_size = (columns + 7) / 8;
  if (length < count_size + mask_size) row.Fail("a row too short for its columns");
  const size_t mask_at = length - mask_size;
  bool has_variable = false;
  for (const Column& c : table_.columns) has_variable = has_variable || !c.fixed;
  std::vector<size_t> offsets;
  if (has_variable) {
    if (jet4) {
      if (mask_at < 2) row.Fail("a row too short for its columns");
      const unsigned variable = row.U16(mask_at - 2);
      for (unsigned i = 0; i <= variable; ++i) {
        // Tested before each subtraction, because the positions are unsigned and would wrap.
        if (mask_at < 4 + 2 * i) row.Fail("a row too short for its column offsets");
        offsets.push_back(row.U16(mask_at - 4 - 2 * i));
      }
    } else {
      if (mask_at < 1) row.Fail("a row too short for its columns");
      const unsigned variable = row.U8(mask_at - 1);
      // Jet 3 offsets are single bytes, so a row longer than 256 bytes adds a jump list between
      // the count and the offsets: 600 bytes give (600 - 1) / 256 = 2 jumps.
      size_t jumps = (length - 1) / 256;
      if (mask_at < jumps + 2 + variable) row.Fail("a row too short for its column offsets");
      // Fixed before `jumps` may be lowered, since a filler still takes up its byte.
      const size_t first = mask_at - jumps - 2;
      // The last jump may be a filler that stands for no 256-byte step.
      if ((first - variable) / 256 < jumps) --jumps;
      // Each jump byte names the first variable column whose offset lies another 256 bytes on.
      // With one jump of 3, a stored 0x10 for column 3 means 16 + 256 = 272, and later columns
      // keep the added 256.
      size_t used = 0;
      for (unsigned i = 0; i <= variable; ++i) {
        while (used < jumps && i == row.U8(mask_at - 2 - used)) ++used;
        offsets.push_back(row.U8(first - i) + 256 * used);
      }
    }
  }
  cells.assign(table_.columns.size(), Cell{});
  for (size_t k = 0; k < table_.columns.size(); ++k) {
    const Column& c = table_.columns[k];
    Cell& cell = cells[k];
    // A row written before a column was added counts fewer columns; the missing one reads as Null,
    // or as No for a Yes/No column.
    const bool present = c.number < columns;
    const bool bit = present && ((row.U8(mask_at + c.number / 8) >> (c.number % 8)) & 1);
    // A Yes/No column has no bytes of its own: its mask bit is the value, so it is never Null. For
    // other types a set bit means that a value is present.
    if (c.type == kBoolean) {
      cell.null = false;
      cell.bytes = bit ? "\1" : std::string(1, '\0');
      continue;
    }
    if (!bit) continue;
    if (c.fixed) {
      const size_t size = FixedSize(c.type) != 0 ? FixedSize(c.type) : c.length;
      cell.bytes = std::string(row.Slice(count_size + c.fixed_offset, size));
      cell.null = false;
      continue;
    }
    // Value i runs from offset i to offset i + 1; without the second offset the row holds no such
    // value and the cell stays Null.
    if (size_t{c.var_index} + 1 >= offsets.size()) continue;
    const size_t from = offsets[c.var_index];
    const size_t to = offsets[c.var_index + 1];
    if (from > to || to > mask_at) {
      row.Fail("column " + c.name + " lies outside its row");
    }
    std::string_view data = row.Slice(from, to - from);
    cell.null = false;
    if (c.type == kMemo || c.type == kOle) {
      cell.bytes = LongValue(data, page_number);
    } else {
      cell.bytes = std::string(data);
    }
  }
}

std::string RowReader::LongValue(std::string_view field, uint32_t page_number) {
  Bytes b(field, Where(page_number) + ", long value");
  const uint32_t head = b.U32(0);
  const size_t total = head & kLongLengthMask;
  // Checked before anything is copied, so a damaged length cannot ask for a huge buffer.
  if (total > kMaxLongValue) b.Fail("a long value of " + std::to_string(total) + " bytes");
  if (head & kLongInline) return std::string(b.Slice(12, total));
  uint32_t pointer = b.U32(4);
  std::string out;
  PageBytes page;
  size_t start = 0;
  size_t end = 0;
  if (head & kLongOneRow) {
    if (!RowAt(pointer >> 8, pointer & 0xff, page, start, end)) {
      b.Fail("its data row is missing on page " + std::to_string(pointer >> 8));
    }
    if (end - start < total) b.Fail("its data row is shorter than its length");
    return page->substr(start, total);
  }
  // Each part starts with a 4-byte pointer to the next. The step limit stops a loop of parts that
  // hold nothing but their pointer, which would never bring `out` nearer to `total`.
  size_t steps = 0;
  while (out.size() < total) {
    if (pointer == 0 || ++steps > file_.page_count() * 255u) {
      b.Fail("its chain of pages ends early");
    }
    if (!RowAt(pointer >> 8, pointer & 0xff, page, start, end) || end - start < 4) {
      b.Fail("a part is missing on page " + std::to_string(pointer >> 8));
    }
    pointer = Bytes(*page, b.what()).U32(start);
    // Takes no more than is still missing: for a total of 5000, parts with 4000 bytes each give
    // 4000 and then 1000.
    out.append(*page, start + 4, std::min(end - start - 4, total - out.size()));
  }
  return out;
}

}  // namespace kav::jet
