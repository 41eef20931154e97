#include "jet/jet_catalog.h"

#include <strings.h>

#include <cstring>
#include <optional>

#include "jet/jet_table.h"
#include "jet/jet_values.h"

namespace kav::jet {
namespace {

constexpr uint32_t kCatalogPage = 2;

std::optional<size_t> ColumnOf(const TableDef& def, const char* name) {
  for (size_t i = 0; i < def.columns.size(); ++i) {
    if (strcasecmp(def.columns[i].name.c_str(), name) == 0) return i;
  }
  return std::nullopt;
}

int64_t Integer(const Cell& cell) {
  int64_t v = 0;
  for (size_t i = cell.bytes.size(); i-- > 0;)
    v = (v << 8) | static_cast<unsigned char>(cell.bytes[i]);
  // Sign-extend a 2- or 4-byte column.
  if (cell.bytes.size() == 2) v = static_cast<int16_t>(v);
  if (cell.bytes.size() == 4) v = static_cast<int32_t>(v);
  return v;
}

}  // namespace

std::vector<CatalogEntry> ReadCatalog(JetFile& file) {
  TableDef def = ReadTableDef(file, kCatalogPage, "MSysObjects");
  const auto id = ColumnOf(def, "Id");
  const auto name = ColumnOf(def, "Name");
  const auto type = ColumnOf(def, "Type");
  const auto flags = ColumnOf(def, "Flags");
  if (!id || !name || !type || !flags) {
    throw JetError("table MSysObjects, definition page 2: the catalog lacks its columns");
  }
  const auto connect = ColumnOf(def, "Connect");
  const auto database = ColumnOf(def, "Database");
  const auto foreign = ColumnOf(def, "ForeignName");
  const auto text = [&](const std::vector<Cell>& cells, std::optional<size_t> column) {
    if (!column || cells[*column].null) return std::string();
    const std::string& bytes = cells[*column].bytes;
    return file.jet4() ? Jet4Text(bytes) : CodePageText(bytes, file.code_page()).value_or("");
  };
  std::vector<CatalogEntry> entries;
  RowReader rows(file, def);
  std::vector<Cell> cells;
  while (rows.Next(cells)) {
    CatalogEntry e;
    e.type = cells[*type].null ? 0 : static_cast<int>(Integer(cells[*type]));
    if (e.type != kLocalTable && e.type != kLinkedTable && e.type != kOdbcLinkedTable) continue;
    e.name = text(cells, name);
    e.id = static_cast<uint32_t>(Integer(cells[*id]));
    e.flags = cells[*flags].null ? 0 : static_cast<uint32_t>(Integer(cells[*flags]));
    e.connect = text(cells, connect);
    e.database = text(cells, database);
    e.foreign_name = text(cells, foreign);
    entries.push_back(std::move(e));
  }
  return entries;
}

}  // namespace kav::jet
