// The GUI tests run on real widgets without a display: one QApplication on Qt's offscreen platform
// for the whole run.
#include <gtest/gtest.h>

#include <QApplication>
#include <clocale>

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  ::testing::InitGoogleTest(&argc, argv);
  QApplication app(argc, argv);
  // The programs take their number format from the locale; the tests pin it.
  std::setlocale(LC_ALL, "C.UTF-8");
  return RUN_ALL_TESTS();
}
