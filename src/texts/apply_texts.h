// Table texts on dialogs: each dialog and each control that shows a table text carries the text's
// id in its tag. The window interface below is what the walk needs of a toolkit's window, so any
// toolkit (and any test) can offer its dialogs to it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kav {

class TextTable;

// A member of a control's sub-item collection (a column header, a tab).
class DialogSubItem {
 public:
  virtual ~DialogSubItem() = default;
  virtual std::string Tag() = 0;
  // Sets the property `name` ("Text", "Caption"); false when the item has no such property.
  virtual bool SetProperty(std::string_view name, std::string_view value) = 0;
};

class DialogControl {
 public:
  virtual ~DialogControl() = default;
  // The toolkit-neutral type name: "Label", "TextBox", "CommandButton", "ListView", "TabStrip"...
  virtual std::string TypeName() = 0;
  virtual std::string Tag() = 0;
  // Sets the caption; false when the control has none (a text box, a line).
  virtual bool SetCaption(std::string_view text) = 0;
  // The members of the sub-item collection `name` ("ColumnHeaders", "Tabs"), in order; empty
  // when the control has no such collection. The pointers live as long as the control.
  virtual std::vector<DialogSubItem*> SubItems(std::string_view name) = 0;
};

class DialogWindow {
 public:
  virtual ~DialogWindow() = default;
  virtual std::string Tag() = 0;
  virtual bool SetCaption(std::string_view text) = 0;
  // The controls in the order of the window's controls collection. The pointers live as long as
  // the window.
  virtual std::vector<DialogControl*> Controls() = 0;
};

// Replaces the caption of the window and of every control whose tag is a whole number by that
// text of the table (no values), and the "Text" of each tagged "ListView" column header and the
// "Caption" of each tagged "TabStrip" tab. An empty tag, a tag that is no whole number, or a
// missing caption leaves that object as it was. Errors are ignored; the walk always finishes.
void ApplyResourceTexts(const TextTable& texts, DialogWindow& window);

// A tag read as a text id: optional blanks, an optional sign and decimal digits that fit 32 bits,
// optional blanks. False for anything else.
bool TagToTextId(std::string_view tag, int32_t* id);

}  // namespace kav
