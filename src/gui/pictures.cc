/*
 * Loads the dialog pictures from Qt resources; each loader registers them first, so its callers
 * need no set-up.
 */
#include "gui/pictures.h"

#include <QtGlobal>

// Q_INIT_RESOURCE has to be used outside any namespace.
static void RegisterPictureResources() { Q_INIT_RESOURCE(pictures); }

namespace kav {

void InitPictures() {
  // The comma gives the void call a value, so the static's initializer runs it just once.
  static const bool registered = (RegisterPictureResources(), true);
  (void)registered;
}

QPixmap Pictures::Step() {
  InitPictures();
  return QPixmap(QStringLiteral(":/kav/step.png"));
}

QIcon Pictures::Folder() {
  InitPictures();
  return QIcon(QStringLiteral(":/kav/folder.png"));
}

QIcon Pictures::OpenFolder() {
  InitPictures();
  return QIcon(QStringLiteral(":/kav/folder_open.png"));
}

}  // namespace kav
