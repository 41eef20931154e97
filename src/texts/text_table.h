// The text table: every text the converter shows, in German and English, with placeholders
// ("@1@") and escapes ("\\", "\@", "\n", "\t").
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kav {

class ProductTools;
class UserInterface;

using TextEntry = std::array<std::string, 2>;  // [0] German, [1] English

class TextTable {
 public:
  // Adds an entry under "R<id>"; an id already present keeps its earlier entry.
  void AddResourceText(int32_t id, TextEntry texts);
  // Adds every entry of the converter's table, in ascending id.
  void FillTextTable();
  // The text of `id` in the current language, placeholders filled from `values` and escapes
  // resolved. A missing or empty entry gives "@<id>". Never fails.
  std::string GetResourceText(int32_t id, const std::vector<std::string>& values = {}) const;

  // Reads "LCID" through the tools component and fills the table. A value that is no number is
  // reported (trap message titled `procedure`) and German is taken, so the table is filled
  // whatever the registry holds.
  void Start(ProductTools& tools, UserInterface& ui, std::string_view procedure);
  bool started() const { return language_id_ != 0; }

  int32_t language_id() const { return language_id_; }
  void set_language_id(int32_t id) { language_id_ = id; }
  size_t size() const { return entries_.size(); }

 private:
  std::unordered_map<std::string, TextEntry> entries_;
  int32_t language_id_ = 0;
};

// Column of a language id: German (0) for German languages and for an unset id, else English.
int LanguageColumn(int32_t language_id);

// Resolves placeholders and escapes in one left-to-right scan (the last step of a lookup).
std::string ResolveText(std::string text, const std::vector<std::string>& values);

}  // namespace kav
