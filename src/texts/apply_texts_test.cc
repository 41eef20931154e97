/*
 * Runs the walk over dialogs built in memory and checks which captions and properties changed. The
 * fakes start with design texts, so a text that still reads "design" proves the object was left
 * alone. Each test adds controls and items to a FakeWindow, keeps references to them, calls
 * ApplyResourceTexts and then reads the results through those references. The tag parser has a
 * table of cases of its own at the end.
 */
#include "texts/apply_texts.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>

#include "runtime/error.h"
#include "texts/text_table.h"

namespace kav {
namespace {

// A sub-item that accepts only property names already in its map, so setting a wrong name returns
// false and adds nothing.
struct FakeItem : DialogSubItem {
  std::string tag;
  std::map<std::string, std::string, std::less<>> properties;  // only these can be set
  std::string Tag() override { return tag; }
  bool SetProperty(std::string_view name, std::string_view value) override {
    auto it = properties.find(name);
    if (it == properties.end()) return false;
    it->second = value;
    return true;
  }
};

// A control that owns its sub-items by collection name and hands out plain pointers to them. The
// collections do not depend on type, so a test can give a "Label" column headers and see whether
// the walk touches them.
struct FakeControl : DialogControl {
  std::string type, tag;
  std::optional<std::string> caption;  // absent: the control has no caption
  std::map<std::string, std::vector<std::unique_ptr<FakeItem>>, std::less<>> collections;
  bool broken = false;  // every call raises, as a control of a failing toolkit might

  std::string TypeName() override { return type; }
  std::string Tag() override {
    // A RuntimeError is what Skip swallows, so the walk is expected to carry on with the next
    // control.
    if (broken) Raise(err::kItemNotFound, "Item not found in this collection");
    return tag;
  }
  bool SetCaption(std::string_view text) override {
    if (!caption) return false;
    *caption = text;
    return true;
  }
  std::vector<DialogSubItem*> SubItems(std::string_view name) override {
    if (broken) Raise(err::kItemNotFound, "Item not found in this collection");
    std::vector<DialogSubItem*> items;
    auto it = collections.find(name);
    if (it != collections.end()) {
      for (auto& item : it->second) items.push_back(item.get());
    }
    return items;
  }
  // The returned reference stays valid when more items are added: the vector moves its
  // unique_ptrs, not the items they own. The given property becomes the one name the item accepts,
  // with "design" as its starting value.
  FakeItem& AddItem(const std::string& collection, std::string item_tag, std::string property) {
    auto item = std::make_unique<FakeItem>();
    item->tag = std::move(item_tag);
    item->properties[property] = "design";
    collections[collection].push_back(std::move(item));
    return *collections[collection].back();
  }
};

struct FakeWindow : DialogWindow {
  std::string tag;
  std::string caption = "design caption";
  std::vector<std::unique_ptr<FakeControl>> controls;

  std::string Tag() override { return tag; }
  bool SetCaption(std::string_view text) override {
    caption = text;
    return true;
  }
  std::vector<DialogControl*> Controls() override {
    std::vector<DialogControl*> out;
    for (auto& c : controls) out.push_back(c.get());
    return out;
  }
  // Controls are kept in the order they are added, which is the order the walk visits them.
  // Passing std::nullopt makes a control without a caption; leaving the argument out gives it
  // "design".
  FakeControl& Add(std::string type, std::string control_tag,
                   std::optional<std::string> control_caption = "design") {
    auto c = std::make_unique<FakeControl>();
    c->type = std::move(type);
    c->tag = std::move(control_tag);
    c->caption = std::move(control_caption);
    controls.push_back(std::move(c));
    return *controls.back();
  }
};

// Gives each test a freshly filled table set to language 1031, whose texts the expectations quote;
// a test that needs another language switches it before the walk.
class ApplyTextsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    texts_.FillTextTable();
    texts_.set_language_id(1031);
  }
  TextTable texts_;
};

TEST_F(ApplyTextsTest, SetsTaggedCaptionsAndLeavesTheRest) {
  FakeWindow w;
  w.tag = "100";
  FakeControl& label = w.Add("Label", "11");
  FakeControl& lettered = w.Add("TextBox", "a", "typed");
  FakeControl& fraction = w.Add("Label", "1.5");
  FakeControl& untagged = w.Add("Frame", "");
  // The tag is a valid id here, but SetCaption returns false. The walk must accept that and not
  // give the control a caption.
  FakeControl& no_caption = w.Add("TextBox", "3", std::nullopt);
  FakeControl& padded = w.Add("CommandButton", " 52 ");
  FakeControl& broken = w.Add("Label", "51");
  broken.broken = true;
  // Carries the same tag as the broken control before it, so its new caption shows both that the
  // walk went on and that id 51 has a text the broken one did not receive.
  FakeControl& after_broken = w.Add("CommandButton", "51");

  ApplyResourceTexts(texts_, w);

  EXPECT_EQ(w.caption, "Verzeichnis auswählen");
  EXPECT_EQ(*label.caption, "Information");
  EXPECT_EQ(*lettered.caption, "typed");
  EXPECT_EQ(*fraction.caption, "design");
  EXPECT_EQ(*untagged.caption, "design");
  EXPECT_FALSE(no_caption.caption.has_value());
  EXPECT_EQ(*padded.caption, "Starten");
  EXPECT_EQ(*broken.caption, "design");
  EXPECT_EQ(*after_broken.caption, "Abbrechen");
}

TEST_F(ApplyTextsTest, SetsTheSubItemsOfListViewsAndTabStrips) {
  FakeWindow w;
  // Without a tag or a caption of its own, the list view must still have its headers visited.
  FakeControl& list = w.Add("ListView", "", std::nullopt);
  FakeItem& header = list.AddItem("ColumnHeaders", "4", "Text");
  FakeItem& plain_header = list.AddItem("ColumnHeaders", "", "Text");
  // The strip has a tag as well as tabs, so both its own caption and the tab's are expected to
  // change.
  FakeControl& tabs = w.Add("TabStrip", "2");
  FakeItem& tab = tabs.AddItem("Tabs", "8", "Caption");
  FakeItem& lettered_tab = tabs.AddItem("Tabs", "x", "Caption");
  // The type name is compared exactly; other types have no sub-items.
  FakeControl& lower = w.Add("listview", "");
  FakeItem& ignored = lower.AddItem("ColumnHeaders", "4", "Text");
  FakeControl& label = w.Add("Label", "");
  // The item has a valid tag and a "Text" property, so only the control's type keeps it from being
  // set.
  FakeItem& not_a_header = label.AddItem("ColumnHeaders", "4", "Text");

  ApplyResourceTexts(texts_, w);

  EXPECT_EQ(header.properties["Text"], "Verzeichnis");
  EXPECT_EQ(plain_header.properties["Text"], "design");
  EXPECT_EQ(*tabs.caption, "Single-Projekt");
  EXPECT_EQ(tab.properties["Caption"], "Client-Projekt");
  EXPECT_EQ(lettered_tab.properties["Caption"], "design");
  EXPECT_EQ(ignored.properties["Text"], "design");
  EXPECT_EQ(not_a_header.properties["Text"], "design");
  EXPECT_EQ(w.caption, "design caption");  // an untagged window keeps its caption
}

TEST_F(ApplyTextsTest, FollowsTheLanguageAndGivesTheSameResultTwice) {
  FakeWindow w;
  // Zero counts as an ordinary text id, unlike an empty tag.
  w.tag = "0";
  FakeControl& cancel = w.Add("CommandButton", "51");
  texts_.set_language_id(1033);
  ApplyResourceTexts(texts_, w);
  // The walk replaces texts but leaves the tags as they are, so a second pass finds the same ids
  // and sets the same texts.
  ApplyResourceTexts(texts_, w);
  EXPECT_EQ(w.caption, "Single Projekt to ClientServer Projekt");
  EXPECT_EQ(*cancel.caption, "Cancel");
}

TEST(TagToTextId, ReadsWholeNumbersOnly) {
  // 2147483647 is the largest id that fits, and one more is refused. The row of twenty nines stops
  // at its tenth digit, where the running value 9999999999 passes the limit. In "1 2" the blank
  // ends the number and the "2" is left over, while "-" and " " fail for having no digit.
  struct Case {
    const char* tag;
    bool ok;
    int32_t id;
  } cases[] = {
      {"11", true, 11},         {"0", true, 0},    {" 526 ", true, 526},
      {"-4", true, -4},         {"+7", true, 7},   {"2147483647", true, 2147483647},
      {"2147483648", false, 0}, {"", false, 0},    {" ", false, 0},
      {"a", false, 0},          {"1.5", false, 0}, {"12a", false, 0},
      {"1 2", false, 0},        {"-", false, 0},   {"99999999999999999999", false, 0},
  };
  for (const Case& c : cases) {
    // No case expects -99, so a success that forgot to store the id would fail the comparison
    // below.
    int32_t id = -99;
    EXPECT_EQ(TagToTextId(c.tag, &id), c.ok) << '"' << c.tag << '"';
    if (c.ok) {
      EXPECT_EQ(id, c.id) << '"' << c.tag << '"';
    }
  }
}

}  // namespace
}  // namespace kav
