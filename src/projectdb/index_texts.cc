/*
 * Deletes the index groups of given types and the texts filed directly in them, through the
 * recordsets the role has open. RemoveIndexTexts hands each type of the role's list to
 * RemoveIndexTextType, which traps its own errors, so the loop goes on whatever a call returns.
 * For one type the group pass comes first and gathers the IDs by which the text pass then
 * searches; a fresh group, where wanted, comes last.
 */
#include "projectdb/index_texts.h"

#include <string>
#include <unordered_set>
#include <vector>

#include "projectdb/table_sets.h"
#include "runtime/trap.h"

namespace kav {

// True means that the list was worked through, not that each type was removed: the results of the
// single calls are dropped.
bool RemoveIndexTexts(LoadedConverter& converter, const Role& role) {
  return Trap(converter.ui(), role.remove_index_texts, kFiveBlanks, [&] {
    for (int32_t type : role.removed_types) RemoveIndexTextType(converter, role, type);
    return true;
  });
}

bool RemoveIndexTextType(LoadedConverter& converter, const Role& role, int32_t type) {
  return Trap(converter.ui(), role.remove_index_text_type, kFiveBlanks, [&] {
    Recordset& groups = OpenTable(converter, role, "TidxGroups");
    Recordset& texts = OpenTable(converter, role, "TidxTexts");
    const bool fresh_group = role.fresh_type0_group && type == 0;
    const std::string group_criterion = "Type = " + std::to_string(type);

    // IDs of the deleted groups, each once, in the order found.
    std::vector<int64_t> ids;
    std::unordered_set<int64_t> seen;
    std::string top_level_name;
    RoleAccount* account = Noting(converter);
    size_t groups_removed = 0, texts_removed = 0;
    groups.FindFirst(group_criterion);
    while (!groups.NoMatch()) {
      // Everything needed from the record is read before Delete. A Null Name below therefore
      // raises its error while the group is still in the table.
      int64_t id = groups.GetField("ID").AsInteger();
      if (seen.insert(id).second) ids.push_back(id);
      if (fresh_group) {
        // A Null parent compares as not equal to 0: such a group is not the top-level one.
        Value parent = groups.GetField("ParentID");
        if (!parent.IsNull() && parent.AsInteger() == 0) {
          // A later top-level group overwrites the name: after "Alpha" and then "Omega", "Omega"
          // is used.
          top_level_name = groups.GetField("Name").AsText();
        } else if (parent.IsNull() && account != nullptr) {
          account->NotePassedOver(passed_over::kNullValue,
                                  "ParentID of index group " + std::to_string(id));
        }
      }
      groups.Delete();
      ++groups_removed;
      groups.FindNext(group_criterion);
    }

    for (int64_t id : ids) {
      const std::string text_criterion = "ParentID = " + std::to_string(id);
      texts.FindFirst(text_criterion);
      while (!texts.NoMatch()) {
        texts.Delete();
        ++texts_removed;
        texts.FindNext(text_criterion);
      }
    }
    if (account != nullptr) {
      // A type without any group leaves no mark of its own in the account.
      if (groups_removed > 0) account->index_groups_removed[type] += groups_removed;
      account->index_texts_removed += texts_removed;
    }

    // The new group is itself of type 0, so it may be added only after the group pass, whose
    // search would match it too.
    if (fresh_group) {
      groups.AddNew();
      groups.SetField("ParentID", Value::Integer(0));
      groups.SetField("Name", Value::Text(top_level_name));
      groups.SetField("Type", Value::Integer(0));
      groups.SetField("Rename", Value::Boolean(true));
      groups.SetField("Delete", Value::Boolean(false));
      groups.SetField("Parameter", Value::Integer(0));
      groups.Update();
      if (account != nullptr) account->new_top_level_group = top_level_name;
    }
    return true;
  });
}

bool RemoveServerIndexTexts(LoadedConverter& converter) {
  return RemoveIndexTexts(converter, kServerRole);
}
bool RemoveClientIndexTexts(LoadedConverter& converter) {
  return RemoveIndexTexts(converter, kClientRole);
}
bool RemoveServerIndextTextType(LoadedConverter& converter, int32_t type) {
  return RemoveIndexTextType(converter, kServerRole, type);
}
bool RemoveClientIndextTextType(LoadedConverter& converter, int32_t type) {
  return RemoveIndexTextType(converter, kClientRole, type);
}

}  // namespace kav
