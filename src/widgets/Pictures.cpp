#include "widgets/Pictures.h"

namespace kestovar::pictures {

QString Path(const char* fileName)
{
    return QStringLiteral(":/pictures/") + QLatin1String(fileName);
}

QPixmap PresentIcon()
{
    return QPixmap(Path("present.png"));
}

QIcon MainIcon()
{
    QIcon icon;
    icon.addFile(Path("main-32.png"));
    icon.addFile(Path("main-16.png"));
    return icon;
}

} // namespace kestovar::pictures
