#include "gui/widget_texts.h"

#include <gtest/gtest.h>

#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "texts/text_table.h"

namespace kav {
namespace {

// Widgets of every kind the dialogs use, tagged with a text id or not.
TEST(WidgetTextWindowTest, TaggedCaptionsTakeTheirTextsAndNothingElseChanges) {
  TextTable texts;
  texts.FillTextTable();
  texts.set_language_id(1033);

  QDialog dialog;
  Describe(&dialog, "FTest", "Form", "100");
  dialog.setWindowTitle("design");
  auto* label = new QLabel("design", &dialog);
  Describe(label, "lbl_0", "Label", "11");
  auto* lettered = new QLabel("design", &dialog);
  // A tag with a letter in front of the number: the caption is expected to stay "design".
  Describe(lettered, "lbl_1", "Label", "x11");
  auto* box = new QLineEdit("typed", &dialog);
  Describe(box, "txtBox", "TextBox", "11");
  // The same class and tag as the first label; only the kind "Image" keeps its text from changing.
  auto* image = new QLabel("design", &dialog);
  Describe(image, "imgPicture", "Image", "11");
  auto* button = new QPushButton("design", &dialog);
  Describe(button, "cmdGo", "CommandButton", "52");
  auto* frame = new QGroupBox("design", &dialog);
  // The blanks around the 8 are expected not to hinder the lookup.
  Describe(frame, "fraAll", "Frame", " 8 ");
  auto* untagged = new QPushButton("design", &dialog);
  Describe(untagged, "cmdPlain", "CommandButton");

  WidgetTextWindow window(&dialog);
  for (QWidget* w :
       {static_cast<QWidget*>(label), static_cast<QWidget*>(lettered), static_cast<QWidget*>(box),
        static_cast<QWidget*>(image), static_cast<QWidget*>(button), static_cast<QWidget*>(frame),
        static_cast<QWidget*>(untagged)}) {
    window.Add(w);
  }
  ASSERT_EQ(window.Controls().size(), 7u);
  EXPECT_EQ(window.Controls()[2]->TypeName(), "TextBox");

  // The second pass checks that walking a dialog whose captions are already replaced gives the
  // same result.
  for (int pass = 0; pass < 2; ++pass) {
    ApplyResourceTexts(texts, window);
    EXPECT_EQ(CaptionOf(&dialog), "Verzeichnis Auswählen") << pass;
    EXPECT_EQ(CaptionOf(label), "Information") << pass;
    EXPECT_EQ(CaptionOf(lettered), "design") << pass;
    // Read from the widget itself, as CaptionOf gives "" for this kind and for "Image".
    EXPECT_EQ(box->text().toStdString(), "typed") << pass;
    EXPECT_EQ(image->text().toStdString(), "design") << pass;
    EXPECT_EQ(CaptionOf(button), "Start") << pass;
    EXPECT_EQ(CaptionOf(frame), "Client-Projekt") << pass;
    EXPECT_EQ(CaptionOf(untagged), "design") << pass;
  }
}

}  // namespace
}  // namespace kav
