/*
 * Reads, edits, appends and deletes single rows of the system table, and chains these steps to
 * turn copied rows into those of a new server or client project. Reading and editing are shared by
 * both roles and bound to one by the named functions; appending and deleting work on the client's
 * table only. Each operation traps its own errors, and the two project writers ignore most
 * results, so a missing row does not stop the rows after it. Where an account is kept, each change
 * is noted in it once it is stored.
 */
#include "projectdb/system_entries.h"

#include <optional>
#include <string>
#include <utility>

#include "locale/code_page.h"
#include "projectdb/table_sets.h"
#include "runtime/trap.h"

namespace kav {
namespace {

constexpr std::string_view kSystemTable = "TcfgSystem";

// An apostrophe would end the quoted text in a criterion, so each one is written twice: the entry
// It's becomes Entry='It''s'.
std::string DoubleApostrophes(const std::string& name) {
  std::string out;
  for (char c : name) {
    out += c;
    if (c == '\'') out += '\'';
  }
  return out;
}

// A value as the account shows it: Null (no text) as none.
std::optional<std::string> ValueForAccount(const Value& value) {
  if (value.IsNull()) return std::nullopt;
  return value.AsText();
}

// Names a row in the account's notes, for example "Value of TcfgSystem Global\ProjectName".
std::string NullEntry(const std::string& section, const std::string& entry) {
  return "Value of " + std::string(kSystemTable) + " " + section + "\\" + entry;
}

}  // namespace

std::string SystemRowCriterion(const std::string& section, const std::string& entry) {
  return "Section='" + DoubleApostrophes(section) + "' AND Entry='" + DoubleApostrophes(entry) +
         "'";
}

bool ReadSystemInfo(LoadedConverter& converter, const Role& role, std::string section,
                    std::string entry, std::string& value) {
  return Trap(converter.ui(), role.read_system_info, kThreeBlanks, [&] {
    Recordset& rows = OpenTable(converter, role, kSystemTable);
    rows.FindFirst(SystemRowCriterion(section, entry));
    if (rows.NoMatch()) return false;
    // The conversion to text comes before the assignment, so an error on a Null leaves the
    // caller's string as it was. WriteClientSystemEntries passes its caller's string straight in
    // and depends on this.
    value = rows.GetField("Value").AsText();
    return true;
  });
}

bool EditSystemInfo(LoadedConverter& converter, const Role& role, std::string section,
                    std::string entry, std::string value) {
  return Trap(converter.ui(), role.edit_system_info, kThreeBlanks, [&] {
    Recordset& rows = OpenTable(converter, role, kSystemTable);
    rows.FindFirst(SystemRowCriterion(section, entry));
    if (rows.NoMatch()) return false;
    RoleAccount* account = Noting(converter);
    std::optional<std::string> old_value;
    // The old value has to be read before the row is overwritten, and it is read only when there
    // is an account to hold it. A Null is no error here: it is noted as passed over, and the edit
    // goes on.
    if (account != nullptr) {
      old_value = ValueForAccount(rows.GetField("Value"));
      if (!old_value) account->NotePassedOver(passed_over::kNullValue, NullEntry(section, entry));
    }
    rows.Edit();
    rows.SetField("Value", Value::Text(value));
    rows.Update();
    if (account != nullptr) {
      // The new value may be moved away only here, after SetField has used it and Update has
      // stored the row.
      account->system_entries.push_back({section, entry, std::move(old_value), std::move(value)});
    }
    return true;
  });
}

// The four named functions hand their strings on by move; the value read comes back through the
// reference.
bool ReadServerSystemInfo(LoadedConverter& converter, std::string section, std::string entry,
                          std::string& value) {
  return ReadSystemInfo(converter, kServerRole, std::move(section), std::move(entry), value);
}
bool EditServerSystemInfo(LoadedConverter& converter, std::string section, std::string entry,
                          std::string value) {
  return EditSystemInfo(converter, kServerRole, std::move(section), std::move(entry),
                        std::move(value));
}
bool ReadClientSystemInfo(LoadedConverter& converter, std::string section, std::string entry,
                          std::string& value) {
  return ReadSystemInfo(converter, kClientRole, std::move(section), std::move(entry), value);
}
bool EditClientSystemInfo(LoadedConverter& converter, std::string section, std::string entry,
                          std::string value) {
  return EditSystemInfo(converter, kClientRole, std::move(section), std::move(entry),
                        std::move(value));
}

bool WriteClientSystemInfo(LoadedConverter& converter, std::string section, std::string entry,
                           std::string value) {
  return Trap(converter.ui(), "WriteClientSystemInfo", kThreeBlanks, [&] {
    Recordset& rows = OpenTable(converter, kClientRole, kSystemTable);
    rows.AddNew();
    rows.SetField("Section", Value::Text(section));
    rows.SetField("Entry", Value::Text(entry));
    rows.SetField("Value", Value::Text(value));
    rows.Update();
    if (RoleAccount* account = Noting(converter)) {
      // The old value is given as none because the row is new. No search is made, so the account
      // does not tell whether the same pair was there before.
      account->system_entries.push_back({section, entry, std::nullopt, std::move(value)});
    }
    return true;
  });
}

// Works like an edit up to the deletion, and notes none as the new value. Only the first match
// goes; a second row with the same section and entry would stay.
bool RemoveClientSystemInfo(LoadedConverter& converter, std::string section, std::string entry) {
  return Trap(converter.ui(), "RemoveClientSystemInfo", kThreeBlanks, [&] {
    Recordset& rows = OpenTable(converter, kClientRole, kSystemTable);
    rows.FindFirst(SystemRowCriterion(section, entry));
    if (rows.NoMatch()) return false;
    RoleAccount* account = Noting(converter);
    std::optional<std::string> old_value;
    // After Delete the record can no longer be read, so its value is fetched first.
    if (account != nullptr) {
      old_value = ValueForAccount(rows.GetField("Value"));
      if (!old_value) account->NotePassedOver(passed_over::kNullValue, NullEntry(section, entry));
    }
    rows.Delete();
    if (account != nullptr) {
      account->system_entries.push_back({section, entry, std::move(old_value), std::nullopt});
    }
    return true;
  });
}

// Only the last dot counts: "Plant.v2.vbp" gives "vbp", "Plant." gives an empty text, and "Plant"
// comes back whole.
std::string DesignerExtension(const std::string& file_name) {
  size_t dot = file_name.rfind('.');
  return dot == std::string::npos ? file_name : file_name.substr(dot + 1);
}

// True means that the end was reached. An edit that finds no row adds none, and its false result
// is dropped here, so the caller cannot tell from the result which rows were changed.
bool WriteServerSystemEntries(LoadedConverter& c, const ConversionRequest& request,
                              bool& FormulaComponentsInUse) {
  return Trap(c.ui(), "WriteServerSystemEntries", kThreeBlanks, [&] {
    EditServerSystemInfo(c, "Global", "DesignerProject", request.server.name + ".vbp");
    EditServerSystemInfo(c, "Global", "ProjectName", request.server.name);
    EditServerSystemInfo(c, "Global", "ProjectPath", request.server.directory);
    EditServerSystemInfo(c, "Global", "ProjectType", "Server");
    EditServerSystemInfo(c, "Global", "ProjectTemplate", "Server2");
    EditServerSystemInfo(c, "Global", "ProjectTemplate2", "Server2");
    std::string formula;
    // The text is compared only if the read succeeded. In any other case the caller's flag keeps
    // the value it came with.
    if (ReadServerSystemInfo(c, "ServerComponents", "KaFormula", formula) &&
        EqualsNoCase(formula, "1")) {
      FormulaComponentsInUse = true;
    }
    return true;
  });
}

bool WriteClientSystemEntries(LoadedConverter& c, const ConversionRequest& request,
                              std::string& SingleDesignerProject) {
  return Trap(c.ui(), "WriteClientSystemEntries", kThreeBlanks, [&] {
    // This must come before DesignerProject is edited below: the new value takes its extension
    // from the old one, and the caller receives the old name. With "Single.vbp" and a client named
    // "Line1" the row becomes "Line1.vbp".
    ReadClientSystemInfo(c, "Global", "DesignerProject", SingleDesignerProject);
    // A component row that is not there only makes its call return false, and the loop goes on to
    // the next.
    for (const char* component :
         {"KaTrend", "KaPdb", "KaAlarm", "KaFormula", "KaRecipe", "KaUserManager"}) {
      RemoveClientSystemInfo(c, "ServerComponents", component);
    }
    RemoveClientSystemInfo(c, "Global", "ProjectTemplate2");
    EditClientSystemInfo(c, "Global", "ProjectName", request.client.name);
    EditClientSystemInfo(c, "Global", "ProjectPath", request.client.directory);
    EditClientSystemInfo(c, "Global", "ProjectType", "Client");
    EditClientSystemInfo(c, "Global", "ProjectTemplate", "Client2");
    EditClientSystemInfo(c, "Global", "DesignerProject",
                         request.client.name + "." + DesignerExtension(SingleDesignerProject));
    // These two rows are appended without a search, so running the writer twice on one database
    // would store them twice.
    WriteClientSystemInfo(c, "ClientConfig", "ServerComputerName", "");
    // The client's row takes the server's name here, while the edits above use the client's own
    // name and directory.
    WriteClientSystemInfo(c, "ClientConfig", "ServerProject", request.server.name);
    return true;
  });
}

}  // namespace kav
