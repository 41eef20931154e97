// Whole conversions from the command line's dialog logic, read back from the files, the
// databases and the registry they leave.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "dialogs/central_dialog.h"
#include "fixtures/conversion_fixture.h"
#include "registry/product_tools.h"

namespace kav::testing {
namespace {

const HeadlessInputs kInputs{"S1", "C:\\Out\\Server", "C1", "C:\\Out\\Client"};

std::vector<std::string> Texts(const std::vector<RecordedBox>& boxes) {
  std::vector<std::string> texts;
  for (const auto& b : boxes) texts.push_back(b.title + ": " + b.text);
  return texts;
}

class ConversionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m.InstallStudio();
    m.AddSingleProject(single);
  }

  // What a plain script makes of a copy of the single project's database for one role.
  std::string Expected(const ReferenceConversion& role) {
    std::string copy = m.Host("C:\\reference.kav");
    std::filesystem::copy_file(m.Host("C:\\Projects\\Single1\\Single1.kav"), copy,
                               std::filesystem::copy_options::overwrite_existing);
    ExecSql(copy, ReferenceSql(database_, role));
    return DumpDatabase(copy);
  }

  ConversionMachine m;
  SingleProjectOptions single;
  // How the single project's database was built, for the reference conversions.
  ProjectDbOptions database_ = WriteSingleProject(TestDrives(), single);
};

TEST_F(ConversionTest, BuildsBothProjectsFromAProjectGroup) {
  const auto before = m.files.Snapshot("C:\\Projects");

  EXPECT_EQ(m.Convert("Single1", kInputs), "C1:S1");

  EXPECT_EQ(Texts(m.ui.boxes),
            std::vector<std::string>{"Info: Der Konvertierung dauerte ca. '12.3 sek'"});
  // The single project is untouched.
  EXPECT_EQ(m.files.Snapshot("C:\\Projects"), before);

  // Databases: exactly what the set-based reference makes of a copy.
  EXPECT_EQ(DumpDatabase(m.Host("C:\\Out\\Client\\C1.kav")), Expected({.server = false,
                                                                       .name = "C1",
                                                                       .path = "C:\\Out\\Client",
                                                                       .server_name = "S1",
                                                                       .designer_extension = "vbg",
                                                                       .formula_old = "",
                                                                       .formula_new = ""}));
  EXPECT_EQ(DumpDatabase(m.Host("C:\\Out\\Server\\S1.kav")),
            Expected({.server = true,
                      .name = "S1",
                      .path = "C:\\Out\\Server",
                      .server_name = "",
                      .designer_extension = "",
                      .formula_old = "Single1_Formula.",
                      .formula_new = "S1."}));

  // The client's group file, its projects in their folders; the formula project went to the
  // server under the server's name.
  EXPECT_EQ(m.files.Read("C:\\Out\\Client\\C1.vbg"),
            "VBGROUP 5.0\r\nStartupProject=C1.vbp\r\nProject=Lib\\Lib.vbp\r\n"
            "Project=Tools\\Tools.vbp\r\n");
  EXPECT_TRUE(m.files.Exists("C:\\Out\\Client\\C1.vbp"));
  EXPECT_TRUE(m.files.Exists("C:\\Out\\Client\\Lib\\Lib.vbp"));
  EXPECT_TRUE(m.files.Exists("C:\\Out\\Client\\Tools\\Tools.vbp"));
  EXPECT_FALSE(m.files.Exists("C:\\Out\\Client\\Single1 Formula.vbp"));
  EXPECT_EQ(m.files.Read("C:\\Out\\Server\\S1.vbp"),
            "Type=OleDll\r\nClass=CFormulas; CFormulas.cls\r\nName=\"S1\"\r\n");
  // The formula project's own class, not the template's.
  EXPECT_EQ(m.files.Read("C:\\Out\\Server\\CFormulas.cls"),
            m.files.Read("C:\\Projects\\Single1\\CFormulas.cls"));

  // Registration.
  const std::string key = std::string(kProjectsKey) + "\\";
  for (auto [name, path, type] : {std::tuple{"S1", "C:\\Out\\Server", "Server"},
                                  std::tuple{"C1", "C:\\Out\\Client", "Client"}}) {
    EXPECT_EQ(m.registry.Read(Hive::kLocalMachine, key + name, "Path"), path) << name;
    EXPECT_EQ(m.registry.Read(Hive::kLocalMachine, key + name, "ProjectType"), type) << name;
    EXPECT_EQ(m.registry.Read(Hive::kLocalMachine, key + name, "KavorinVersion"), "4.0") << name;
    EXPECT_TRUE(m.registry.Read(Hive::kLocalMachine, key + name, "LastTimeChange")) << name;
  }
}

TEST_F(ConversionTest, ServerTakesTheTemplateWithoutAFormulaProject) {
  SingleProjectOptions plain;
  plain.name = "Plain";
  plain.folder = "C:\\Projects\\Plain";
  plain.group = false;
  m.AddSingleProject(plain);

  EXPECT_EQ(m.Convert("Plain", kInputs), "C1:S1");

  const std::string vbp = m.files.Read("C:\\Out\\Server\\S1.vbp");
  EXPECT_NE(vbp.find("Name=\"S1\"\r\n"), std::string::npos) << vbp;
  EXPECT_EQ(vbp.find("%ProjectName%"), std::string::npos) << vbp;
  // The single project uses its formula component but has no KaFormula\CFormulas.cls: the
  // template's class stays.
  EXPECT_EQ(m.files.Read("C:\\Out\\Server\\CFormulas.cls"),
            m.files.Read("C:\\Kavorin\\Templates\\Projects\\Server2\\CFormulas.cls"));
  EXPECT_TRUE(m.files.Exists("C:\\Out\\Client\\C1.vbp"));
  EXPECT_FALSE(m.files.Exists("C:\\Out\\Client\\C1.vbg"));
}

TEST_F(ConversionTest, AMissingProjectShowsItsTextAndConvertsNothing) {
  EXPECT_EQ(m.Convert("Nope", kInputs), "");
  EXPECT_EQ(
      Texts(m.ui.boxes),
      std::vector<std::string>{"Information: Die angegebene Single Projekt ist nicht vorhanden."});
  EXPECT_FALSE(m.files.Exists("C:\\Out"));
}

TEST_F(ConversionTest, CancellingTheOverwriteQuestionWritesNothing) {
  m.files.Write("C:\\Out\\Server\\keep.txt", "old");
  m.ui.answers.push_back(Answer::kCancel);
  const auto before = m.files.Snapshot("C:\\");

  EXPECT_EQ(m.Convert("Single1", kInputs), "");

  ASSERT_EQ(m.ui.boxes.size(), 1u);
  EXPECT_EQ(m.ui.boxes[0].title, "Question");
  EXPECT_EQ(m.ui.boxes[0].buttons, Buttons::kOkCancel);
  EXPECT_EQ(m.files.Snapshot("C:\\"), before);
}

TEST_F(ConversionTest, ADamagedSingleProjectIsRefusedOnceBeforeAnythingIsWritten) {
  // The single project's file is no database: the check of the inputs refuses it with one
  // message naming the file; no folder is made, no builder runs.
  std::filesystem::remove(m.Host("C:\\Projects\\Single1\\Single1.kav"));
  m.files.Write("C:\\Projects\\Single1\\Single1.kav", "not a database");
  const auto before = m.files.Snapshot("C:\\");

  EXPECT_EQ(m.Convert("Single1", kInputs), "");

  std::vector<std::string> titles;
  for (const auto& b : m.ui.boxes) titles.push_back(b.title);
  EXPECT_EQ(titles, (std::vector<std::string>{"IsOK"}));
  EXPECT_EQ(m.ui.boxes[0].text.substr(0, 9), "3343     ");
  EXPECT_NE(m.ui.boxes[0].text.find("C:\\Projects\\Single1\\Single1.kav"), std::string::npos);
  EXPECT_EQ(m.files.Snapshot("C:\\"), before);
  EXPECT_EQ(m.converter->LastOutcome, ConversionOutcome::kNone);
}

TEST_F(ConversionTest, AFailedBuilderIsReportedAsAFailedConversion) {
  // Each target's project file is a folder: the client and the server builder each report the
  // failed copy, and the conversion gives no result.
  m.files.MakeFolder("C:\\Out\\Client\\C1.kav");
  m.files.MakeFolder("C:\\Out\\Server\\S1.kav");
  m.ui.answers = {Answer::kOk, Answer::kOk};  // both targets are not empty

  EXPECT_EQ(m.Convert("Single1", kInputs), "");

  std::vector<std::string> titles;
  for (const auto& b : m.ui.boxes) titles.push_back(b.title);
  EXPECT_EQ(titles, (std::vector<std::string>{"Question", "Question", "CreateClientProject",
                                              "CreateServerProject", "Info"}));
  EXPECT_EQ(m.converter->LastOutcome, ConversionOutcome::kFailed);
}

TEST_F(ConversionTest, ASecondCallStartsWithAnEmptyResult) {
  EXPECT_EQ(m.Convert("Single1", kInputs), "C1:S1");
  EXPECT_EQ(m.Convert("Nope", kInputs), "");
  EXPECT_EQ(m.converter->vars().ConversionResult, "");
}

}  // namespace
}  // namespace kav::testing

namespace kav::testing {
namespace {

TEST_F(ConversionTest, ShowsTheEndWhileTheElapsedTimeIsOpenAndIgnoresPressesMeanwhile) {
  LoadedConverter& c = m.Load();
  int presses = 0;
  m.ui.on_pump = [&] {
    // Start and Cancel pressed again while the conversion runs take no effect.
    if (HeadlessCentralWindow* w = m.dialogs->last_window(); w != nullptr && presses < 3) {
      ++presses;
      w->logic().cmdCancel_Click();
      w->logic().cmdConvert_Click();
      EXPECT_FALSE(w->closed());
    }
  };
  std::string info_at_end;
  float value_at_end = -1, maximum_at_end = -1;
  m.ui.on_box = [&](const RecordedBox& box) {
    if (box.title != "Info") return;
    HeadlessCentralWindow* w = m.dialogs->last_window();
    info_at_end = w->info();
    value_at_end = w->progress_value();
    maximum_at_end = w->progress_maximum();
  };

  EXPECT_EQ(m.Convert("Single1", kInputs), "C1:S1");

  EXPECT_EQ(presses, 3);
  EXPECT_EQ(info_at_end, c.texts().GetResourceText(2000));
  EXPECT_EQ(value_at_end, 1.0f);
  EXPECT_EQ(maximum_at_end, 1.0f);
  EXPECT_EQ(m.ui.boxes.size(), 1u);  // no second conversion, no second elapsed-time message
}

}  // namespace
}  // namespace kav::testing

namespace kav::testing {
namespace {

TEST_F(ConversionTest, ReadOnlyFilesAreFreedAndATrailingSeparatorIsKept) {
  // The single project's file is read-only, and so is an old client file in the target.
  std::filesystem::permissions(m.Host("C:\\Projects\\Single1\\Single1.kav"),
                               std::filesystem::perms::owner_write |
                                   std::filesystem::perms::group_write |
                                   std::filesystem::perms::others_write,
                               std::filesystem::perm_options::remove);
  m.files.Write("C:\\Out\\Client\\C1.kav", "old", /*read_only=*/true);
  m.ui.answers = {Answer::kOk};  // the client's directory is not empty: go on

  EXPECT_EQ(m.Convert("Single1", {"S1", "C:\\Out\\Server\\", "C1", "C:\\Out\\Client"}), "C1:S1");
  EXPECT_TRUE(m.ui.answers.empty());

  for (const char* kav : {"C:\\Out\\Client\\C1.kav", "C:\\Out\\Server\\S1.kav"}) {
    auto perms = std::filesystem::status(m.Host(kav)).permissions();
    EXPECT_NE(perms & std::filesystem::perms::owner_write, std::filesystem::perms::none) << kav;
    EXPECT_NE(m.files.Read(kav), "old") << kav;
  }
  EXPECT_EQ(m.registry.Read(Hive::kLocalMachine, std::string(kProjectsKey) + "\\S1", "Path"),
            "C:\\Out\\Server\\");
}

TEST_F(ConversionTest, TheTemplateRouteTakesTheProjectsOwnFormulaClassWhenInUse) {
  SingleProjectOptions plain;
  plain.name = "Plain";
  plain.folder = "C:\\Projects\\Plain";
  plain.group = false;
  plain.database.ka_formula = "1";
  m.AddSingleProject(plain);
  m.files.Write("C:\\Projects\\Plain\\KaFormula\\CFormulas.cls", "own class\r\n");
  // An old read-only class in the target is replaced.
  m.files.Write("C:\\Out\\Server\\CFormulas.cls", "stale", /*read_only=*/true);
  m.ui.answers = {Answer::kOk};  // the server's directory is not empty: go on

  EXPECT_EQ(m.Convert("Plain", kInputs), "C1:S1");
  EXPECT_TRUE(m.ui.answers.empty());
  EXPECT_EQ(m.files.Read("C:\\Out\\Server\\CFormulas.cls"), "own class\r\n");

  // Not in use: the template's class stays, though the project has its own.
  ConversionMachine other;
  other.InstallStudio();
  plain.database.ka_formula = "0";
  other.AddSingleProject(plain);
  other.files.Write("C:\\Projects\\Plain\\KaFormula\\CFormulas.cls", "own class\r\n");
  EXPECT_EQ(other.Convert("Plain", kInputs), "C1:S1");
  EXPECT_EQ(other.files.Read("C:\\Out\\Server\\CFormulas.cls"),
            other.files.Read("C:\\Kavorin\\Templates\\Projects\\Server2\\CFormulas.cls"));
}

}  // namespace
}  // namespace kav::testing

namespace kav::testing {
namespace {

TEST_F(ConversionTest, ANullWhereTextIsReadIsReportedAndTheConversionGoesOn) {
  // Bad data is no failure of the database: the step says what it could not read, the others
  // run as usual, and the role's work is kept.
  ExecSql(m.Host("C:\\Projects\\Single1\\Single1.kav"),
          "UPDATE TcfgSystem SET Value = NULL WHERE Section = 'Global' AND "
          "Entry = 'DesignerProject'");

  EXPECT_EQ(m.Convert("Single1", kInputs), "C1:S1");

  ASSERT_EQ(m.ui.boxes.size(), 2u);
  EXPECT_EQ(m.ui.boxes[0].title, "ReadClientSystemInfo");
  EXPECT_EQ(m.ui.boxes[0].text, "94   Invalid use of Null: field Value of table TcfgSystem");
  EXPECT_EQ(QueryRows(m.Host("C:\\Out\\Client\\C1.kav"),
                      "SELECT Value FROM TcfgSystem WHERE Entry = 'DesignerProject'"),
            (std::vector<std::vector<std::string>>{{"C1."}}));
}

}  // namespace
}  // namespace kav::testing

namespace kav::testing {
namespace {

TEST(ConversionOutcome, TheStatusLineAndTheOutcomeTellHowTheConversionEnded) {
  struct Case {
    const char* name;
    std::vector<std::string> omit_tables;
    bool targets_broken;  // each target's project file is a folder
    int32_t status;
    ConversionOutcome outcome;
    const char* result;
  } cases[] = {
      {"clean", {}, false, 2000, ConversionOutcome::kClean, "C1:S1"},
      {"a table missing",
       {"TidxTextFlags"},
       false,
       2004,
       ConversionOutcome::kWithMessages,
       "C1:S1"},
      {"both builders failed", {}, true, 2003, ConversionOutcome::kFailed, ""},
  };
  for (const Case& c : cases) {
    ConversionMachine m;
    m.InstallStudio();
    SingleProjectOptions single;
    single.database.omit_tables = c.omit_tables;
    m.AddSingleProject(single);
    if (c.targets_broken) {
      m.files.MakeFolder("C:\\Out\\Client\\C1.kav");
      m.files.MakeFolder("C:\\Out\\Server\\S1.kav");
      m.ui.answers = {Answer::kOk, Answer::kOk};  // both targets are not empty
    }
    LoadedConverter& converter = m.Load();
    std::string status_at_end;
    m.ui.on_box = [&](const RecordedBox& box) {
      if (box.title == "Info") status_at_end = m.dialogs->last_window()->info();
    };

    EXPECT_EQ(m.Convert("Single1", kInputs), c.result) << c.name;

    EXPECT_EQ(status_at_end, converter.texts().GetResourceText(c.status)) << c.name;
    EXPECT_EQ(converter.LastOutcome, c.outcome) << c.name;
  }
  // The English forms of the two new ends.
  TextTable english;
  english.FillTextTable();
  english.set_language_id(1033);
  EXPECT_EQ(english.GetResourceText(2004), "The conversion finished with messages.");
  EXPECT_EQ(english.GetResourceText(2003), "The conversion failed.");
}

}  // namespace
}  // namespace kav::testing
