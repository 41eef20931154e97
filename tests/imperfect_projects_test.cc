// Imperfect single projects and unlucky machines, converted with the real kavconvert as a user
// would: a table or field the project lacks, Nulls, a registry or group file that cannot be
// written, a formula member named with "/", names the project files cannot hold, and a name that
// another directory's project has registered. Each row checks what kavconvert says and how it
// ends, what each new database holds and what the registry holds.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "fixtures/conversion_fixture.h"
#include "fixtures/project_db_builder.h"
#include "fixtures/run_kavconvert.h"
#include "fixtures/temp_prefix.h"
#include "registry/product_tools.h"

namespace kav::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kServerDb = "C:\\Out\\Server\\S1.kav";
constexpr const char* kClientDb = "C:\\Out\\Client\\C1.kav";
constexpr const char* kElapsed = "Info: Der Konvertierung dauerte ca. '";

// The machine of one row: the studio, the single project as the row breaks it, and what the
// row's checks need to know about how it was built.
struct Machine {
  ConversionMachine m;
  SingleProjectOptions single;
  ProjectDbOptions built;
  std::string server_name = "S1";
  std::string client_name = "C1";
  std::string extra_args;       // after the four inputs, e.g. " --yes"
  std::function<void()> after;  // undoes what the row did to the machine
  bool added = false;

  // Writes and registers the single project as `single` describes it.
  void Add() {
    built = m.AddSingleProject(single);
    added = true;
  }

  std::optional<std::string> Registered(const std::string& name) {
    return m.registry.Read(Hive::kLocalMachine, std::string(kProjectsKey) + "\\" + name, "Path");
  }
  std::optional<std::string> Type(const std::string& name) {
    return m.registry.Read(Hive::kLocalMachine, std::string(kProjectsKey) + "\\" + name,
                           "ProjectType");
  }

  // What a plain script makes of a copy of the single project's database for one role.
  std::string Reference(bool server, bool formula_rename = true) {
    const std::string copy = m.Host("C:\\reference.kav");
    fs::copy_file(m.Host(single.folder + "\\" + single.name + ".kav"), copy,
                  fs::copy_options::overwrite_existing);
    ReferenceConversion role;
    role.server = server;
    if (server) {
      role.name = server_name;
      role.path = "C:\\Out\\Server";
      if (formula_rename) {
        role.formula_old = built.formula_prefix;
        role.formula_new = server_name + ".";
      }
    } else {
      role.name = client_name;
      role.path = "C:\\Out\\Client";
      role.server_name = server_name;
      role.designer_extension = single.group ? "vbg" : "vbp";
    }
    ExecSql(copy, ReferenceSql(built, role));
    return DumpDatabase(copy);
  }
  std::vector<std::vector<std::string>> Query(const char* db, const std::string& sql) {
    return QueryRows(m.Host(db), sql);
  }
};

using Rows = std::vector<std::vector<std::string>>;

// True when a file can be made in `host_folder` (root ignores the permission bits).
bool CanCreateIn(const std::string& host_folder) {
  const std::string probe = host_folder + "/.probe";
  std::FILE* f = std::fopen(probe.c_str(), "w");
  if (f == nullptr) return false;
  std::fclose(f);
  fs::remove(probe);
  return true;
}

// Makes the prefix folder refuse new files (where system.reg's replacement is written): its
// write permission taken, or for root, which ignores that, the immutable attribute. False when
// neither binds on this machine.
bool MakePrefixUnwritable(Machine& x) {
  x.Add();
  const std::string prefix = x.m.drives.prefix();
  fs::permissions(prefix, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  x.after = [prefix] { fs::permissions(prefix, fs::perms::owner_write, fs::perm_options::add); };
  if (!CanCreateIn(prefix)) return true;
  if (std::system(("chattr +i " + ShellQuote(prefix) + " 2>/dev/null").c_str()) == 0) {
    x.after = [prefix] {
      std::system(("chattr -i " + ShellQuote(prefix) + " 2>/dev/null").c_str());
      fs::permissions(prefix, fs::perms::owner_write, fs::perm_options::add);
    };
    if (!CanCreateIn(prefix)) return true;
  }
  return false;
}

struct Row {
  const char* name;
  // Breaks the project or the machine; false when the machine cannot be broken so (the row is
  // then skipped).
  std::function<bool(Machine&)> arrange;
  int exit_code;
  bool converted;                     // the result "C1:S1" is printed
  bool built;                         // the builders ran (the elapsed time is shown)
  std::vector<std::string> messages;  // every stderr line but the elapsed time, in order
  std::function<void(Machine&, const std::string& row)> check;
};

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Both databases are the complete work of their role, both projects registered.
void BothComplete(Machine& x, const std::string& row) {
  EXPECT_EQ(DumpDatabase(x.m.Host(kClientDb)), x.Reference(false)) << row;
  EXPECT_EQ(DumpDatabase(x.m.Host(kServerDb)), x.Reference(true)) << row;
  EXPECT_EQ(x.Registered(x.client_name), "C:\\Out\\Client") << row;
  EXPECT_EQ(x.Registered(x.server_name), "C:\\Out\\Server") << row;
  EXPECT_EQ(x.Type(x.client_name), "Client") << row;
  EXPECT_EQ(x.Type(x.server_name), "Server") << row;
}

// Nothing was built: no project database, no registration.
void NothingBuilt(Machine& x, const std::string& row) {
  EXPECT_FALSE(x.m.files.Exists(kServerDb)) << row;
  EXPECT_FALSE(x.m.files.Exists(kClientDb)) << row;
  EXPECT_EQ(x.Registered(x.server_name), std::nullopt) << row;
  EXPECT_EQ(x.Registered(x.client_name), std::nullopt) << row;
}

// The message about the designer project entry of two million characters: its first thousand.
const std::string kLongEntryMessage = [] {
  const std::string description = "File not found: C:\\Projects\\Single1\\";
  return "CreateClientDesignerProject: 53   " + description +
         std::string(1000 - description.size(), 'x') + "\u2026";
}();

const std::string kLongName(243, 'L');     // "<name>.kav-journal" is 255 bytes
const std::string kTooLongName(244, 'L');  // 256 bytes

TEST(ImperfectProjects, EachEndsHonestlyWithTheRightWorkAndRegistry) {
  const Row rows[] = {
      {"both roles list a table the project lacks",
       [](Machine& x) {
         x.single.database.omit_tables = {"TidxTextFlags"};
         return true;
       },
       3,
       true,
       true,
       {"OpenAllClientTables: 3078     Table not found: TidxTextFlags",
        "OpenAllServerTables: 3078     Table not found: TidxTextFlags"},
       [](Machine& x, const std::string& row) {
         BothComplete(x, row);
         // Every other table was worked on: the client lost the server's index texts.
         EXPECT_EQ(x.Query(kClientDb, "SELECT count(*) FROM TidxGroups WHERE Type = -1"),
                   (Rows{{"0"}}))
             << row;
         EXPECT_EQ(x.Query(kClientDb, "SELECT Value FROM TcfgSystem WHERE Entry = 'ProjectType'"),
                   (Rows{{"Client"}}))
             << row;
       }},
      {"the server's list names a table the project lacks",
       [](Machine& x) {
         x.single.database.omit_tables = {"TpdbSimulation"};
         return true;
       },
       3,
       true,
       true,
       {"OpenAllServerTables: 3078     Table not found: TpdbSimulation"},
       BothComplete},
      {"a field the formula rename needs is missing",
       [](Machine& x) {
         x.Add();
         ExecSql(x.m.Host("C:\\Projects\\Single1\\Single1.kav"),
                 "ALTER TABLE TvbfFormulas DROP COLUMN ProgID");
         return true;
       },
       3,
       true,
       true,
       {"ChangeFormulaValues: 3265   Item not found in this collection: field ProgID of table "
        "TvbfFormulas"},
       [](Machine& x, const std::string& row) {
         EXPECT_EQ(DumpDatabase(x.m.Host(kClientDb)), x.Reference(false)) << row;
         // The rest of the server's work is kept: its tables, texts and system entries.
         EXPECT_EQ(x.Query(kServerDb, "SELECT Value FROM TcfgSystem WHERE Entry = 'ProjectName'"),
                   (Rows{{"S1"}}))
             << row;
         EXPECT_EQ(x.Query(kServerDb, "SELECT count(*) FROM TidxGroups WHERE Type = -112"),
                   (Rows{{"0"}}))
             << row;
         EXPECT_EQ(x.Registered("S1"), "C:\\Out\\Server") << row;
       }},
      {"Nulls where texts are read",
       [](Machine& x) {
         x.Add();
         ExecSql(x.m.Host("C:\\Projects\\Single1\\Single1.kav"),
                 "UPDATE TcfgSystem SET Value = NULL WHERE Entry = 'DesignerProject';"
                 "UPDATE TidxTexts SET Text = NULL WHERE rowid % 7 = 0;");
         return true;
       },
       3,
       true,
       true,
       {"ReadClientSystemInfo: 94   Invalid use of Null: field Value of table TcfgSystem"},
       [](Machine& x, const std::string& row) {
         EXPECT_EQ(
             x.Query(kClientDb, "SELECT Value FROM TcfgSystem WHERE Entry = 'DesignerProject'"),
             (Rows{{"C1."}}))
             << row;
         EXPECT_EQ(x.Query(kClientDb, "SELECT count(*) FROM TidxGroups WHERE Type = -1"),
                   (Rows{{"0"}}))
             << row;
         EXPECT_EQ(x.Query(kServerDb, "SELECT Value FROM TcfgSystem WHERE Entry = 'ProjectName'"),
                   (Rows{{"S1"}}))
             << row;
         EXPECT_EQ(x.Registered("C1"), "C:\\Out\\Client") << row;
         EXPECT_EQ(x.Registered("S1"), "C:\\Out\\Server") << row;
       }},
      {"a designer project entry of two million characters",
       [](Machine& x) {
         x.Add();
         ExecSql(x.m.Host("C:\\Projects\\Single1\\Single1.kav"),
                 "UPDATE TcfgSystem SET Value = replace(hex(zeroblob(1000000)), '0', 'x') || "
                 "'.vbg' WHERE Entry = 'DesignerProject';");
         return true;
       },
       1,
       false,
       true,
       {kLongEntryMessage},
       [](Machine& x, const std::string& row) {
         // The group it names cannot be read: the client has no designer project.
         EXPECT_EQ(x.m.files.Read("C:\\Out\\Client\\C1.vbg"), "VBGROUP 5.0\r\n") << row;
         EXPECT_EQ(
             x.Query(kClientDb, "SELECT Value FROM TcfgSystem WHERE Entry = 'DesignerProject'"),
             (Rows{{"C1.vbg"}}))
             << row;
       }},
      {"the registry cannot be written",
       MakePrefixUnwritable,
       1,
       false,
       true,
       {"WriteClientRegistry: 70   Permission denied: {prefix}/system.reg",
        "WriteServerRegistry: 70   Permission denied: {prefix}/system.reg"},
       [](Machine& x, const std::string& row) {
         // The databases' work is done and kept; the studio knows neither project.
         EXPECT_EQ(DumpDatabase(x.m.Host(kClientDb)), x.Reference(false)) << row;
         EXPECT_EQ(DumpDatabase(x.m.Host(kServerDb)), x.Reference(true)) << row;
         EXPECT_EQ(x.Registered("C1"), std::nullopt) << row;
         EXPECT_EQ(x.Registered("S1"), std::nullopt) << row;
       }},
      {"a read-only client group file is in the way",
       [](Machine& x) {
         x.m.files.Write("C:\\Out\\Client\\C1.vbg", "old\r\n", /*read_only=*/true);
         x.extra_args = " --yes";
         return true;
       },
       1,
       false,
       true,
       {"Question: Die ausgewählte Verzeichnis für Client Projekt ist nicht leer, es können "
        "eventuell Dateien überschrieben werden. Wollen Sie trotzdem weiter machen?",
        "[OK] (--yes)",
        "CreateClientDesignerProject: 70   Permission denied: C:\\Out\\Client\\C1.vbg"},
       [](Machine& x, const std::string& row) {
         EXPECT_EQ(x.m.files.Read("C:\\Out\\Client\\C1.vbg"), "old\r\n") << row;
         EXPECT_FALSE(x.m.files.Exists("C:\\Out\\Client\\Lib\\Lib.vbp")) << row;
         // Without the group read the server never heard of the formula project.
         EXPECT_EQ(DumpDatabase(x.m.Host(kServerDb)), x.Reference(true, false)) << row;
         // A client without its group file is none the studio can open: it is not registered;
         // the server, built whole, is.
         EXPECT_EQ(x.Registered("C1"), std::nullopt) << row;
         EXPECT_EQ(x.Registered("S1"), "C:\\Out\\Server") << row;
       }},
      {"the formula project is named with \"/\"",
       [](Machine& x) {
         x.Add();
         const std::string dir = "C:\\Projects\\Single1\\";
         for (const char* file : {"Single1 Formula.vbp", "CFormulas.cls"}) {
           x.m.files.Write(dir + "Sub\\" + file, x.m.files.Read(dir + file));
           fs::remove(x.m.Host(dir + file));
         }
         x.m.files.Write(dir + "Single1.vbg",
                         "VBGROUP 5.0\r\nStartupProject=Single1.vbp\r\n"
                         "Project=Sub/Single1 Formula.vbp\r\nProject=Lib\\Lib.vbp\r\n");
         return true;
       },
       0,
       true,
       true,
       {},
       [](Machine& x, const std::string& row) {
         EXPECT_EQ(DumpDatabase(x.m.Host(kServerDb)), x.Reference(true)) << row;
         EXPECT_EQ(x.Query(kServerDb,
                           "SELECT count(*) FROM TvbfFormulas WHERE ProgID LIKE "
                           "'Single1%'"),
                   (Rows{{"0"}}))
             << row;
         EXPECT_EQ(x.m.files.Read("C:\\Out\\Server\\S1.vbp"),
                   "Type=OleDll\r\nClass=CFormulas; CFormulas.cls\r\nName=\"S1\"\r\n")
             << row;
         EXPECT_EQ(x.m.files.Read("C:\\Out\\Client\\C1.vbg"),
                   "VBGROUP 5.0\r\nStartupProject=C1.vbp\r\nProject=Lib\\Lib.vbp\r\n")
             << row;
       }},
      {"a client name with a character outside the code page",
       [](Machine& x) {
         x.client_name = "Client\xF0\x9F\x98\x80";
         return true;
       },
       1,
       false,
       false,
       {"Information: Der Projektname 'Client\xF0\x9F\x98\x80' enthält Zeichen, die die "
        "Projektdateien nicht aufnehmen können: \xF0\x9F\x98\x80"},
       NothingBuilt},
      {"a server name too long for its database's journal",
       [](Machine& x) {
         x.server_name = kTooLongName;
         return true;
       },
       1,
       false,
       false,
       {"Information: Der Projektname ist zu lang: mit der Endung '.kav-journal' wäre ein "
        "Dateiname des Projekts 256 Bytes lang, das Dateisystem erlaubt höchstens 255."},
       NothingBuilt},
      {"a server name whose journal just fits",
       [](Machine& x) {
         x.server_name = kLongName;
         return true;
       },
       0,
       true,
       true,
       {},
       [](Machine& x, const std::string& row) {
         EXPECT_EQ(DumpDatabase(x.m.Host("C:\\Out\\Server\\" + kLongName + ".kav")),
                   x.Reference(true))
             << row;
         EXPECT_EQ(x.Registered(kLongName), "C:\\Out\\Server") << row;
       }},
      {"a server name registered for another directory, answered Cancel",
       [](Machine& x) {
         x.m.registry.Write(Hive::kLocalMachine, std::string(kProjectsKey) + "\\s1", "Path",
                            "C:\\Elsewhere\\s1");
         return true;
       },
       1,
       false,
       false,
       {"Question: Das Projekt 'S1' ist bereits für das Verzeichnis 'C:\\Elsewhere\\s1' "
        "registriert. Soll seine Registrierung auf das neue Verzeichnis umgestellt werden? Das "
        "Projekt in 'C:\\Elsewhere\\s1' ist danach im KavorinStudio nicht mehr eingetragen.",
        "[Cancel] (no terminal to ask; --yes answers OK)"},
       [](Machine& x, const std::string& row) {
         EXPECT_FALSE(x.m.files.Exists("C:\\Out")) << row;  // asked before anything is written
         EXPECT_EQ(x.Registered("S1"), "C:\\Elsewhere\\s1") << row;
         EXPECT_EQ(x.Registered("C1"), std::nullopt) << row;
       }},
      {"a client name registered for another directory, answered OK",
       [](Machine& x) {
         x.m.registry.Write(Hive::kLocalMachine, std::string(kProjectsKey) + "\\C1", "Path",
                            "D:\\Old");
         x.extra_args = " --yes";
         return true;
       },
       0,
       true,
       true,
       {"Question: Das Projekt 'C1' ist bereits für das Verzeichnis 'D:\\Old' registriert. Soll "
        "seine Registrierung auf das neue Verzeichnis umgestellt werden? Das Projekt in 'D:\\Old' "
        "ist danach im KavorinStudio nicht mehr eingetragen.",
        "[OK] (--yes)"},
       BothComplete},
      {"a name registered for the same directory is no takeover",
       [](Machine& x) {
         x.m.registry.Write(Hive::kLocalMachine, std::string(kProjectsKey) + "\\S1", "Path",
                            "c:\\out\\server\\");
         return true;
       },
       0,
       true,
       true,
       {},
       BothComplete},
  };

  for (const Row& row : rows) {
    Machine x;
    x.m.InstallStudio();
    if (!row.arrange(x)) {
      std::printf("skipped \"%s\": this machine cannot be broken so\n", row.name);
      if (x.after) x.after();
      continue;
    }
    if (!x.added) x.Add();
    TempDir tmp;
    const KavconvertOutcome o = RunKavconvert(
        tmp, "--prefix " + ShellQuote(x.m.drives.prefix()) + " convert Single1 --server-name " +
                 ShellQuote(x.server_name) + " --server-path 'C:\\Out\\Server' --client-name " +
                 ShellQuote(x.client_name) + " --client-path 'C:\\Out\\Client'" + x.extra_args);
    if (x.after) x.after();

    EXPECT_EQ(o.exit_code, row.exit_code) << row.name << "\n" << o.err;
    EXPECT_EQ(o.out, row.converted ? "C1:" + x.server_name + "\n" : "") << row.name;
    std::vector<std::string> messages;
    bool elapsed = false;
    for (const std::string& line : Lines(o.err)) {
      if (line.starts_with(kElapsed)) {
        elapsed = true;
      } else if (line.starts_with("kavconvert: account: ")) {
        continue;  // the account's summary, no message
      } else {
        messages.push_back(line);
      }
    }
    std::vector<std::string> expected;
    for (std::string message : row.messages) {
      const size_t at = message.find("{prefix}");
      if (at != std::string::npos) message.replace(at, 8, x.m.drives.prefix());
      expected.push_back(message);
    }
    EXPECT_EQ(messages, expected) << row.name;
    EXPECT_EQ(elapsed, row.built) << row.name;
    row.check(x, row.name);
  }
}

}  // namespace
}  // namespace kav::testing
