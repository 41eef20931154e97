// What tells the server from the client, in one place: where the role's inputs are, its
// validation messages, the titles of its messages, what its registration and system entries
// call it, the tables it keeps and the text group types it removes. The named twins
// (CreateServerProject, OpenAllClientTables, ...) pass one of these two to a shared
// implementation.
//
// One more table for the client: add it to kClientTableList (in the order it is opened).
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "converter/converter.h"
#include "converter/request.h"

namespace kav {

struct Role {
  // The role as the studio names it: the registration's and TcfgSystem's "ProjectType".
  std::string_view project_type;
  // Its inputs, in the request and as the dialog's boxes.
  ProjectPlace ConversionRequest::*place;
  Box name_box;
  Box path_box;
  // Its state in the loaded converter and its part of the account.
  RoleState& (LoadedConverter::*state)();
  RoleAccount ConversionAccount::*account;
  // The validation's messages: an empty path or name, a path or name refused by the checks, a
  // target directory that is not empty (a question).
  int32_t empty_path, empty_name, bad_path, bad_name, not_empty;
  // The status line while the role is built.
  int32_t building_text;
  // Titles of its builder's and its registration's messages.
  std::string_view create_project;
  std::string_view write_registry;
  // The project database: the handle's name in messages, the tables kept (in the order they are
  // opened), the text group types removed (in the order they are processed), whether removing
  // type 0 gives its texts a fresh top-level group, and the titles of the database steps.
  std::string_view database_variable;
  std::span<const std::string_view> tables;
  std::span<const int32_t> removed_types;
  bool fresh_type0_group;
  std::string_view open_all_tables;
  std::string_view close_all_tables;
  std::string_view remove_tables;
  std::string_view remove_index_texts;
  std::string_view remove_index_text_type;
  std::string_view read_system_info;
  std::string_view edit_system_info;
};

inline constexpr std::string_view kServerTableList[] = {
    "TalaGroups",      "TalaMessageChannels", "TalaMessageClasses", "TalaMessageOutput",
    "TalaMessages",    "TcfgBinary",          "TcfgLanguages",      "TcfgSystem",
    "TchrArchives",    "TchrTrends",          "TidxConnections",    "TidxControls",
    "TidxFontClasses", "TidxFonts",           "TidxForms",          "TidxGroups",
    "TidxTextFlags",   "TidxTexts",           "TpdbAlign",          "TpdbConnections",
    "TpdbDevices",     "TpdbGroups",          "TpdbItems",          "TpdbSimulation",
    "TpdbStructDefs",  "TpdbStructMembers",   "TpdbUnitClasses",    "TpdbUnits",
    "TrcpRecipe",      "TrcpRecipeMember",    "TusrRightsClasses",  "TusrUserClasses",
    "TusrUsers",       "TvbfAlias",           "TvbfFormulas",       "TvbfParams",
};

inline constexpr std::string_view kClientTableList[] = {
    "TcfgBinary",   "TcfgLanguages",   "TcfgSystem", "TidxConnections",
    "TidxControls", "TidxFontClasses", "TidxFonts",  "TidxForms",
    "TidxGroups",   "TidxTextFlags",   "TidxTexts",
};

inline constexpr int32_t kServerRemovedTypes[] = {0, -112, -111, -105, -103, -101};
inline constexpr int32_t kClientRemovedTypes[] = {-1, -10, -11, -3, -2, -4, -40, -41};

inline constexpr Role kServerRole = {
    "Server",
    &ConversionRequest::server,
    Box::kServerName,
    Box::kServerPath,
    &LoadedConverter::server,
    &ConversionAccount::server,
    500,
    501,
    502,
    503,
    506,
    2002,
    "CreateServerProject",
    "WriteServerRegistry",
    "ServerDatabase",
    kServerTableList,
    kServerRemovedTypes,
    true,
    "OpenAllServerTables",
    "CloseAllServerTables",
    "RemoveServerTables",
    "RemoveServerIndexTexts",
    "RemoveServerIndextTextType",
    "ReadServerSystemInfo",
    "EditServerSystemInfo",
};

inline constexpr Role kClientRole = {
    "Client",
    &ConversionRequest::client,
    Box::kClientName,
    Box::kClientPath,
    &LoadedConverter::client,
    &ConversionAccount::client,
    510,
    511,
    512,
    513,
    516,
    2001,
    "CreateClientProject",
    "WriteClientRegistry",
    "ClientDatabase",
    kClientTableList,
    kClientRemovedTypes,
    false,
    "OpenAllClientTables",
    "CloseAllClientTables",
    "RemoveClientTables",
    "RemoveClientIndexTexts",
    "RemoveClientIndextTextType",
    "ReadClientSystemInfo",
    "EditClientSystemInfo",
};

}  // namespace kav
