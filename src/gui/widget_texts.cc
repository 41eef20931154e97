/*
 * Reads and writes widget captions, choosing the Qt accessor first by whether the widget is a
 * window and then by the kind kept in a dynamic property. Describe stores that kind and the tag,
 * so it has to run before a lookup can find them. WidgetTextWindow wraps each added widget in a
 * Control, which lets the walk ask for type, tag and caption without knowing Qt. Widgets are held
 * through QPointer, so one that Qt has deleted reads as null and gives empty text or false.
 */
#include "gui/widget_texts.h"

#include <QAbstractButton>
#include <QGroupBox>
#include <QLabel>

#include "gui/qt_user_interface.h"

namespace kav {
namespace {

// An unset property is an invalid QVariant whose toString() is empty, so an undescribed widget
// gives the same "" as a null one.
std::string PropertyText(QWidget* widget, const char* property) {
  if (widget == nullptr) return "";
  return FromQString(widget->property(property).toString());
}

// Sets what the walk calls the caption; false for a widget that has none.
bool SetCaptionOf(QWidget* widget, std::string_view text) {
  if (widget == nullptr) return false;
  // Tested before the kind, so a window takes its title whatever kind it was described with.
  if (widget->isWindow()) {
    widget->setWindowTitle(ToQString(text));
    return true;
  }
  const std::string kind = PropertyText(widget, kKindProperty);
  // Kind and class must both fit: a QLabel described as "Image" matches no branch and keeps its
  // text.
  if (kind == "Label") {
    if (auto* label = qobject_cast<QLabel*>(widget)) {
      label->setText(ToQString(text));
      return true;
    }
  } else if (kind == "CommandButton") {
    if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
      button->setText(ToQString(text));
      return true;
    }
  } else if (kind == "Frame") {
    if (auto* frame = qobject_cast<QGroupBox*>(widget)) {
      frame->setTitle(ToQString(text));
      return true;
    }
  }
  return false;
}

}  // namespace

// Unlike the lookups, this needs a non-null widget.
void Describe(QWidget* widget, const char* name, const char* kind, const char* tag) {
  widget->setObjectName(QString::fromLatin1(name));
  widget->setProperty(kKindProperty, QString::fromLatin1(kind));
  widget->setProperty(kTagProperty, QString::fromLatin1(tag));
}

// Takes the same branches as SetCaptionOf; a kind added to one must be added to the other, or a
// caption that was set could not be read back.
std::string CaptionOf(QWidget* widget) {
  if (widget == nullptr) return "";
  if (widget->isWindow()) return FromQString(widget->windowTitle());
  const std::string kind = PropertyText(widget, kKindProperty);
  if (kind == "Label") {
    if (auto* label = qobject_cast<QLabel*>(widget)) return FromQString(label->text());
  } else if (kind == "CommandButton") {
    if (auto* button = qobject_cast<QAbstractButton*>(widget)) return FromQString(button->text());
  } else if (kind == "Frame") {
    if (auto* frame = qobject_cast<QGroupBox*>(widget)) return FromQString(frame->title());
  }
  return "";
}

class WidgetTextWindow::Control : public DialogControl {
 public:
  explicit Control(QWidget* widget) : widget_(widget) {}
  std::string TypeName() override { return PropertyText(widget_, kKindProperty); }
  std::string Tag() override { return PropertyText(widget_, kTagProperty); }
  bool SetCaption(std::string_view text) override { return SetCaptionOf(widget_, text); }
  // None of the dialogs' controls has column headers or tabs.
  std::vector<DialogSubItem*> SubItems(std::string_view) override { return {}; }

 private:
  QPointer<QWidget> widget_;
};

WidgetTextWindow::WidgetTextWindow(QWidget* window) : window_(window) {}
WidgetTextWindow::~WidgetTextWindow() = default;

void WidgetTextWindow::Add(QWidget* control) {
  controls_.push_back(std::make_unique<Control>(control));
}

std::string WidgetTextWindow::Tag() { return PropertyText(window_, kTagProperty); }

bool WidgetTextWindow::SetCaption(std::string_view text) { return SetCaptionOf(window_, text); }

// The pointers are borrowed. Each Control has its own allocation, so they stay valid when a later
// Add grows the vector, until this object is destroyed.
std::vector<DialogControl*> WidgetTextWindow::Controls() {
  std::vector<DialogControl*> out;
  out.reserve(controls_.size());
  for (const auto& control : controls_) out.push_back(control.get());
  return out;
}

}  // namespace kav
