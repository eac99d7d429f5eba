#pragma once

#include <QIcon>
#include <QPixmap>
#include <QStringList>

namespace corvanet {

// The control's pictures, drawn at run time so that the library carries no image files: the
// control's face and the icons of its dialogs (each dialog has its own), and the artwork of the
// "About" page.
namespace ViewArt {

// The control's icon, 32 x 32: a serial connector joined to a network line.
QPixmap tarlinkPixmap();
QIcon tarlinkIcon();

// The icons of the dialogs: a server tower, a client screen, and a connector with settings.
QIcon serverSetupIcon();
QIcon clientSetupIcon();
QIcon serialSetupIcon();

// The "About" artwork, 698 x 317: the logo and the words of aboutWords().
QPixmap aboutPicture();
// The words the artwork shows, from the top: "Tarlink", "Corvanet", what it does, and the
// version of the Corvanet library in this process ("Version 1.0.0").
QStringList aboutWords();

} // namespace ViewArt

} // namespace corvanet
