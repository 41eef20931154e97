// What the conversion dialog's logic needs of the dialog window: its six text
// boxes, the focus, the progress bar and status line, and closing. The Qt window implements it on
// widgets, the headless mode on plain strings.
#pragma once

#include <string>
#include <string_view>

#include "converter/request.h"

namespace kav {

class TextTable;

class CentralView {
 public:
  virtual ~CentralView() = default;
  // The text of a box, exactly as typed.
  virtual std::string Text(Box box) = 0;
  virtual void SetText(Box box, std::string_view text) = 0;
  // Gives the input focus to a box.
  virtual void SetFocus(Box box) = 0;
  // Draws the progress bar (`pgs`): the model in the dialog logic decides the values.
  virtual void SetProgress(float minimum, float maximum, float value) = 0;
  // Sets the status line (`lblInfo`).
  virtual void SetInfo(std::string_view text) = 0;
  // Disables (busy) or enables again every input, both directory buttons, Start and Cancel, and
  // makes a close request be ignored while busy.
  virtual void SetBusy(bool busy) = 0;
  // Unloads the dialog, which ends its modal display.
  virtual void Close() = 0;
  // Puts the table texts into the window's tagged captions; a window without captions (the
  // headless one) has nothing to do.
  virtual void ApplyTexts(const TextTable& /*texts*/) {}
};

}  // namespace kav
