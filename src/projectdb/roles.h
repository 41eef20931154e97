// What tells the server's project-database operations from the client's: the role's state in
// the loaded converter, its table list, the text group types it removes, and the titles of its
// messages. The named twins (OpenAllServerTables, OpenAllClientTables, ...) pass one of these two
// tables to a shared implementation.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "converter/converter.h"

namespace kav {

struct ProjectDbRole {
  RoleState& (LoadedConverter::*state)();
  std::string_view database_variable;  // names the handle in messages
  // The tables the role keeps, in the order they are opened.
  std::span<const std::string_view> tables;
  // The text group types the role removes, in the order they are processed.
  std::span<const int32_t> removed_types;
  // Whether removing type 0 gives the texts of that type a fresh top-level group.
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

inline constexpr ProjectDbRole kServerDbRole = {
    &LoadedConverter::server,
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

inline constexpr ProjectDbRole kClientDbRole = {
    &LoadedConverter::client,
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
