/*
 * Runs the character checks, the device name test and the folder-making routine against a
 * simulated machine, and compares verdicts, exact message texts and the folders asked for. Where a
 * table of cases can raise messages, each case gets a new UiTestMachine, so a count of one box
 * belongs to that case alone. After a call, m.ui.boxes holds the messages shown and m.faults.log()
 * the calls made, from which Created filters the folder creations.
 */
#include "converter/path_checks.h"

#include <gtest/gtest.h>

#include "fixtures/ui_test_machine.h"

namespace kav {
namespace {

using testing::UiTestMachine;

// The folders made through the file system since call number `from`, in order.
std::vector<std::string> Created(UiTestMachine& m, size_t from = 0) {
  std::vector<std::string> made;
  const std::vector<testing::PortCall>& calls = m.faults.log();
  // A test can pass the log size taken before a call as `from` and so see only the folders that
  // call asked for.
  for (size_t i = from; i < calls.size(); ++i) {
    if (calls[i].operation == "FileSystem::CreateFolder") made.push_back(calls[i].path);
  }
  return made;
}

// The whole text expected for message 530: the sentence, three blanks, the path character list
// with its two carriage returns, three blanks. One blank more or less fails the comparison.
const char kPathRefusal[] =
    "Die Pfad Angabe enthält unerlaubte Zeichen   \r >  <  \"  ?  :  *  /  \\  | \r   ";

TEST(PathChecks, ListsTheForbiddenCharacters) {
  // The 27 are nine forbidden characters, two blanks in each of the eight gaps and one blank at
  // each end: 9 + 16 + 2.
  EXPECT_EQ(PathCharacterList().size(), 29u);  // CR, the 27 characters, CR
  EXPECT_EQ(NameCharacterList().size(), 15u);
}

// Skipping the text before the first backslash lets a drive's colon through, so "C:\a:b" is
// refused for its second colon. Empty components pass, as a share's leading backslashes and a
// trailing backslash need.
TEST(PathChecks, CheckPathStringTestsEveryComponentButTheFirst) {
  struct Case {
    const char* path;
    bool ok;
  } cases[] = {
      {"C:\\Projekte\\Server", true},
      {"C:\\Eigene Dateien\\Server", true},  // blanks are allowed
      {"\\\\srv\\share\\dir", true},
      {"a*b\\c", true},  // the first component is never tested
      {"Server", true},
      {"", true},
      {"C:", false},  // no "\": the whole text is tested
      {"C:\\a:b", false},
      {"C:\\a\\b?", false},
      {"C:\\a|b", false},
      {"C:\\a/b", false},
      {"C:\\a\"b", false},
      {"C:\\a*b", false},
      {"C:\\a>b", false},
      {"C:\\a<b", false},
      {"C:\\dir\\", true},
      {"C:\\ä\\€", true},
  };
  for (const Case& c : cases) {
    UiTestMachine m;
    EXPECT_EQ(CheckPathString(m.converter(), c.path, 530), c.ok) << c.path;
    if (c.ok) {
      EXPECT_TRUE(m.ui.boxes.empty()) << c.path;
    } else {
      // ASSERT leaves the test when the count is wrong; EXPECT would go on to read boxes[0] of a
      // possibly empty list.
      ASSERT_EQ(m.ui.boxes.size(), 1u) << c.path;
      EXPECT_EQ(m.ui.boxes[0].text, kPathRefusal) << c.path;
      EXPECT_EQ(m.ui.boxes[0].title, "Information") << c.path;
      EXPECT_EQ(m.ui.boxes[0].buttons, Buttons::kOk) << c.path;
    }
  }
}

TEST(PathChecks, CheckPathStringShowsTheCallersText) {
  UiTestMachine m;
  // 512 is the bad_path number of kClientRole, so the sentence names the client project, while the
  // list of characters is the same as for 530.
  EXPECT_FALSE(CheckPathString(m.converter(), "D:\\x\\y?", 512));
  ASSERT_EQ(m.ui.boxes.size(), 1u);
  EXPECT_EQ(m.ui.boxes[0].text,
            "Die Pfad Angabe für Client Projekt enthält unerlaubte Zeichen   \r >  <  \"  ?  :  *  "
            "/  \\  | \r   ");
}

// The ninth character is the blank, which the message does not make visible, since blanks separate
// the other eight there. A colon passes here ("Server:1"), but CheckNameIsFileName refuses it.
TEST(PathChecks, CheckNameStringRefusesNineCharacters) {
  struct Case {
    const char* name;
    bool ok;
  } cases[] = {
      {"Server", true},    {"Server:1", true}, {"", true},     {"Süd-Kessel_2", true},
      {"Server 1", false}, {"a?b", false},     {"a|b", false}, {"a/b", false},
      {"a\\b", false},     {"a\"b", false},    {"a*b", false}, {"a<b", false},
      {"a>b", false},
  };
  for (const Case& c : cases) {
    UiTestMachine m;
    EXPECT_EQ(CheckNameString(m.converter(), c.name, 503), c.ok) << c.name;
    if (c.ok) {
      EXPECT_TRUE(m.ui.boxes.empty()) << c.name;
    } else {
      ASSERT_EQ(m.ui.boxes.size(), 1u) << c.name;
      EXPECT_EQ(m.ui.boxes[0].text,
                "Die Projektnamen Angabe für Server Projekt enthält unerlaubte Zeichen   | ? / \\ "
                "\" * < >   ")
          << c.name;
      EXPECT_EQ(m.ui.boxes[0].title, "Information") << c.name;
    }
  }
}

TEST(PathChecks, CreatePathMakesEachMissingLevelInOrder) {
  UiTestMachine m;
  EXPECT_TRUE(CreatePath(m.converter(), "C:\\a\\b\\c"));
  EXPECT_EQ(Created(m), (std::vector<std::string>{"C:\\a", "C:\\a\\b", "C:\\a\\b\\c"}));
  EXPECT_TRUE(m.HostFolderExists("C:\\a\\b\\c"));
  EXPECT_TRUE(m.ui.boxes.empty());

  // Existing levels are kept (found in any spelling), and an empty part makes nothing.
  size_t before = m.faults.log().size();
  // Only "neu" is missing. The creation call gets the path as typed, with the lower-case drive and
  // the doubled backslash, but without the trailing one.
  EXPECT_TRUE(CreatePath(m.converter(), "c:\\A\\b\\\\neu\\"));
  EXPECT_EQ(Created(m, before), (std::vector<std::string>{"c:\\A\\b\\\\neu"}));
  // The new folder must land inside the existing "a"; HostFolderExists tells "a" from "A", so a
  // second folder beside it would show.
  EXPECT_TRUE(m.HostFolderExists("C:\\a\\b\\neu"));
  EXPECT_FALSE(m.HostFolderExists("C:\\A"));
  EXPECT_TRUE(m.ui.boxes.empty());
}

// The start of the path decides the refusal. Text before the first backslash is taken as the
// drive, even "Projekte" or nothing at all. For a share the message names just server and share,
// and a text without a backslash is reported as a directory.
TEST(PathChecks, CreatePathRefusals) {
  struct Case {
    const char* path;
    const char* text;
    const char* title;
  } cases[] = {
      {"Q:\\x", "Das Laufwerk Q: ist nicht vorhanden.", ""},
      {"Projekte\\Server", "Das Laufwerk Projekte ist nicht vorhanden.", ""},  // no drive
      {"\\Projekte\\Server", "Das Laufwerk  ist nicht vorhanden.", ""},
      {"\\\\srv\\none\\x", "Das angewählte Verzeichnis '\\\\srv\\none' ist nicht vorhanden.", ""},
      {"\\\\other\\share\\x\\y",
       "Das angewählte Verzeichnis '\\\\other\\share' ist nicht vorhanden.", ""},
      {"abc", "Das angewählte Verzeichnis 'abc' ist nicht vorhanden.", ""},
      {"C:\\neu\\a?b", kPathRefusal, "Information"},
  };
  for (const Case& c : cases) {
    UiTestMachine m;
    EXPECT_FALSE(CreatePath(m.converter(), c.path)) << c.path;
    // The refusal must come before the first creation: for "C:\neu\a?b" not even "C:\neu" may be
    // made, or a refused path would leave folders behind.
    EXPECT_TRUE(Created(m).empty()) << c.path;
    ASSERT_EQ(m.ui.boxes.size(), 1u) << c.path;
    EXPECT_EQ(m.ui.boxes[0].text, c.text) << c.path;
    EXPECT_EQ(m.ui.boxes[0].title, c.title) << c.path;
    EXPECT_EQ(m.ui.boxes[0].buttons, Buttons::kOk) << c.path;
  }
}

TEST(PathChecks, CreatePathOnAShare) {
  UiTestMachine m;
  // Server and share together act as the root: they are not created, and making starts one level
  // below them.
  EXPECT_TRUE(CreatePath(m.converter(), "\\\\srv\\share\\x\\y"));
  EXPECT_EQ(Created(m), (std::vector<std::string>{"\\\\srv\\share\\x", "\\\\srv\\share\\x\\y"}));
  EXPECT_TRUE(m.HostFolderExists("\\\\srv\\share\\x\\y"));
  EXPECT_TRUE(m.ui.boxes.empty());
}

TEST(PathChecks, CreatePathPassesAnExistingFolderUnchecked) {
  UiTestMachine m;
  // "C:" names C:'s current directory, which exists; CheckPathString would refuse the colon.
  EXPECT_TRUE(CreatePath(m.converter(), "C:"));
  EXPECT_TRUE(m.ui.boxes.empty());
}

TEST(PathChecks, CreatePathReportsAFolderThatCannotBeMade) {
  UiTestMachine m;
  // E: is mapped, but its folder is missing.
  EXPECT_FALSE(CreatePath(m.converter(), "E:\\x\\y"));
  // A single box shows that making stopped at "E:\x", the first level below the drive, without a
  // further message for "y".
  ASSERT_EQ(m.ui.boxes.size(), 1u);
  EXPECT_EQ(m.ui.boxes[0].title, "CreatePath");
  EXPECT_EQ(m.ui.boxes[0].buttons, Buttons::kOk);
  EXPECT_EQ(m.ui.boxes[0].text, "71     Disk not ready: E:\\x");
}

TEST(PathChecks, DeviceNamesAreReservedInAnyCaseAndWithAnExtension) {
  // The part before the first dot counts, without its trailing blanks: "aux.tar.gz" gives "aux"
  // and "CON .x" gives "CON".
  for (const char* name : {"CON", "con", "Prn", "AUX", "nul", "COM1", "com9", "LPT1", "lpt9",
                           "NUL.txt", "con.kav", "CON .x", "aux.tar.gz"}) {
    EXPECT_TRUE(IsReservedDeviceName(name)) << name;
  }
  // COM and LPT need exactly one digit from 1 to 9, so "COM0" and "COM10" pass; ".con" has nothing
  // before its dot.
  for (const char* name : {"", "CONSOLE", "COM", "COM0", "COM10", "LPT", "xCON", "NULL", ".con",
                           "Com1x", "LPT0.txt"}) {
    EXPECT_FALSE(IsReservedDeviceName(name)) << name;
  }
}

// What Windows cannot make a file or folder of is refused with a message that names the box and
// the character or name; every other text passes without a message.
TEST(PathChecks, NamesAndPathsTheTargetsCannotHoldAreRefused) {
  struct Case {
    bool path;  // CheckPathIsFolderPath, else CheckNameIsFileName
    std::string text;
    std::string message;  // "" when it passes
  };
  // The literals are split before "d" because a hex escape takes in the hex digits that follow it,
  // and "d" is one. Positions in the messages count bytes from 1: "Halle S" fills seven, so 0xFC
  // stands at 8. The components "." and ".." pass, although "Server." is refused for its final
  // dot.
  const std::vector<Case> cases = {
      {false, "Server1", ""},
      {false,
       "Halle S\xC3\xBC"
       "d",
       ""},
      {false, "", ""},
      {false, "Linie:1",
       "Die Angabe 'Server-Projekt Name' enthält das Zeichen ':', das Windows in Datei- und "
       "Verzeichnisnamen nicht erlaubt."},
      {false, "Li\tnie",
       "Die Angabe 'Server-Projekt Name' enthält das Zeichen U+0009, das Windows in Datei- und "
       "Verzeichnisnamen nicht erlaubt."},
      {false, "COM3",
       "Die Angabe 'Server-Projekt Name' enthält den Namen 'COM3', den Windows für ein Gerät "
       "reserviert."},
      {false, "Server.",
       "Die Angabe 'Server-Projekt Name' enthält den Namen 'Server.', der auf '.' endet: Windows "
       "lässt Leerzeichen und Punkte am Ende eines Namens weg."},
      {false,
       "Halle S\xFC"
       "d",
       "Die Angabe 'Server-Projekt Name' ist kein UTF-8-Text: das Byte 0xFC an Stelle 8 ist kein "
       "Zeichen."},
      {true, "C:\\Projekte\\Server", ""},
      {true, "C:\\Projekte\\..\\Server\\.\\", ""},
      {true, "\\\\srv\\share\\dir", ""},
      {true, "C:\\Eigene Dateien\\Server", ""},
      {true, "C:\\Projekte\\nul\\x",
       "Die Angabe 'Server-Projekt Verzeichnis' enthält den Namen 'nul', den Windows für ein "
       "Gerät reserviert."},
      {true, "C:\\Projekte \\x",
       "Die Angabe 'Server-Projekt Verzeichnis' enthält den Namen 'Projekte ', der auf ' ' endet: "
       "Windows lässt Leerzeichen und Punkte am Ende eines Namens weg."},
      {true, "C:\\Pro\x1Fjekte",
       "Die Angabe 'Server-Projekt Verzeichnis' enthält das Zeichen U+001F, das Windows in Datei- "
       "und Verzeichnisnamen nicht erlaubt."},
      {true, "C:\\Projekte\\S\xE4",
       "Die Angabe 'Server-Projekt Verzeichnis' ist kein UTF-8-Text: das Byte 0xE4 an Stelle 14 "
       "ist kein Zeichen."},
  };
  for (const Case& c : cases) {
    UiTestMachine m;
    // The Box chooses the label quoted in the message: 'Server-Projekt Verzeichnis' for
    // kServerPath, 'Server-Projekt Name' for kServerName.
    const bool ok = c.path ? CheckPathIsFolderPath(m.converter(), c.text, Box::kServerPath)
                           : CheckNameIsFileName(m.converter(), c.text, Box::kServerName);
    EXPECT_EQ(ok, c.message.empty()) << c.text;
    if (c.message.empty()) {
      EXPECT_TRUE(m.ui.boxes.empty()) << c.text;
      continue;
    }
    ASSERT_EQ(m.ui.boxes.size(), 1u) << c.text;
    EXPECT_EQ(m.ui.boxes[0].text, c.message) << c.text;
    EXPECT_EQ(m.ui.boxes[0].title, "Information") << c.text;
  }
}

}  // namespace
}  // namespace kav
