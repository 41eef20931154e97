/*
 * Checks the case-blind text replacement on its own and the renaming of formula components on
 * whole project databases. The database tests share one path: a rig builds a database, SQL alters
 * its rows where the case needs it, the server's tables are opened, ChangeFormulaValues runs, and
 * the outcome is compared. Rows are altered before the tables are opened, and tests that query
 * rows afterwards close the role first. Messages are read from the rig's recorded boxes, and
 * passes of the message loop from its pump count.
 */
#include "projectdb/formula_values.h"

#include <gtest/gtest.h>

#include "fixtures/test_rig.h"

namespace kav {
namespace {

using testing::ProjectDbOptions;
using testing::ProjectDbRig;
using Rows = std::vector<std::vector<std::string>>;

// Matches are taken from the left and never overlap: "aaaa" holds "aa" at 0 and 2 and gives "bb",
// while "aaa" holds it only at 0 and keeps its last letter, giving "ba". Folding can also change
// the number of characters: the seven of "straße." match the eight of "STRASSE.", so the length of
// the old text does not tell how much of the text a match covers.
TEST(ReplaceNoCase, ReplacesEveryOccurrenceLeftToRightIgnoringCase) {
  struct Case {
    const char* text;
    const char* old_text;
    const char* new_text;
    const char* result;
  } cases[] = {
      {"Single_Formula.CFormula1", "Single_Formula.", "Server.", "Server.CFormula1"},
      {"single_FORMULA.A.Single_Formula.B", "Single_Formula.", "S.", "S.A.S.B"},
      {"aaaa", "aa", "b", "bb"},
      {"aaa", "aa", "b", "ba"},
      {"ab", "a", "aa", "aab"},  // replaced text is not searched again
      {"Nothing here", "Single_Formula.", "Server.", "Nothing here"},
      {"keep", "", "x", "keep"},
      {"", "a", "b", ""},
      {"Über_Formel.X", "über_formel.", "Server.", "Server.X"},
      {"STRASSE.Y", "straße.", "S.", "S.Y"},
      {"Änderung_Ä.Z", "ä.", "!", "Änderung_!Z"},
      {"Kessel Süd.A", "kessel süd.", "K.", "K.A"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ReplaceNoCase(c.text, c.old_text, c.new_text), c.result) << c.text;
  }
}

// The two extra rows mark the limits of the rename. The first has its section in small letters and
// the old text twice in one entry; the second holds the old text under another section and must
// keep it, as must the Startup row.
TEST(ChangeFormulaValues, RenamesTheFormulaComponentsAndEveryProgId) {
  ProjectDbRig rig;
  ProjectDbOptions options;
  options.extra_system_rows = {{"formulacomponents", "SINGLE_FORMULA.X.single_formula.Y", "7"},
                               {"Other", "Single_Formula.Z", "8"}};
  std::string path = rig.OpenBuilt(kServerRole, options);
  // The counter is fetched once the tables are open and before the call, so that it sees each
  // Update the call makes.
  testing::CountingRecordset& formulas = rig.Count(kServerRole, "TvbfFormulas");
  ChangeFormulaValues(rig.converter(), "Single_Formula.", "Plant.");
  // Every formula record is stored, its text changed or not.
  EXPECT_EQ(formulas.updates, 4);
  rig.Close(kServerRole);
  EXPECT_TRUE(rig.ui().boxes.empty());
  // The condition on rowid skips the first 13 rows. Of the six that remain, four come with the
  // built database and the last two are the extra rows.
  EXPECT_EQ(testing::QueryRows(rig.Host(path),
                               "SELECT Section, Entry, Value FROM TcfgSystem "
                               "WHERE rowid > 13 ORDER BY rowid"),
            (Rows{{"FormulaComponents", "Plant.CFormula1", "1"},
                  {"FormulaComponents", "Plant.CFormula2", "1"},
                  {"FormulaComponents", "Plant.CFormula3", "1"},
                  {"Startup", "Single_Formula.Main", "1"},
                  {"formulacomponents", "Plant.X.Plant.Y", "7"},
                  {"Other", "Single_Formula.Z", "8"}}));
  // Helpers.CTools does not contain the old text and stays as it was, yet its record is one of the
  // four updates counted above.
  EXPECT_EQ(
      testing::QueryRows(rig.Host(path), "SELECT ProgID FROM TvbfFormulas ORDER BY rowid"),
      (Rows{{"Plant.CFormula1"}, {"Plant.CFormula2"}, {"Plant.CFormula3"}, {"Helpers.CTools"}}));
  // One pass of the message loop after each record of both tables.
  int records = std::stoi(testing::QueryRows(rig.Host(path),
                                             "SELECT (SELECT count(*) FROM TcfgSystem) + "
                                             "(SELECT count(*) FROM TvbfFormulas)")[0][0]);
  // The expected number is the sum of both row counts taken from the database, so the check holds
  // whatever number of rows the rig builds.
  EXPECT_EQ(rig.ui().pumps, records);
}

// With no records neither pass has anything to step through, so even the message loop is left
// alone. An empty table must not raise an error.
TEST(ChangeFormulaValues, EmptyTablesChangeNothingAndRaiseNothing) {
  ProjectDbRig rig;
  std::string path = rig.Build();
  testing::ExecSql(rig.Host(path), "DELETE FROM TcfgSystem; DELETE FROM TvbfFormulas");
  rig.Open(kServerRole, path);
  rig.OpenAllTables(kServerRole);
  ChangeFormulaValues(rig.converter(), "Single_Formula.", "Plant.");
  EXPECT_TRUE(rig.ui().boxes.empty());
  EXPECT_EQ(rig.ui().pumps, 0);
}

// The Null sits in the second of three formula rows, so the outcome shows the order of work: the
// first is already stored, the second raises the error, and the third is not reached.
TEST(ChangeFormulaValues, ANullEntryEndsItAndKeepsWhatWasStored) {
  ProjectDbRig rig;
  std::string path = rig.Build();
  testing::ExecSql(rig.Host(path),
                   "UPDATE TcfgSystem SET Entry = NULL WHERE Entry = 'Single_Formula.CFormula2'");
  rig.Open(kServerRole, path);
  rig.OpenAllTables(kServerRole);
  ChangeFormulaValues(rig.converter(), "Single_Formula.", "Plant.");
  ASSERT_EQ(rig.ui().boxes.size(), 1u);
  EXPECT_EQ(rig.ui().boxes[0].text, "94   Invalid use of Null: field Entry of table TcfgSystem");
  EXPECT_EQ(rig.ui().boxes[0].title, "ChangeFormulaValues");
  rig.Close(kServerRole);
  EXPECT_EQ(testing::QueryRows(rig.Host(path),
                               "SELECT Entry FROM TcfgSystem WHERE Section = "
                               "'FormulaComponents' ORDER BY rowid"),
            (Rows{{"Plant.CFormula1"}, {"<Null>"}, {"Single_Formula.CFormula3"}}));
  // The system table is handled before the formulas, so an error there leaves even the first
  // ProgID with its old text.
  EXPECT_EQ(testing::QueryRows(rig.Host(path), "SELECT ProgID FROM TvbfFormulas LIMIT 1"),
            (Rows{{"Single_Formula.CFormula1"}}));
}

TEST(ChangeFormulaValues, ANullSectionIsNoFormulaSection) {
  ProjectDbRig rig;
  ProjectDbOptions options;
  // The section X only serves to find the row again for the UPDATE that makes it Null. The entry
  // holds the old text, so a row wrongly taken for a formula row would show up as changed.
  options.extra_system_rows = {{"X", "Single_Formula.N", "1"}};
  std::string path = rig.Build(options);
  testing::ExecSql(rig.Host(path), "UPDATE TcfgSystem SET Section = NULL WHERE Section = 'X'");
  rig.Open(kServerRole, path);
  rig.OpenAllTables(kServerRole);
  ChangeFormulaValues(rig.converter(), "Single_Formula.", "Plant.");
  EXPECT_TRUE(rig.ui().boxes.empty());
  rig.Close(kServerRole);
  EXPECT_EQ(testing::QueryRows(rig.Host(path),
                               "SELECT Entry FROM TcfgSystem WHERE Section "
                               "IS NULL"),
            (Rows{{"Single_Formula.N"}}));
}

}  // namespace
}  // namespace kav
