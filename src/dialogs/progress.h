// The progress display of the conversion dialog: the bar `pgs` and the status line `lblInfo`,
// driven by ShowProgress and StepProgress while a conversion runs.
#pragma once

#include <cstdint>
#include <string_view>

#include "dialogs/central_view.h"

namespace kav {

class UserInterface;

// The bar's state and its rules, drawn on a CentralView after every change. It starts as the
// toolkit's bar does: minimum 0, maximum 100, value 0 (nothing is drawn until the first change).
class ProgressDisplay {
 public:
  explicit ProgressDisplay(CentralView& view) : view_(view) {}

  float minimum() const { return minimum_; }
  float maximum() const { return maximum_; }
  float value() const { return value_; }

  // Each setter refuses what the bar cannot show and then keeps the old value: a minimum above
  // the maximum, a maximum below the minimum, a value outside [minimum, maximum]. True when the
  // value was taken; a value left outside a new range is pulled to its nearer end.
  bool SetMinimum(float minimum);
  bool SetMaximum(float maximum);
  bool SetValue(float value);
  // Sets the status line.
  void SetInfo(std::string_view text) { view_.SetInfo(text); }

 private:
  void Draw() { view_.SetProgress(minimum_, maximum_, value_); }

  CentralView& view_;
  float minimum_ = 0;
  float maximum_ = 100;
  float value_ = 0;
};

// Sets the bar's minimum, then its maximum, then its value, then the status line, then lets the
// waiting window events through (PumpMessages). A step that fails is skipped; nothing is reported.
void ShowProgress(ProgressDisplay& dialog, UserInterface& ui, int32_t maximum, int32_t minimum,
                  int32_t value, std::string_view text);

// Advances the bar by one (a full bar stays full) and, when `pump` is true, pumps. Reports
// nothing.
void StepProgress(ProgressDisplay& dialog, UserInterface& ui, bool pump);

// Lets the window system process the waiting events: 91 passes of the message loop.
void PumpMessages(UserInterface& ui);

inline constexpr int kPumpPasses = 91;

}  // namespace kav
