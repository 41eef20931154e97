// The catalog of a Jet file: the rows of its MSysObjects table (always defined on page 2) that
// name tables, local or linked.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "jet/jet_file.h"

namespace kav::jet {

enum ObjectType : int {
  kLocalTable = 1,
  kOdbcLinkedTable = 4,
  kLinkedTable = 6,
};

// MSysObjects' flags: Jet's own tables carry one of the two system marks; a hidden table the
// hidden one.
inline constexpr uint32_t kSystemFlags = 0x80000002u;
inline constexpr uint32_t kHiddenFlag = 0x8u;

struct CatalogEntry {
  std::string name;
  int type = 0;
  uint32_t id = 0;  // for a local table, its low 24 bits are the definition's page
  uint32_t flags = 0;
  std::string connect;       // a linked table's connection ("" for a local one)
  std::string database;      // a linked Jet table's file
  std::string foreign_name;  // the linked table's name in its own database
};

// The tables the catalog names, in the catalog's order. Raises JetError when the catalog is
// damaged.
std::vector<CatalogEntry> ReadCatalog(JetFile& file);

}  // namespace kav::jet
