#include "conversion/validation.h"

#include <gtest/gtest.h>

#include "fixtures/fake_central_view.h"
#include "fixtures/ui_test_machine.h"
#include "registry/product_tools.h"
#include "runtime/error.h"

namespace kav {
namespace {

using testing::FakeCentralView;
using testing::UiTestMachine;

constexpr char kTemplate[] = "C:\\Kavorin\\Templates\\Projects\\Server2";

// A single project at C:\Proj, a studio at C:\Kavorin with its server template, and inputs that
// pass every check: server S in C:\Neu\S, client K in D:\K, neither of them there yet.
struct Scene {
  Scene() {
    m.MakeFile("C:\\Proj\\Single.kav", "x");
    m.MakeFolder(kTemplate);
    m.registry.Write(Hive::kLocalMachine, kStudioKey, "Path", "C:\\Kavorin");
    view.project_name = "Single";
    view.project_path = "C:\\Proj";
    view.server_name = "S";
    view.server_path = "C:\\Neu\\S";
    view.client_name = "K";
    view.client_path = "D:\\K";
  }

  bool Run() { return IsOK(m.converter(), view.Request(), view.focus); }
  std::vector<std::string> Texts() const {
    std::vector<std::string> texts;
    for (const RecordedBox& box : m.ui.boxes) texts.push_back(box.text);
    return texts;
  }
  std::string Text(int32_t id, std::vector<std::string> values = {}) {
    return m.converter().texts().GetResourceText(id, values);
  }

  UiTestMachine m;
  FakeCentralView view;
};

TEST(IsOK, AcceptsGoodInputsAndFindsTheServerTemplate) {
  Scene s;
  EXPECT_TRUE(s.Run());
  EXPECT_TRUE(s.m.ui.boxes.empty());
  EXPECT_TRUE(s.m.HostFolderExists("C:\\Neu\\S"));
  EXPECT_TRUE(s.m.HostFolderExists("D:\\K"));
  EXPECT_EQ(s.m.converter().vars().ServerTemplatePath, kTemplate);
  EXPECT_FALSE(s.view.focus.has_value());
}

TEST(IsOK, AllBoxesEmptyShowOnlyTheFirstMessage) {
  Scene s;
  s.view = FakeCentralView{};
  EXPECT_FALSE(s.Run());
  EXPECT_EQ(s.Texts(), (std::vector<std::string>{"Bitte Geben Sie das Server Projekt Pfad an."}));
  EXPECT_EQ(s.m.ui.boxes[0].title, "Information");
  EXPECT_EQ(s.m.ui.boxes[0].buttons, Buttons::kOk);
  EXPECT_EQ(s.view.focus, Box::kServerPath);
}

TEST(IsOK, CreatesTheServerDirectoryBeforeLookingAtTheClient) {
  Scene s;
  s.view.client_path = "";
  EXPECT_FALSE(s.Run());
  EXPECT_EQ(s.Texts(), (std::vector<std::string>{s.Text(510)}));
  EXPECT_EQ(s.view.focus, Box::kClientPath);
  EXPECT_TRUE(s.m.HostFolderExists("C:\\Neu\\S"));
}

TEST(IsOK, StopsAtTheFirstFailedInput) {
  const std::string path_list = "\r >  <  \"  ?  :  *  /  \\  | \r";
  const std::string name_list = "| ? / \\ \" * < >";
  // The boxes changed from the good inputs, the one message shown (with its value), and where
  // the focus goes. The messages of CreatePath (805, 809) have no title of their own and leave
  // the focus alone.
  struct Case {
    Box box;
    const char* text;
    int32_t id;
    std::string value;
    std::optional<Box> focus;
  } cases[] = {
      {Box::kServerName, "", 501, "", Box::kServerName},
      {Box::kServerPath, "C:\\a?b", 502, path_list, Box::kServerPath},
      {Box::kServerName, "S 1", 503, name_list, Box::kServerName},
      {Box::kServerPath, "Q:\\S", 809, "Q:", std::nullopt},
      {Box::kClientName, "", 511, "", Box::kClientName},
      {Box::kClientPath, "D:\\K|L", 512, path_list, Box::kClientPath},
      {Box::kClientName, "K*", 513, name_list, Box::kClientName},
      {Box::kClientPath, "\\\\srv\\no\\K", 805, "\\\\srv\\no", std::nullopt},
      {Box::kClientName, "s", 520, "", Box::kClientName},       // the server's, other case
      {Box::kServerName, "SINGLE", 520, "", Box::kClientName},  // the single project's
      {Box::kClientName, "single", 520, "", Box::kClientName},
  };
  for (const Case& c : cases) {
    Scene t;
    t.view.Field(c.box) = c.text;
    EXPECT_FALSE(t.Run()) << c.text;
    std::vector<std::string> values;
    if (!c.value.empty()) values.push_back(c.value);
    EXPECT_EQ(t.Texts(), (std::vector<std::string>{t.Text(c.id, values)})) << c.text;
    if (!t.m.ui.boxes.empty()) {
      EXPECT_EQ(t.m.ui.boxes[0].title, c.id == 805 || c.id == 809 ? "" : "Information") << c.text;
      EXPECT_EQ(t.m.ui.boxes[0].buttons, Buttons::kOk) << c.text;
    }
    EXPECT_EQ(t.view.focus, c.focus) << c.text;
  }
}

std::string Repeated(std::string_view text, int times) {
  std::string all;
  for (int i = 0; i < times; ++i) all += text;
  return all;
}

TEST(IsOK, RefusesNamesTheProjectFilesCannotHold) {
  // Each refused before anything is written: the server's before its directory is made.
  struct Case {
    Box box;
    std::string text;
    int32_t id;
    std::vector<std::string> values;
  } cases[] = {
      {Box::kServerName, "S\u20ac\u00e4\u00ff", 0, {}},  // all in Windows-1252: accepted
      {Box::kServerName, "Server\U0001F600", 811, {"Server\U0001F600", "\U0001F600"}},
      {Box::kClientName, "K\u0142\u4e2d\u0142", 811, {"K\u0142\u4e2d\u0142", "\u0142 \u4e2d"}},
      {Box::kServerName, std::string(243, 'n'), 0, {}},
      {Box::kServerName, std::string(244, 'n'), 812, {"256", "255"}},
      // Bytes count: "\u00e4" takes two of them in a host file name.
      {Box::kClientName, Repeated("\u00e4", 122), 812, {"256", "255"}},
  };
  for (const Case& c : cases) {
    Scene t;
    t.view.Field(c.box) = c.text;
    if (c.id == 0) {
      EXPECT_TRUE(t.Run()) << c.text;
      EXPECT_TRUE(t.m.ui.boxes.empty()) << c.text;
      continue;
    }
    EXPECT_FALSE(t.Run()) << c.text;
    EXPECT_EQ(t.Texts(), (std::vector<std::string>{t.Text(c.id, c.values)})) << c.text;
    EXPECT_EQ(t.m.ui.boxes[0].title, "Information") << c.text;
    EXPECT_EQ(t.view.focus, c.box) << c.text;
    EXPECT_EQ(t.m.HostFolderExists("C:\\Neu\\S"), c.box == Box::kClientName) << c.text;
  }
}

TEST(IsOK, AsksBeforeTakingOverAnotherDirectorysRegistration) {
  const std::string key = std::string(kProjectsKey) + "\\";
  struct Case {
    const char* registered_as;  // the key's spelling
    const char* path;           // its registered "Path"
    Box box;
    std::optional<Answer> answer;  // nullopt: no question
  } cases[] = {
      {"s", "C:\\Alt\\S", Box::kServerName, Answer::kCancel},  // case-blind name
      {"S", "C:\\Alt\\S", Box::kServerName, Answer::kOk},
      {"K", "C:\\Alt\\K", Box::kClientName, Answer::kCancel},
      {"S", "c:\\neu\\s\\", Box::kServerName, std::nullopt},  // the same directory
      {"K", "D:\\K\\..\\K", Box::kClientName, std::nullopt},
      {"S", "", Box::kServerName, std::nullopt},  // no directory registered
  };
  for (const Case& c : cases) {
    const std::string label = std::string(c.registered_as) + " at " + c.path;
    Scene t;
    t.m.registry.Write(Hive::kLocalMachine, key + c.registered_as, "Path", c.path);
    if (c.answer) t.m.ui.answers = {*c.answer};
    const bool ok = t.Run();
    EXPECT_EQ(ok, c.answer != Answer::kCancel) << label;
    if (!c.answer) {
      EXPECT_TRUE(t.m.ui.boxes.empty()) << label;
      continue;
    }
    ASSERT_EQ(t.m.ui.boxes.size(), 1u) << label;
    const std::string name = c.box == Box::kServerName ? "S" : "K";
    EXPECT_EQ(t.m.ui.boxes[0].text, t.Text(813, {name, c.path})) << label;
    EXPECT_EQ(t.m.ui.boxes[0].title, "Question") << label;
    EXPECT_EQ(t.m.ui.boxes[0].buttons, Buttons::kOkCancel) << label;
    if (*c.answer == Answer::kCancel) {
      EXPECT_EQ(t.view.focus, c.box) << label;
      // Asked before the role's directory is made.
      EXPECT_EQ(t.m.HostFolderExists(c.box == Box::kServerName ? "C:\\Neu\\S" : "D:\\K"), false)
          << label;
    }
    // The registration is the builders' to write, never the validation's.
    EXPECT_EQ(t.m.registry.Read(Hive::kLocalMachine, key + c.registered_as, "Path"), c.path)
        << label;
  }
}

TEST(IsOK, LooksForTheStudioAndItsServerTemplate) {
  struct Case {
    std::optional<std::string> studio;  // the registered "Path"; nullopt: none
    const char* present;                // the folder that exists below C:\Studio
    int32_t id;
  } cases[] = {
      {std::nullopt, "", 521},
      {"", "", 521},
      {"C:\\Nirgends", "", 522},
      {"C:\\Studio", "", 523},
      {"C:\\Studio", "\\Templates", 524},
      {"C:\\Studio", "\\Templates\\Projects", 525},
      {"C:\\Studio", "\\Templates\\Projects\\Server1", 525},
  };
  for (const Case& c : cases) {
    Scene t;
    t.m.MakeFolder(std::string("C:\\Studio") + c.present);
    t.m.registry.DeleteKey(Hive::kLocalMachine, kStudioKey);
    if (c.studio) t.m.registry.Write(Hive::kLocalMachine, kStudioKey, "Path", *c.studio);
    EXPECT_FALSE(t.Run()) << c.id << " " << c.present;
    ASSERT_EQ(t.Texts(), (std::vector<std::string>{t.Text(c.id)})) << c.id << " " << c.present;
    EXPECT_EQ(t.m.ui.boxes[0].title, "Information");
    EXPECT_FALSE(t.view.focus.has_value()) << c.id << " " << c.present;
  }
}

TEST(IsOK, SetsTheTemplatePathOnlyOnSuccess) {
  Scene s;
  // Text 525 names the missing folder; ServerTemplatePath holds the studio directory until a
  // true result, and only a true result makes it the template's.
  s.m.registry.Write(Hive::kLocalMachine, kStudioKey, "Path", "C:\\Alt");
  s.m.MakeFolder("C:\\Alt\\Templates\\Projects");
  EXPECT_FALSE(s.Run());
  EXPECT_EQ(s.Texts(), (std::vector<std::string>{"Die KavorinStudio 'Templates\\Projects\\Server2' "
                                                 "Pfad ist nicht vorhanden."}));
  EXPECT_EQ(s.m.converter().vars().ServerTemplatePath, "C:\\Alt");
}

TEST(IsOK, AsksBeforeUsingADirectoryThatIsNotEmpty) {
  Scene s;
  s.m.MakeFolder("C:\\Neu\\S\\leer");  // only an empty subfolder
  s.m.ui.answers = {Answer::kCancel};
  EXPECT_FALSE(s.Run());
  ASSERT_EQ(s.m.ui.boxes.size(), 1u);
  EXPECT_EQ(s.m.ui.boxes[0].text, s.Text(506));
  EXPECT_EQ(s.m.ui.boxes[0].buttons, Buttons::kOkCancel);
  EXPECT_EQ(s.m.ui.boxes[0].title, "Question");
  EXPECT_FALSE(s.view.focus.has_value());
  EXPECT_FALSE(s.m.HostFolderExists("D:\\K"));  // nothing else happened

  // OK goes on; the client's own question names the client.
  s.m.ui.boxes.clear();
  s.m.MakeFile("D:\\K\\.hidden");
  s.m.ui.answers = {Answer::kOk, Answer::kCancel};
  EXPECT_FALSE(s.Run());
  EXPECT_EQ(s.Texts(), (std::vector<std::string>{s.Text(506), s.Text(516)}));
  EXPECT_EQ(s.m.ui.boxes[1].buttons, Buttons::kOkCancel);
  EXPECT_EQ(s.m.ui.boxes[1].title, "Question");

  s.m.ui.boxes.clear();
  s.m.ui.answers = {Answer::kOk, Answer::kOk};
  EXPECT_TRUE(s.Run());
  EXPECT_EQ(s.Texts(), (std::vector<std::string>{s.Text(506), s.Text(516)}));
  EXPECT_TRUE(s.m.ui.answers.empty());  // both questions were asked
}

TEST(IsOK, RefusesTheSingleProjectsOwnDirectoryHoweverItIsSpelt) {
  // "Z" stands for C:\Proj's host folder seen through Z:, the whole host.
  const std::string spellings[] = {"C:\\Proj", "c:\\proj\\", "C:\\Nicht\\..\\Proj", "Y:\\PROJ",
                                   "Z"};
  for (const std::string& spelling : spellings) {
    for (Box box : {Box::kServerPath, Box::kClientPath}) {
      Scene t;
      std::string path = spelling;
      if (path == "Z") {
        path = "Z:" + t.m.Host("C:\\Proj");
        std::replace(path.begin(), path.end(), '/', '\\');
      }
      t.view.Field(box) = path;
      EXPECT_FALSE(t.Run()) << path;
      ASSERT_EQ(t.Texts(), (std::vector<std::string>{t.Text(810)})) << path;
      EXPECT_EQ(t.m.ui.boxes[0].title, "Information") << path;
      EXPECT_EQ(t.view.focus, box) << path;
    }
  }
  Scene s;
  // A directory beside it, or below it, is another directory.
  s.view.server_path = "C:\\Proj\\Server";
  s.view.client_path = "C:\\Proj2";
  EXPECT_TRUE(s.Run());
  EXPECT_TRUE(s.m.ui.boxes.empty());
}

// A target that is a folder of the single project's group members, or would put a member's copy
// there, is refused before anything is written into it: the copy would overwrite the member.
TEST(IsOK, RefusesADirectoryThatHoldsFilesOfTheSingleProjectsMembers) {
  const std::string tools = "C:\\Projekte\\Anlage\\..\\Tools\\Tools.vbp";
  struct Case {
    Box box;
    const char* path;
    const char* folder;  // as the message names it; nullptr: accepted
    std::string project;
  } cases[] = {
      // The member ..\Tools\Tools.vbp would be copied to <client>\Tools, its own folder.
      {Box::kClientPath, "C:\\Projekte", "C:\\Projekte\\Tools", tools},
      {Box::kClientPath, "c:\\projekte\\TOOLS", "c:\\projekte\\TOOLS", tools},
      // A folder that holds a file the member names.
      {Box::kClientPath, "C:\\Projekte\\Tools\\Forms", "C:\\Projekte\\Tools\\Forms", tools},
      {Box::kServerPath, "D:\\Shared\\", "D:\\Shared\\", "D:\\Shared\\Lib.vbp"},
      {Box::kServerPath, "C:\\Projekte\\Neu", nullptr, ""},
      {Box::kClientPath, "C:\\Projekte\\Neu", nullptr, ""},
  };
  for (const Case& c : cases) {
    Scene s;
    s.m.MakeFile("C:\\Projekte\\Anlage\\Anlage.kav", "x");
    s.m.MakeFile("C:\\Projekte\\Anlage\\Anlage.vbg",
                 "VBGROUP 5.0\r\nStartupProject=Anlage.vbp\r\nProject=..\\Tools\\Tools.vbp\r\n"
                 "Project=D:\\Shared\\Lib.vbp\r\n");
    s.m.MakeFile("C:\\Projekte\\Tools\\Tools.vbp", "Type=OleDll\r\nForm=Forms\\F.frm\r\n");
    s.m.MakeFile("C:\\Projekte\\Tools\\Forms\\F.frm", "Begin VB.Form F\r\nEnd\r\n");
    s.m.MakeFile("D:\\Shared\\Lib.vbp", "Type=OleDll\r\n");
    s.view.project_name = "Anlage";
    s.view.project_path = "C:\\Projekte\\Anlage";
    s.view.Field(c.box) = c.path;
    if (c.folder == nullptr) {
      EXPECT_TRUE(s.Run()) << c.path;
      EXPECT_TRUE(s.m.ui.boxes.empty()) << c.path;
      continue;
    }
    EXPECT_FALSE(s.Run()) << c.path;
    EXPECT_EQ(s.Texts(), (std::vector<std::string>{s.Text(820, {c.folder, c.project})})) << c.path;
    EXPECT_EQ(s.view.focus, c.box) << c.path;
  }
}

// Two conversions never write into one folder at once: the later one is refused while the
// earlier holds the folder, under whatever name it is given.
TEST(IsOK, RefusesATargetThatAnotherConversionHolds) {
  Scene s;
  s.m.MakeFolder("D:\\K");
  std::unique_ptr<FolderLock> other = s.m.converter().fs().TryLockFolder("d:\\k\\");
  ASSERT_NE(other, nullptr);
  EXPECT_FALSE(s.Run());
  EXPECT_EQ(s.Texts(), (std::vector<std::string>{s.Text(821, {"D:\\K"})}));
  EXPECT_EQ(s.view.focus, Box::kClientPath);
  EXPECT_TRUE(s.m.converter().target_locks.empty()) << "the server's lock was kept";
  // Refused before either role's folder was made.
  EXPECT_FALSE(s.m.HostFolderExists("C:\\Neu"));

  other.reset();
  s.m.ui.boxes.clear();
  EXPECT_TRUE(s.Run());
  EXPECT_TRUE(s.m.ui.boxes.empty());
  // Held now for the conversion that follows.
  EXPECT_EQ(s.m.converter().target_locks.size(), 2u);
  EXPECT_EQ(s.m.converter().fs().TryLockFolder("C:\\Neu\\S"), nullptr);
}

TEST(IsOK, AllowsServerAndClientInOneDirectory) {
  Scene s;
  s.view.server_path = "D:\\Beide";
  s.view.client_path = "d:\\beide\\";
  EXPECT_TRUE(s.Run());
  EXPECT_TRUE(s.m.ui.boxes.empty());
}

TEST(IsOK, ReportsARunTimeErrorUnderItsOwnName) {
  Scene s;
  s.m.faults.FailMatching("FileSystem::CountSubFolders", "C:\\Neu\\S", err::kPermissionDenied,
                          "Permission denied: the server folder");
  EXPECT_FALSE(s.Run());
  ASSERT_EQ(s.m.ui.boxes.size(), 1u);
  EXPECT_EQ(s.m.ui.boxes[0].text, "70     Permission denied: the server folder");
  EXPECT_EQ(s.m.ui.boxes[0].title, "IsOK");
}

}  // namespace
}  // namespace kav
