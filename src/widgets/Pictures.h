#pragma once
// The program's pictures, all drawn here in the sixteen colours of the
// classic palette: the icons, the button pictures and the menu pictures.

#include <QIcon>
#include <QPixmap>

namespace kestovar::pictures {

// "PresentIcon": a gift box, 32 x 32 (the birthday button).
QPixmap PresentIcon();
// The program's own icon: an address book, 32 x 32 and 16 x 16. The window
// and the tray icon use it.
QPixmap MainIcon32();
QPixmap MainIcon16();
QIcon MainIcon();
// A telephone, 32 x 32 (the dial button).
QPixmap Telephone();

// 16 x 16 pictures of the buttons.
QPixmap AddPicture();
QPixmap DeletePicture();
QPixmap EditPicture();
QPixmap OptionsPicture();
QPixmap ExitPicture();

// 16 x 16 pictures of the tray menu.
QPixmap RestorePicture();
QPixmap AboutPicture();
QPixmap BirthdayPicture();

// 16 x 16 pictures of the standard dialog buttons: OK (a tick) and No (a
// crossed-out circle).
QPixmap OkPicture();
QPixmap NoPicture();

// 20 x 20 blue arrows of the greeting window's paging buttons.
QPixmap ArrowLeft();
QPixmap ArrowRight();

} // namespace kestovar::pictures
