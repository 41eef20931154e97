// How responsive the conversion dialog stays: converts a single project of N index texts in the
// real window (offscreen unless a platform is set) and measures the longest gap between two
// passes of the event loop while the conversion runs. A zero-interval timer fires once per pass,
// so its gaps are the times the window could neither repaint nor take input.
//
//   bench_responsive_window [SIZE...]            default 1,000,000 texts
//
// Prints per size: texts=N max_gap_ms=... passes=... conversion_s=..., then the five longest
// gaps with the status line before and after each.
#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "demo_prefix.h"
#include "fixtures/vb_project_builder.h"
#include "gui/desktop_converter.h"

namespace {

using namespace kav::testing;
using Clock = std::chrono::steady_clock;

struct Gap {
  double ms;
  std::string before, after;
};

// Acts as the user (fills the four boxes, presses Start, answers the closing box with OK) and
// records the passes of the event loop from Start until the closing box.
class Observer : public QObject {
 public:
  Observer() {
    pass_.setInterval(0);
    connect(&pass_, &QTimer::timeout, this, [this] { Pass(); });
    pass_.start();
  }

  std::vector<Gap> gaps;
  size_t passes = 0;
  double conversion_s = 0;
  bool failed = false;

 private:
  void Pass() {
    const Clock::time_point now = Clock::now();
    if (QWidget* box = QApplication::activeModalWidget(); box != nullptr) {
      if (auto* message = qobject_cast<QMessageBox*>(box)) {
        if (running_) Finish(now, message->text().toStdString());
        message->accept();
        return;
      }
      if (!started_ && box->objectName() == "FCentral") Start(box);
    }
    if (!running_) return;
    ++passes;
    const std::string info = Info();
    const double ms = std::chrono::duration<double, std::milli>(now - last_).count();
    gaps.push_back({ms, last_info_, info});
    last_ = now;
    last_info_ = info;
  }

  void Start(QWidget* central) {
    started_ = true;
    central_ = central;
    const std::pair<const char*, const char*> inputs[] = {{"txtServerName", "S"},
                                                          {"txtServerPath", "C:\\Out\\Server"},
                                                          {"txtClientName", "C"},
                                                          {"txtClientPath", "C:\\Out\\Client"}};
    for (const auto& [name, text] : inputs) {
      central->findChild<QLineEdit*>(name)->setText(QString::fromUtf8(text));
    }
    running_ = true;
    start_ = last_ = Clock::now();
    last_info_ = Info();
    // Clicked from the event loop, not from this timer's handler: Qt does not fire a timer again
    // while its handler runs, and the conversion's own pumping must give the next passes.
    QMetaObject::invokeMethod(central->findChild<QAbstractButton*>("cmdConvert"), "click",
                              Qt::QueuedConnection);
  }

  void Finish(Clock::time_point now, const std::string& text) {
    running_ = false;
    conversion_s = std::chrono::duration<double>(now - start_).count();
    gaps.push_back({std::chrono::duration<double, std::milli>(now - last_).count(), last_info_,
                    "(closing box) " + text});
    if (text.find("dauerte") == std::string::npos && text.find("took") == std::string::npos) {
      failed = true;
      std::fprintf(stderr, "unexpected box: %s\n", text.c_str());
    }
  }

  std::string Info() const {
    auto* label = central_ != nullptr ? central_->findChild<QLabel*>("lblInfo") : nullptr;
    return label != nullptr ? label->text().toStdString() : "";
  }

  QTimer pass_;
  QWidget* central_ = nullptr;
  bool started_ = false, running_ = false;
  Clock::time_point start_, last_;
  std::string last_info_;
};

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  std::vector<int> sizes;
  for (int i = 1; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
  if (sizes.empty()) sizes = {1000000};
  int qt_argc = 1;
  char name[] = "bench_responsive_window";
  char* qt_argv[] = {name, nullptr};
  QApplication app(qt_argc, qt_argv);

  for (int texts : sizes) {
    TestDrives drives;
    kav::bench::WriteGeneratedDemo(drives, texts);

    Observer observer;
    kav::DesktopConverter desktop(drives.prefix());
    const std::string result = desktop.Convert("Anlage");
    if (result != "C:S" || observer.failed) {
      std::fprintf(stderr, "texts=%d: the conversion failed (result \"%s\")\n", texts,
                   result.c_str());
      return 1;
    }
    std::vector<Gap> gaps = observer.gaps;
    std::sort(gaps.begin(), gaps.end(), [](const Gap& a, const Gap& b) { return a.ms > b.ms; });
    std::printf("texts=%d max_gap_ms=%.1f passes=%zu conversion_s=%.3f\n", texts,
                gaps.empty() ? 0.0 : gaps[0].ms, observer.passes, observer.conversion_s);
    for (size_t i = 0; i < gaps.size() && i < 5; ++i) {
      std::printf("  gap_ms=%.1f after \"%s\" before \"%s\"\n", gaps[i].ms, gaps[i].before.c_str(),
                  gaps[i].after.c_str());
    }
    std::fflush(stdout);
  }
  return 0;
}
