// Dialog layouts are given in twips (1/1440 inch); on screen they become pixels at the logical
// resolution of the screen: 15 twips a pixel at 96 dpi.
#pragma once

#include <QRect>
#include <QWidget>

namespace kav {

class Twips {
 public:
  // The resolution of the screen `widget` shows on (the primary screen's before it is shown).
  explicit Twips(const QWidget* widget) : dpi_(widget->logicalDpiX()) {}
  explicit Twips(int dpi) : dpi_(dpi) {}

  int operator()(int twips) const { return (twips * dpi_ + 720) / 1440; }
  QRect Rect(int left, int top, int width, int height) const {
    return QRect((*this)(left), (*this)(top), (*this)(width), (*this)(height));
  }
  int dpi() const { return dpi_; }

 private:
  int dpi_;
};

}  // namespace kav
