#include "projectdb/formula_values.h"

#include <vector>

#include "converter/roles.h"
#include "locale/code_page.h"
#include "projectdb/table_sets.h"
#include "runtime/trap.h"

namespace kav {
namespace {

// Needs a non-empty old_text: an empty one would match at every position without moving i, and the
// loop would not end. ReplaceNoCase returns before that.
std::string ReplaceNoCaseAscii(std::string_view text, std::string_view old_text,
                               std::string_view new_text) {
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    bool match = i + old_text.size() <= text.size();
    for (size_t k = 0; match && k < old_text.size(); ++k) {
      match = AsciiLower(text[i + k]) == AsciiLower(old_text[k]);
    }
    if (match) {
      out += new_text;
      i += old_text.size();
    } else {
      out += text[i++];
    }
  }
  return out;
}

// Case folding works code point by code point, so a match is a run of whole code points whose
// folds, joined, equal the fold of the old text.
std::string ReplaceNoCaseUnicode(std::string_view text, std::string_view old_text,
                                 std::string_view new_text) {
  const std::string folded_old = FoldCase(old_text);
  struct CodePoint {
    size_t begin, end;
    std::string folded;
  };
  std::vector<CodePoint> points;
  for (size_t i = 0; i < text.size();) {
    size_t j = i + 1;
    while (j < text.size() && (static_cast<unsigned char>(text[j]) & 0xC0) == 0x80) ++j;
    points.push_back({i, j, FoldCase(text.substr(i, j - i))});
    i = j;
  }
  std::string out;
  size_t p = 0;
  while (p < points.size()) {
    size_t q = p;
    std::string run;
    // Folding can change the length: the old text "straße." folds to "strasse.", which the folds
    // of the eight code points of "STRASSE." also join to. A run that grows past the folded old
    // text differs from it, so a match cannot end inside a code point: "s" is not found in "ß".
    while (q < points.size() && run.size() < folded_old.size()) {
      run += points[q].folded;
      ++q;
      if (folded_old.compare(0, run.size(), run) != 0) break;
    }
    if (run == folded_old) {
      out += new_text;
      p = q;
    } else {
      // Unmatched text is copied from the original bytes, not from the fold, so it keeps its case.
      out.append(text.substr(points[p].begin, points[p].end - points[p].begin));
      ++p;
    }
  }
  return out;
}

}  // namespace

std::string ReplaceNoCase(std::string_view text, std::string_view old_text,
                          std::string_view new_text) {
  if (old_text.empty()) return std::string(text);
  // An ASCII old text can match other characters, as "ss" matches "ß", so both texts must be ASCII
  // for the bytewise search.
  if (IsAscii(text) && IsAscii(old_text)) return ReplaceNoCaseAscii(text, old_text, new_text);
  return ReplaceNoCaseUnicode(text, old_text, new_text);
}

void ChangeFormulaValues(LoadedConverter& converter, std::string old_text, std::string new_text) {
  UserInterface& ui = converter.ui();
  RoleAccount* account = Noting(converter);
  if (account != nullptr) {
    account->formula_old_prefix = old_text;
    account->formula_new_prefix = new_text;
  }
  // Counts the values whose text the replacement changes.
  auto replaced = [&](const std::string& text) {
    std::string out = ReplaceNoCase(text, old_text, new_text);
    if (account != nullptr && out != text) ++account->formula_values_changed;
    return out;
  };
  Trap(ui, "ChangeFormulaValues", kThreeBlanks, [&] {
    Recordset& system = OpenTable(converter, kServerRole, "TcfgSystem");
    if (!system.Eof()) system.MoveFirst();
    while (!system.Eof()) {
      // A Null section is no formula section (a comparison with Null is never true).
      Value section = system.GetField("Section");
      if (section.IsNull() && account != nullptr) {
        account->NotePassedOver(passed_over::kNullValue, "Section of a row of TcfgSystem");
      }
      if (!section.IsNull() && EqualsNoCase(section.AsText(), "FormulaComponents")) {
        std::string entry = system.GetField("Entry").AsText();
        system.Edit();
        system.SetField("Entry", Value::Text(replaced(entry)));
        system.Update();
      }
      ui.PumpMessages();
      system.MoveNext();
    }

    Recordset& formulas = OpenTable(converter, kServerRole, "TvbfFormulas");
    if (!formulas.Eof()) formulas.MoveFirst();
    while (!formulas.Eof()) {
      std::string prog_id = formulas.GetField("ProgID").AsText();
      formulas.Edit();
      formulas.SetField("ProgID", Value::Text(replaced(prog_id)));
      formulas.Update();
      ui.PumpMessages();
      formulas.MoveNext();
    }
    return true;
  });
}

}  // namespace kav
