// Renaming the formula component in the server's database: the formula project's identifiers
// become the server project's.
#pragma once

#include <string>
#include <string_view>

#include "converter/converter.h"

namespace kav {

// Every occurrence of `old_text` in `text`, found from left to right without overlaps and without
// regard to case (full Unicode folding), replaced by `new_text`; replaced text is not searched
// again. An empty `old_text` changes nothing.
std::string ReplaceNoCase(std::string_view text, std::string_view old_text,
                          std::string_view new_text);

// On the server's open tables: rewrites the Entry of every TcfgSystem row whose Section is
// "FormulaComponents" (letter case ignored), then the ProgID of every TvbfFormulas row (each row
// stored, changed or not), replacing `old_text` by `new_text`. After every record it lets the
// user interface process pending window messages. An error (a Null Entry or ProgID, a table that
// is not open) ends it with "<number>   <description>" titled "ChangeFormulaValues"; rows already
// stored stay changed.
void ChangeFormulaValues(LoadedConverter& converter, std::string old_text, std::string new_text);

}  // namespace kav
