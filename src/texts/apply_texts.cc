/*
 * Walks a dialog and sets the table's text on each object whose tag is a text id. The walk takes
 * the window first, then each control, then the sub-items of list views and tab strips. Every tag
 * read goes through TagToTextId, and the toolkit calls run inside Skip, so an object that raises a
 * run-time error does not keep later ones from their texts.
 */
#include "texts/apply_texts.h"

#include <cstdint>

#include "runtime/trap.h"
#include "texts/text_table.h"

namespace kav {
namespace {

// Sets one tagged object's text; a failing toolkit call is skipped.
template <typename Setter>
void ApplyTag(const TextTable& texts, const std::string& tag, Setter set) {
  if (tag.empty()) return;
  int32_t id = 0;
  if (!TagToTextId(tag, &id)) return;
  // The lookup is part of the step, so a run-time error from it also leaves the object unchanged.
  Skip([&] { set(texts.GetResourceText(id)); });
}

}  // namespace

// Writes *id only on success; on false the caller's value stays.
bool TagToTextId(std::string_view tag, int32_t* id) {
  size_t i = 0;
  while (i < tag.size() && tag[i] == ' ') ++i;
  bool negative = false;
  if (i < tag.size() && (tag[i] == '+' || tag[i] == '-')) negative = tag[i++] == '-';
  size_t digits = i;
  int64_t value = 0;
  while (i < tag.size() && tag[i] >= '0' && tag[i] <= '9') {
    value = value * 10 + (tag[i] - '0');
    // Tested at each digit, so a long tag cannot overflow value. One more than INT32_MAX may pass
    // because "-2147483648" needs it; the range check after the sign refuses it when positive.
    if (value > int64_t{INT32_MAX} + 1) return false;
    ++i;
  }
  if (i == digits) return false;
  while (i < tag.size() && tag[i] == ' ') ++i;
  if (i != tag.size()) return false;
  if (negative) value = -value;
  if (value > INT32_MAX || value < INT32_MIN) return false;
  *id = static_cast<int32_t>(value);
  return true;
}

void ApplyResourceTexts(const TextTable& texts, DialogWindow& window) {
  std::string tag;
  if (Skip([&] { tag = window.Tag(); })) {
    ApplyTag(texts, tag, [&](const std::string& text) { window.SetCaption(text); });
  }
  std::vector<DialogControl*> controls;
  Skip([&] { controls = window.Controls(); });
  for (DialogControl* control : controls) {
    if (control == nullptr) continue;
    tag.clear();
    if (Skip([&] { tag = control->Tag(); })) {
      ApplyTag(texts, tag, [&](const std::string& text) { control->SetCaption(text); });
    }
    std::string type;
    // On failure type stays empty, which matches neither name, so the control's sub-items are left
    // alone.
    Skip([&] { type = control->TypeName(); });
    std::string_view collection, property;
    if (type == "ListView") {
      collection = "ColumnHeaders";
      property = "Text";
    } else if (type == "TabStrip") {
      collection = "Tabs";
      property = "Caption";
    } else {
      continue;
    }
    std::vector<DialogSubItem*> items;
    Skip([&] { items = control->SubItems(collection); });
    for (DialogSubItem* item : items) {
      if (item == nullptr) continue;
      std::string item_tag;
      if (!Skip([&] { item_tag = item->Tag(); })) continue;
      ApplyTag(texts, item_tag,
               [&](const std::string& text) { item->SetProperty(property, text); });
    }
  }
}

}  // namespace kav
