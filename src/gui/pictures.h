// The pictures of the dialogs, compiled in as resources (pictures/*.png, drawn by
// pictures/draw_pictures.cc).
#pragma once

#include <QIcon>
#include <QPixmap>

namespace kav {

// Registers the pictures with Qt's resource system; the windows call it before they use one
// (the resources live in a static library, whose own registration the linker may drop).
void InitPictures();

struct Pictures {
  // The decorative picture at the left of the conversion dialog, 122 x 262.
  static QPixmap Step();
  // The closed folder of the directory buttons and the directory list's subfolders, 15 x 13.
  static QIcon Folder();
  // The open folder of the directory list's current directory and its ancestors, 15 x 13.
  static QIcon OpenFolder();
};

}  // namespace kav
