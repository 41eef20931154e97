#include "texts/text_table.h"

#include <gtest/gtest.h>

namespace kav {
namespace {

TEST(TextTable, LooksUpTextsWithPlaceholdersAndEscapes) {
  TextTable t;
  t.FillTextTable();
  EXPECT_EQ(t.size(), 82u);
  EXPECT_EQ(t.GetResourceText(526), "Die angegebene Single Projekt ist nicht vorhanden.");
  EXPECT_EQ(t.GetResourceText(1001, {"12,3"}), "Der Konvertierung dauerte ca. '12,3 sek'");
  EXPECT_EQ(t.GetResourceText(502, {"X"}),
            "Die Pfad Angabe für Server Projekt enthält unerlaubte Zeichen   X   ");
  EXPECT_EQ(t.GetResourceText(524),
            "Die KavorinStudio 'Templates\\Projects' Pfad ist nicht vorhanden.");
  EXPECT_EQ(t.GetResourceText(4711), "@4711");
  EXPECT_EQ(t.GetResourceText(1000), "@1000");
  // A value holding "@" or "\" goes in unchanged and is not scanned again.
  EXPECT_EQ(t.GetResourceText(805, {"C:\\a@b\\n"}),
            "Das angewählte Verzeichnis 'C:\\a@b\\n' ist nicht vorhanden.");
}

TEST(TextTable, ResolvesStoredTexts) {
  struct Case {
    const char* stored;
    const char* expected;
  } cases[] = {
      {"a@b", "ab"},             // a lone "@" is dropped
      {"\\@1@", "@1@"},          // an escaped "@" starts no placeholder
      {"\\q", "q"},              // an unknown escape drops the backslash only
      {"a\\\\b", "a\\b"},        // a doubled backslash is one
      {"x\\ny\\tz", "x\ny\tz"},  // line feed and tab
      {"end\\", "end"},          // a backslash at the end goes
      {"@ 1@!", "v!"},           // blanks before the number are skipped
      {"@2@|@1@", "|v"},         // a placeholder without a value becomes empty
      {"@x@", ""},               // no number: placeholder 0, no value
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ResolveText(c.stored, {"v"}), c.expected) << c.stored;
  }
}

TEST(TextTable, KeepsTheFirstEntryOfAnIdAndFillsOnce) {
  TextTable t;
  t.AddResourceText(526, {"eins", "one"});
  t.FillTextTable();
  t.FillTextTable();
  EXPECT_EQ(t.size(), 82u);
  EXPECT_EQ(t.GetResourceText(526), "eins");
}

TEST(TextTable, ChoosesTheColumnByLanguageAndFallsBackToGerman) {
  TextTable t;
  t.FillTextTable();
  t.set_language_id(1033);
  EXPECT_EQ(t.GetResourceText(51), "Cancel");
  EXPECT_EQ(t.GetResourceText(526), "Die angegebene Single Projekt ist nicht vorhanden.");
  t.set_language_id(2055);  // German (Switzerland)
  EXPECT_EQ(t.GetResourceText(51), "Abbrechen");
  t.AddResourceText(9000, {"nur deutsch", ""});
  t.set_language_id(1033);
  EXPECT_EQ(t.GetResourceText(9000), "nur deutsch");
}

}  // namespace
}  // namespace kav

#include "fixtures/ui_test_machine.h"
#include "registry/product_tools.h"

namespace kav {
namespace {

TEST(TextModuleStart, ReadsTheLanguageAndFillsTheTableWhateverTheRegistryHolds) {
  struct Case {
    const char* lcid;  // nullptr: no value
    int32_t language;
    const char* cancel_text;
    const char* message;  // the trap's message, or "" for none
  } cases[] = {
      {nullptr, 1031, "Abbrechen", ""},
      {"fehler", 1031, "Abbrechen", ""},  // the missing-value mark in any case
      {"1033", 1033, "Cancel", ""},
      {" 2055 ", 2055, "Abbrechen", ""},
      {"abc", 1031, "Abbrechen", "13     Type mismatch: the language id \"abc\" is no number"},
  };
  for (const auto& c : cases) {
    testing::UiTestMachine m;
    if (c.lcid) m.registry.Write(Hive::kLocalMachine, kStudioKey, "LCID", c.lcid);
    TextTable t;
    t.Start(m.converter().tools(), m.ui, "InitMe");
    EXPECT_EQ(t.language_id(), c.language) << (c.lcid ? c.lcid : "none");
    EXPECT_EQ(t.size(), 82u) << (c.lcid ? c.lcid : "none");
    EXPECT_EQ(t.GetResourceText(51), c.cancel_text) << (c.lcid ? c.lcid : "none");
    if (*c.message) {
      ASSERT_EQ(m.ui.boxes.size(), 1u) << c.lcid;
      EXPECT_EQ(m.ui.boxes[0].text, c.message);
      EXPECT_EQ(m.ui.boxes[0].title, "InitMe");
    } else {
      EXPECT_TRUE(m.ui.boxes.empty()) << (c.lcid ? c.lcid : "none");
    }
  }
}

}  // namespace
}  // namespace kav
