#include "dialogs/progress.h"

#include "runtime/trap.h"
#include "runtime/user_interface.h"

namespace kav {

bool ProgressDisplay::SetMinimum(float minimum) {
  if (minimum > maximum_) return false;
  minimum_ = minimum;
  // The toolkit's bar pulls its value into the new range.
  if (value_ < minimum_) value_ = minimum_;
  Draw();
  return true;
}

bool ProgressDisplay::SetMaximum(float maximum) {
  if (maximum < minimum_) return false;
  maximum_ = maximum;
  if (value_ > maximum_) value_ = maximum_;
  Draw();
  return true;
}

bool ProgressDisplay::SetValue(float value) {
  if (value < minimum_ || value > maximum_) return false;
  value_ = value;
  Draw();
  return true;
}

void ShowProgress(ProgressDisplay& dialog, UserInterface& ui, int32_t maximum, int32_t minimum,
                  int32_t value, std::string_view text) {
  // The view may raise (a window already gone); each step is skipped on its own.
  Skip([&] { dialog.SetMinimum(static_cast<float>(minimum)); });
  Skip([&] { dialog.SetMaximum(static_cast<float>(maximum)); });
  Skip([&] { dialog.SetValue(static_cast<float>(value)); });
  Skip([&] { dialog.SetInfo(text); });
  Skip([&] { PumpMessages(ui); });
}

void StepProgress(ProgressDisplay& dialog, UserInterface& ui, bool pump) {
  Skip([&] { dialog.SetValue(dialog.value() + 1); });
  if (pump) Skip([&] { PumpMessages(ui); });
}

void PumpMessages(UserInterface& ui) {
  for (int i = 0; i < kPumpPasses; ++i) ui.PumpMessages();
}

}  // namespace kav
