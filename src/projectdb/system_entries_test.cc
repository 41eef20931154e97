/*
 * Runs the writers that turn a single project's TcfgSystem rows into those of a server or client
 * project, and the row functions beneath them, against fixture databases. Each test opens a built
 * database for one role and calls the code through the rig's converter. Where stored rows matter,
 * the role is closed first, because closing commits its changes, and the file is then queried
 * directly. The ui's boxes collect the messages, so an empty list means that nothing was reported.
 */
#include "projectdb/system_entries.h"

#include <gtest/gtest.h>

#include "fixtures/test_rig.h"

namespace kav {
namespace {

using testing::ProjectDbOptions;
using testing::ProjectDbRig;
using testing::SystemRow;
using Rows = std::vector<std::vector<std::string>>;

// Ordering by rowid makes the expected lists pin positions too: an edited row stays where it was,
// and an added one comes last.
constexpr char kSystemQuery[] = "SELECT Section, Entry, Value FROM TcfgSystem ORDER BY rowid";

// The server path ends in a backslash and the client path does not. The expected ProjectPath rows
// repeat both as they stand, so neither writer may add or strip one.
ConversionRequest Request() {
  ConversionRequest request;
  request.server = {"Plant Server", "D:\\Plant\\Server\\"};
  request.client = {"Plant Client", "D:\\Plant\\Client"};
  return request;
}

// The fixture's rows of the sections that are neither rewritten here nor formula components.
Rows UntouchedRows() {
  return {{"FormulaComponents", "Single_Formula.CFormula1", "1"},
          {"FormulaComponents", "Single_Formula.CFormula2", "1"},
          {"FormulaComponents", "Single_Formula.CFormula3", "1"},
          {"Startup", "Single_Formula.Main", "1"}};
}

Rows Concat(Rows a, const Rows& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(WriteServerSystemEntries, RewritesTheGlobalRowsAndOnlyReadsTheComponents) {
  ProjectDbRig rig;
  std::string path = rig.OpenBuilt(kServerRole);
  const ConversionRequest request = Request();
  bool formula = false;
  EXPECT_TRUE(WriteServerSystemEntries(rig.converter(), request, formula));
  rig.Close(kServerRole);
  EXPECT_TRUE(rig.ui().boxes.empty());
  // Comparing the whole table also catches changes to rows the writer should leave alone, such as
  // KaRecipe, which keeps its "0".
  EXPECT_EQ(testing::QueryRows(rig.Host(path), kSystemQuery),
            Concat({{"Global", "DesignerProject", "Plant Server.vbp"},
                    {"Global", "ProjectName", "Plant Server"},
                    {"Global", "ProjectPath", "D:\\Plant\\Server\\"},
                    {"Global", "ProjectType", "Server"},
                    {"Global", "ProjectTemplate", "Server2"},
                    {"Global", "ProjectTemplate2", "Server2"},
                    {"ServerComponents", "KaTrend", "1"},
                    {"ServerComponents", "KaPdb", "1"},
                    {"ServerComponents", "KaAlarm", "1"},
                    {"ServerComponents", "KaFormula", "1"},
                    {"ServerComponents", "KaRecipe", "0"},
                    {"ServerComponents", "KaUserManager", "1"},
                    {"ClientConfig", "ScreenResolution", "1024x768"}},
                   UntouchedRows()));
  EXPECT_TRUE(formula);
}

// The flag is both input and output. The row's text must be exactly "1" to set it, so "01" leaves
// it clear, and a "0" or a missing row leaves an earlier true in place. A missing row is no error
// either: the writer still returns true without a message.
TEST(WriteServerSystemEntries, OnlyAKaFormulaOfOneSetsTheFlagAndNothingClearsIt) {
  struct Case {
    std::optional<std::string> ka_formula;
    bool before, after;
  } cases[] = {
      {"1", false, true}, {"0", false, false},  {std::nullopt, false, false},
      {"0", true, true},  {"01", false, false}, {std::nullopt, true, true},
  };
  for (const Case& c : cases) {
    std::string label = c.ka_formula.value_or("<missing>") + (c.before ? " set" : " clear");
    ProjectDbRig rig;
    ProjectDbOptions options;
    options.ka_formula = c.ka_formula;
    rig.OpenBuilt(kServerRole, options);
    bool formula = c.before;
    const ConversionRequest request = Request();
    EXPECT_TRUE(WriteServerSystemEntries(rig.converter(), request, formula)) << label;
    EXPECT_EQ(formula, c.after) << label;
    EXPECT_TRUE(rig.ui().boxes.empty()) << label;
  }
}

// Removal takes one row per pair, so the fixture's KaTrend "1" goes and the extra "2" survives.
// ServerProject is added without a look for an existing row, so "Old" stays beside the new "Plant
// Server".
TEST(WriteClientSystemEntries, DropsTheServerRowsAndNamesTheServer) {
  ProjectDbRig rig;
  ProjectDbOptions options;
  // A pair twice: only the first goes. An existing ServerProject row: the pair then exists twice.
  options.extra_system_rows = {{"ServerComponents", "KaTrend", "2"},
                               {"ClientConfig", "ServerProject", "Old"}};
  std::string path = rig.OpenBuilt(kClientRole, options);
  const ConversionRequest request = Request();
  std::string designer;
  EXPECT_TRUE(WriteClientSystemEntries(rig.converter(), request, designer));
  rig.Close(kClientRole);
  EXPECT_TRUE(rig.ui().boxes.empty());
  // The single project's designer file is read before the same row is edited; the other way round
  // this would be "Plant Client.vbg".
  EXPECT_EQ(designer, "Single.vbg");
  EXPECT_EQ(testing::QueryRows(rig.Host(path), kSystemQuery),
            Concat(Concat({{"Global", "DesignerProject", "Plant Client.vbg"},
                           {"Global", "ProjectName", "Plant Client"},
                           {"Global", "ProjectPath", "D:\\Plant\\Client"},
                           {"Global", "ProjectType", "Client"},
                           {"Global", "ProjectTemplate", "Client2"},
                           {"ClientConfig", "ScreenResolution", "1024x768"}},
                          UntouchedRows()),
                   {{"ServerComponents", "KaTrend", "2"},
                    {"ClientConfig", "ServerProject", "Old"},
                    {"ClientConfig", "ServerComputerName", ""},
                    {"ClientConfig", "ServerProject", "Plant Server"}}));
}

// The new value is the client's name, a dot and the extension of the old value. "My.Project.vbg"
// gives "vbg" from its last dot, while "NoDot" counts as its own extension. An empty row is still
// a row: it replaces the earlier "x.vbp" with an empty string and leaves "Plant Client." with
// nothing after the dot.
TEST(WriteClientSystemEntries, TheDesignerProjectKeepsTheSingleProjectsExtension) {
  struct Case {
    std::optional<std::string> designer;  // the row, or none
    std::string earlier;                  // SingleDesignerProject before
    std::string single, client;
  } cases[] = {
      {"Single.vbp", "", "Single.vbp", "Plant Client.vbp"},
      {"My.Project.vbg", "", "My.Project.vbg", "Plant Client.vbg"},
      {"NoDot", "", "NoDot", "Plant Client.NoDot"},
      {"", "x.vbp", "", "Plant Client."},
  };
  for (const Case& c : cases) {
    ProjectDbRig rig;
    ProjectDbOptions options;
    options.designer_project = c.designer;
    std::string path = rig.OpenBuilt(kClientRole, options);
    std::string designer = c.earlier;
    const ConversionRequest request = Request();
    EXPECT_TRUE(WriteClientSystemEntries(rig.converter(), request, designer)) << c.single;
    rig.Close(kClientRole);
    EXPECT_EQ(designer, c.single) << c.single;
    EXPECT_EQ(testing::QueryRows(rig.Host(path),
                                 "SELECT Value FROM TcfgSystem WHERE Entry = "
                                 "'DesignerProject'"),
              (Rows{{c.client}}))
        << c.single;
  }
}

// A read that finds no row leaves its output alone, so the caller's earlier name survives, and the
// writer still returns true.
TEST(WriteClientSystemEntries, WithoutTheRowTheEarlierDesignerProjectStays) {
  ProjectDbRig rig;
  ProjectDbOptions options;
  options.designer_project = std::nullopt;
  std::string path = rig.OpenBuilt(kClientRole, options);
  std::string designer = "Earlier.vbp";
  const ConversionRequest request = Request();
  EXPECT_TRUE(WriteClientSystemEntries(rig.converter(), request, designer));
  rig.Close(kClientRole);
  EXPECT_EQ(designer, "Earlier.vbp");
  // The edit finds no row to change and adds none.
  EXPECT_EQ(testing::QueryRows(rig.Host(path),
                               "SELECT count(*) FROM TcfgSystem WHERE Entry = "
                               "'DesignerProject'"),
            (Rows{{"0"}}));
  EXPECT_TRUE(rig.ui().boxes.empty());
}

TEST(SystemInfo, AMissingRowIsNoError) {
  ProjectDbRig rig;
  ProjectDbOptions options;
  options.omit_system_rows = {{"Global", "ProjectTemplate2", {}}};
  std::string path = rig.OpenBuilt(kClientRole, options);
  LoadedConverter& c = rig.converter();
  std::string value = "unchanged";
  // False here means only that no row matched. The output keeps its old text, so a caller can
  // preset a default.
  EXPECT_FALSE(ReadClientSystemInfo(c, "Global", "ProjectTemplate2", value));
  EXPECT_EQ(value, "unchanged");
  EXPECT_FALSE(EditClientSystemInfo(c, "Global", "ProjectTemplate2", "Client2"));
  EXPECT_FALSE(RemoveClientSystemInfo(c, "Global", "ProjectTemplate2"));
  EXPECT_TRUE(rig.ui().boxes.empty());
  rig.Close(kClientRole);
  EXPECT_EQ(testing::QueryRows(rig.Host(path),
                               "SELECT count(*) FROM TcfgSystem WHERE Entry = "
                               "'ProjectTemplate2'"),
            (Rows{{"0"}}));

  // The server functions are run on a rig of their own, so that their messages are counted apart
  // from the client's.
  ProjectDbRig server;
  server.OpenBuilt(kServerRole, options);
  EXPECT_FALSE(EditServerSystemInfo(server.converter(), "Global", "ProjectTemplate2", "Server2"));
  EXPECT_FALSE(ReadServerSystemInfo(server.converter(), "Global", "ProjectTemplate2", value));
  EXPECT_TRUE(server.ui().boxes.empty());
}

TEST(SystemInfo, FindsTheFirstRowWithoutRegardToCaseAndNamesWithApostrophes) {
  ProjectDbRig rig;
  ProjectDbOptions options;
  // The same pair is stored twice with different values, which shows that the read stops at the
  // earlier row.
  options.extra_system_rows = {{"O'Brien's", "Key", "first"}, {"O'Brien's", "Key", "second"}};
  rig.OpenBuilt(kServerRole, options);
  std::string value;
  EXPECT_TRUE(ReadServerSystemInfo(rig.converter(), "o'brien's", "KEY", value));
  EXPECT_EQ(value, "first");
  EXPECT_TRUE(ReadServerSystemInfo(rig.converter(), "global", "projectname", value));
  EXPECT_EQ(value, "Single");
  // Nothing else matches a name that would close the quote early.
  EXPECT_FALSE(ReadServerSystemInfo(rig.converter(), "x' OR Section<>'", "Key", value));
  EXPECT_TRUE(rig.ui().boxes.empty());
}

TEST(SystemInfo, ANullValueIsReportedAndTheWriterGoesOn) {
  ProjectDbRig rig;
  ProjectDbOptions options;
  // The fixture's own row has to go, or the read would find its value first and never meet the
  // Null.
  options.designer_project = std::nullopt;
  options.extra_system_rows = {{"Global", "DesignerProject", std::nullopt}};
  std::string path = rig.OpenBuilt(kClientRole, options);
  std::string designer = "Earlier.vbp";
  const ConversionRequest request = Request();
  EXPECT_TRUE(WriteClientSystemEntries(rig.converter(), request, designer));
  ASSERT_EQ(rig.ui().boxes.size(), 1u);
  // These messages put three blanks after the number, unlike the five used when tables are opened,
  // closed or pruned.
  EXPECT_EQ(rig.ui().boxes[0].text, "94   Invalid use of Null: field Value of table TcfgSystem");
  EXPECT_EQ(rig.ui().boxes[0].title, "ReadClientSystemInfo");
  EXPECT_EQ(designer, "Earlier.vbp");
  rig.Close(kClientRole);
  // The failed read left "Earlier.vbp" in place, so the edit that follows takes "vbp" from it and
  // overwrites the Null. That row comes second because extra rows are stored after the fixture's
  // own.
  EXPECT_EQ(testing::QueryRows(rig.Host(path),
                               "SELECT Value FROM TcfgSystem WHERE Entry IN "
                               "('ProjectType', 'DesignerProject')"),
            (Rows{{"Client"}, {"Plant Client.vbp"}}));
}

// Each row operation traps its own error, so one missing table yields a message per operation
// while the writer runs to its end and returns true. The titles therefore record the exact
// sequence of calls.
TEST(SystemInfo, EachRowOperationReportsAMissingTableItself) {
  ProjectDbRig rig;
  ProjectDbOptions options;
  options.omit_tables = {"TcfgSystem"};
  rig.OpenBuilt(kServerRole, options);
  rig.ui().boxes.clear();  // the opening's own message
  const ConversionRequest request = Request();
  bool formula = false;
  EXPECT_TRUE(WriteServerSystemEntries(rig.converter(), request, formula));
  // Six edits for the six Global rows, then the read of KaFormula.
  EXPECT_EQ(rig.Titles(), (std::vector<std::string>{"EditServerSystemInfo", "EditServerSystemInfo",
                                                    "EditServerSystemInfo", "EditServerSystemInfo",
                                                    "EditServerSystemInfo", "EditServerSystemInfo",
                                                    "ReadServerSystemInfo"}));
  EXPECT_EQ(rig.ui().boxes[0].text, "3078   Table not open: TcfgSystem");

  ProjectDbRig client;
  client.OpenBuilt(kClientRole, options);
  client.ui().boxes.clear();
  std::string designer;
  EXPECT_TRUE(WriteClientSystemEntries(client.converter(), request, designer));
  // The read comes first because the DesignerProject edit needs its result. Seven removals cover
  // the six ServerComponents rows and ProjectTemplate2, five edits the remaining Global rows, and
  // two writes ServerComputerName and ServerProject.
  std::vector<std::string> expected = {"ReadClientSystemInfo"};
  expected.insert(expected.end(), 7, "RemoveClientSystemInfo");
  expected.insert(expected.end(), 5, "EditClientSystemInfo");
  expected.insert(expected.end(), 2, "WriteClientSystemInfo");
  EXPECT_EQ(client.Titles(), expected);
}

// A name without a dot is returned whole, and one that ends in a dot gives an empty extension.
TEST(DesignerExtension, IsTheTextAfterTheLastDot) {
  struct Case {
    const char* name;
    const char* extension;
  } cases[] = {{"A.vbp", "vbp"}, {"a.b.vbg", "vbg"}, {"plain", "plain"}, {"end.", ""}, {"", ""}};
  for (const Case& c : cases) EXPECT_EQ(DesignerExtension(c.name), c.extension) << c.name;
}

}  // namespace
}  // namespace kav
