#pragma once
// The program's pictures, kept as PNG files in its resources (drawn in the
// sixteen colours of the classic palette): the icons, the button pictures and
// the menu pictures. The window layouts name the buttons' pictures in a
// "picture" property, which ApplyPictures turns into their icons.

#include <QIcon>
#include <QPixmap>

class QWidget;

namespace kestovar::pictures {

// "PresentIcon": a gift box, 32 x 32 (the birthday button).
QPixmap PresentIcon();
// The program's own icon: an address book, 32 x 32 and 16 x 16. The window
// and the tray icon use it.
QIcon MainIcon();

// The resource path of a picture, by its file name ("add.png").
QString Path(const char* fileName);

// A picture of the resources, read as the PNG it is. Asked for by its path
// alone (a QIcon or QPixmap of the path), Qt would load every image format
// plugin first to find out which format the file has.
QPixmap Picture(const char* fileName);
QIcon Icon(const char* fileName);

// Gives each button of the window the picture that its layout names.
void ApplyPictures(QWidget& window);

}  // namespace kestovar::pictures
