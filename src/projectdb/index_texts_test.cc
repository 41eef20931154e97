/*
 * Checks the pruning of index groups and texts for both roles, on large generated trees and on
 * small hand-made ones. The generated trees are compared with a twin database on which plain SQL
 * did the same job; the small ones are compared with rows written out in the test. Each database
 * is built, altered by SQL if needed, opened, pruned through the converter, and closed before its
 * rows are queried. The error cases also look at the recorded message boxes, since the outer call
 * returns true even when a type failed.
 */
#include "projectdb/index_texts.h"

#include <gtest/gtest.h>

#include "fixtures/test_rig.h"

namespace kav {
namespace {

using testing::GroupRow;
using testing::ProjectDbOptions;
using testing::ProjectDbRig;
using testing::TextRow;
using Rows = std::vector<std::vector<std::string>>;

// Delete is an SQL keyword and has to be quoted to be read as a column name. Sorting by rowid
// makes the comparison cover the order of the records as well as their contents.
constexpr char kGroupsQuery[] =
    "SELECT ID, ParentID, Name, Type, Rename, \"Delete\", Parameter FROM TidxGroups ORDER BY rowid";
constexpr char kTextIdsQuery[] = "SELECT ID FROM TidxTexts ORDER BY rowid";

// Takes the first field of each row, so a row must have at least one field.
std::vector<std::string> Column(const Rows& rows) {
  std::vector<std::string> column;
  for (const auto& row : rows) column.push_back(row[0]);
  return column;
}

// Three sizes for two roles make six runs, and the label tells them apart when one fails.
TEST(RemoveIndexTexts, LeavesWhatSetBasedSqlLeavesOnAGeneratedTree) {
  struct Size {
    int groups, texts;
  } sizes[] = {{36, 180}, {600, 6000}, {5000, 9000}};
  for (const Size& size : sizes) {
    for (bool server : {true, false}) {
      const Role& role = server ? kServerRole : kClientRole;
      std::string label = std::string(role.remove_index_texts) + " " + std::to_string(size.groups) +
                          "/" + std::to_string(size.texts);
      ProjectDbRig rig;
      ProjectDbOptions options;
      options.groups = size.groups;
      options.texts = size.texts;
      std::string path = rig.OpenBuilt(role, options);
      // The twin is built from the same options under another name, so both databases start with
      // the same rows and differ only in how they are pruned.
      std::string reference = rig.Build(options, "Reference");
      testing::ReferenceConversion conversion;
      conversion.server = server;
      testing::ExecSql(rig.Host(reference), testing::ReferenceSql(options, conversion));

      EXPECT_TRUE(RemoveIndexTexts(rig.converter(), role)) << label;
      rig.Close(role);
      EXPECT_TRUE(rig.ui().boxes.empty()) << label;
      Rows groups = testing::QueryRows(rig.Host(path), kGroupsQuery);
      EXPECT_EQ(groups, testing::QueryRows(rig.Host(reference), kGroupsQuery)) << label;
      EXPECT_EQ(testing::QueryRows(rig.Host(path), kTextIdsQuery),
                testing::QueryRows(rig.Host(reference), kTextIdsQuery))
          << label;
      // The generated tree has groups of every type, so each role really removed some.
      EXPECT_LT(groups.size(), static_cast<size_t>(size.groups)) << label;
    }
  }
}

// A small tree: removed groups first in the table, nested, with a kept type inside; a second
// top-level type-0 group; a text filed in no group.
ProjectDbOptions EdgeTree() {
  ProjectDbOptions options;
  // A group row gives ID, parent ID, name and type; a text row gives ID, group ID and text. Group
  // 3 is of a kept type inside group 2, which the server removes, and text 8 names a group 99 that
  // does not exist.
  options.group_rows = std::vector<GroupRow>{
      {1, 0, "Alpha", 0},   {2, 1, "Alpha inner", 0}, {3, 2, "Kept inside", 7},
      {4, 0, "Beta", -101}, {5, 0, "Screens", -1},    {6, 0, "Omega", 0},
  };
  options.text_rows = std::vector<TextRow>{
      {1, 5, "first"}, {2, 1, "a"}, {3, 2, "b"}, {4, 3, "c"},
      {5, 4, "d"},     {6, 6, "e"}, {7, 5, "f"}, {8, 99, "filed nowhere"},
  };
  return options;
}

// Type 0 comes first in the server's list: groups 1, 2 and 6 go with texts 2, 3 and 6, and the
// fresh group follows group 5 as number 6. Type -101 then takes group 4 with text 5. Group 3 keeps
// its parent ID 2 although that group is gone, and text 4 stays with it.
TEST(RemoveIndexTexts, ServerDropsItsTypesAndGivesTypeZeroAFreshGroup) {
  ProjectDbRig rig;
  std::string path = rig.OpenBuilt(kServerRole, EdgeTree());
  EXPECT_TRUE(RemoveServerIndexTexts(rig.converter()));
  rig.Close(kServerRole);
  EXPECT_TRUE(rig.ui().boxes.empty());
  // The fresh group takes the ID after the largest left when type 0 was done (Beta, 4, went
  // later); it bears the name of the last top-level type-0 group.
  EXPECT_EQ(testing::QueryRows(rig.Host(path), kGroupsQuery),
            (Rows{{"3", "2", "Kept inside", "7", "-1", "0", "3"},
                  {"5", "0", "Screens", "-1", "-1", "0", "0"},
                  {"6", "0", "Omega", "0", "-1", "0", "0"}}));
  EXPECT_EQ(Column(testing::QueryRows(rig.Host(path), kTextIdsQuery)),
            (std::vector<std::string>{"1", "4", "7", "8"}));
}

// Of the client's types only -1 occurs in this tree, so just group 5 goes, together with texts 1
// and 7.
TEST(RemoveIndexTexts, ClientDropsOnlyItsTypesAndAddsNothing) {
  ProjectDbRig rig;
  std::string path = rig.OpenBuilt(kClientRole, EdgeTree());
  EXPECT_TRUE(RemoveClientIndexTexts(rig.converter()));
  rig.Close(kClientRole);
  EXPECT_EQ(Column(testing::QueryRows(rig.Host(path), kGroupsQuery)),
            (std::vector<std::string>{"1", "2", "3", "4", "6"}));
  // The first text goes with its group; types 0 and -101 keep theirs.
  EXPECT_EQ(Column(testing::QueryRows(rig.Host(path), kTextIdsQuery)),
            (std::vector<std::string>{"2", "3", "4", "5", "6", "8"}));
}

// Without a group of type 0 there is no old name to take over, yet the fresh group is still added,
// with an empty name and the next ID, 3. Texts of the other types stay.
TEST(RemoveIndexTextType, ServerWithoutTypeZeroAddsAnEmptyNamedGroup) {
  ProjectDbRig rig;
  ProjectDbOptions options;
  options.group_rows = std::vector<GroupRow>{{1, 0, "Screens", -1}, {2, 0, "Beta", -101}};
  options.text_rows = std::vector<TextRow>{{1, 1, "a"}, {2, 2, "b"}};
  std::string path = rig.OpenBuilt(kServerRole, options);
  EXPECT_TRUE(RemoveServerIndextTextType(rig.converter(), 0));
  rig.Close(kServerRole);
  EXPECT_EQ(testing::QueryRows(rig.Host(path), kGroupsQuery),
            (Rows{{"1", "0", "Screens", "-1", "-1", "0", "1"},
                  {"2", "0", "Beta", "-101", "0", "0", "2"},
                  {"3", "0", "", "0", "-1", "0", "0"}}));
  EXPECT_EQ(testing::QueryRows(rig.Host(path), "SELECT count(*) FROM TidxTexts"), (Rows{{"2"}}));
}

TEST(RemoveIndexTextType, AGroupWithANullParentIsNotTheTopLevelOne) {
  ProjectDbRig rig;
  ProjectDbOptions options;
  options.group_rows = std::vector<GroupRow>{{1, 0, "Top", 0}, {2, 0, "Loose", 0}};
  options.text_rows = std::vector<TextRow>{};
  std::string path = rig.Build(options);
  // The group with the Null parent stands last in the table. Were it taken for a top-level group,
  // its name "Loose" would replace "Top" in the fresh group.
  testing::ExecSql(rig.Host(path), "UPDATE TidxGroups SET ParentID = NULL WHERE ID = 2");
  rig.Open(kServerRole, path);
  rig.OpenAllTables(kServerRole);
  EXPECT_TRUE(RemoveServerIndextTextType(rig.converter(), 0));
  rig.Close(kServerRole);
  EXPECT_TRUE(rig.ui().boxes.empty());
  EXPECT_EQ(testing::QueryRows(rig.Host(path), "SELECT ID, Name FROM TidxGroups"),
            (Rows{{"1", "Top"}}));
}

// The two cases fail at different points of type 0. The Null Name is met before group 1 is
// deleted, so that group and its text remain. The lacking Parameter column is met only while the
// fresh group is filled in, when the old group and text are gone and the new record is not yet
// stored, so nothing remains. In both cases type -101 still removes group 2 and text 2.
TEST(RemoveIndexTexts, AnErrorStopsTypeZeroButNotTheOtherTypes) {
  struct Case {
    const char* damage;
    const char* message;
    Rows groups_left, texts_left;  // type 0 stopped where the error came, -101 went
  } cases[] = {
      {"UPDATE TidxGroups SET Name = NULL WHERE ID = 1",
       "94     Invalid use of Null: field Name of table TidxGroups", Rows{{"1"}}, Rows{{"1"}}},
      {"ALTER TABLE TidxGroups DROP COLUMN Parameter",
       "3265     Item not found in this collection: field Parameter of table TidxGroups", Rows{},
       Rows{}},
  };
  for (const Case& c : cases) {
    ProjectDbRig rig;
    ProjectDbOptions options;
    options.group_rows = std::vector<GroupRow>{{1, 0, "Top", 0}, {2, 0, "Beta", -101}};
    options.text_rows = std::vector<TextRow>{{1, 1, "a"}, {2, 2, "b"}};
    std::string path = rig.Build(options);
    testing::ExecSql(rig.Host(path), c.damage);
    rig.Open(kServerRole, path);
    rig.OpenAllTables(kServerRole);
    EXPECT_TRUE(RemoveServerIndexTexts(rig.converter())) << c.damage;
    rig.Close(kServerRole);
    ASSERT_EQ(rig.ui().boxes.size(), 1u) << c.damage;
    EXPECT_EQ(rig.ui().boxes[0].text, c.message) << c.damage;
    // The title is that of the operation for a single type, because the error is trapped there and
    // does not reach the outer call.
    EXPECT_EQ(rig.ui().boxes[0].title, "RemoveServerIndextTextType") << c.damage;
    EXPECT_EQ(testing::QueryRows(rig.Host(path), "SELECT ID FROM TidxGroups"), c.groups_left)
        << c.damage;
    EXPECT_EQ(testing::QueryRows(rig.Host(path), "SELECT ID FROM TidxTexts"), c.texts_left)
        << c.damage;
  }
}

// Both recordsets are fetched before the first deletion, so a missing text table ends each type
// with all groups still in place. There is one message for each type in the client's list.
TEST(RemoveIndexTexts, EachTypeReportsATableThatIsNotOpen) {
  ProjectDbRig rig;
  ProjectDbOptions options;
  options.omit_tables = {"TidxTexts"};
  std::string path = rig.OpenBuilt(kClientRole, options);
  rig.ui().boxes.clear();  // the opening's own message
  EXPECT_TRUE(RemoveClientIndexTexts(rig.converter()));
  ASSERT_EQ(rig.ui().boxes.size(), kClientRole.removed_types.size());
  for (const RecordedBox& box : rig.ui().boxes) {
    EXPECT_EQ(box.text, "3078     Table not open: TidxTexts");
    EXPECT_EQ(box.title, "RemoveClientIndextTextType");
  }
  rig.Close(kClientRole);
  EXPECT_EQ(testing::QueryRows(rig.Host(path), "SELECT count(*) FROM TidxGroups"), (Rows{{"36"}}));
}

}  // namespace
}  // namespace kav
