#pragma once
// The program's pictures, kept as PNG files in its resources (drawn in the
// sixteen colours of the classic palette): the icons, the button pictures and
// the menu pictures. The window layouts name most of them directly.

#include <QIcon>
#include <QPixmap>

namespace kestovar::pictures {

// "PresentIcon": a gift box, 32 x 32 (the birthday button).
QPixmap PresentIcon();
// The program's own icon: an address book, 32 x 32 and 16 x 16. The window
// and the tray icon use it.
QIcon MainIcon();

// The resource path of a picture, by its file name ("add.png").
QString Path(const char* fileName);

} // namespace kestovar::pictures
