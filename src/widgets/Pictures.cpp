/*
 * Loads images from the :/pictures/ resource folder as PNG with format detection off, and wraps
 * them as pixmaps or icons. It also sets buttons' icons from their "picture" property. Picture
 * does the decoding; the other loaders build on it.
 */
#include "widgets/Pictures.h"

#include <QAbstractButton>
#include <QImageReader>
#include <QVariant>
#include <QWidget>

namespace kestovar::pictures {

QString Path(const char* fileName)
{
    return QStringLiteral(":/pictures/") + QLatin1String(fileName);
}

QPixmap Picture(const char* fileName)
{
    QImageReader reader(Path(fileName), "png");
    reader.setAutoDetectImageFormat(false);
    return QPixmap::fromImage(reader.read());
}

QIcon Icon(const char* fileName)
{
    return QIcon(Picture(fileName));
}

QPixmap PresentIcon()
{
    return Picture("present.png");
}

QIcon MainIcon()
{
    QIcon icon;
    icon.addPixmap(Picture("main-32.png"));
    // With two sizes in one icon, Qt can pick the closer one for each use.
    icon.addPixmap(Picture("main-16.png"));
    return icon;
}

void ApplyPictures(QWidget& window)
{
    for (QAbstractButton* button : window.findChildren<QAbstractButton*>()) {
        const QVariant picture = button->property("picture");
        if (picture.isValid())
            button->setIcon(Icon(picture.toString().toLatin1().constData()));
    }
}

}  // namespace kestovar::pictures
