// The caption-text walk over Qt widgets. Every control that takes part carries its text id in the
// dynamic property "Tag" (a string; empty or absent when it has none) and its kind in "Kind"
// (the toolkit-neutral type name the walk looks at: "Label", "TextBox", "CommandButton", ...).
// The caption is the window title of a window, the text of a label or button, the title of a
// group box; text boxes, images, lines, lists and bars have none.
#pragma once

#include <QPointer>
#include <QWidget>
#include <memory>
#include <string>
#include <vector>

#include "texts/apply_texts.h"

namespace kav {

inline constexpr char kTagProperty[] = "Tag";
inline constexpr char kKindProperty[] = "Kind";

// Sets a widget's object name, kind and tag at once.
void Describe(QWidget* widget, const char* name, const char* kind, const char* tag = "");

// The caption of a widget as the walk sees it; "" for one without a caption.
std::string CaptionOf(QWidget* widget);

// A window offered to ApplyResourceTexts: the window itself and its controls in the order they
// were added (the order of creation).
class WidgetTextWindow : public DialogWindow {
 public:
  explicit WidgetTextWindow(QWidget* window);
  ~WidgetTextWindow() override;

  void Add(QWidget* control);

  std::string Tag() override;
  bool SetCaption(std::string_view text) override;
  std::vector<DialogControl*> Controls() override;

 private:
  class Control;
  QPointer<QWidget> window_;
  std::vector<std::unique_ptr<Control>> controls_;
};

}  // namespace kav
