#include "widgets/Dialogs.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QStringList>

namespace kestovar {

BoxButton Dialogs::show(QWidget* parent, const BoxRequest& request)
{
    return Desktop::current().showBox(parent, request);
}

void ShowErrorText(QWidget* parent, const QString& message)
{
    QString text = message;
    if (!text.isEmpty() && !text.endsWith(QLatin1Char('.')))
        text += QLatin1Char('.');
    BoxRequest request;
    request.kind = BoxKind::Error;
    // The application's title: "Kestovar", or "Поздравление" in the
    // greeting-only start.
    request.title = QGuiApplication::applicationDisplayName();
    if (request.title.isEmpty())
        request.title = QString::fromLatin1(kApplicationTitle);
    request.text = text;
    request.buttons = BoxButton::Ok;
    request.defaultButton = BoxButton::Ok;
    request.escapeButton = BoxButton::Ok;
    Dialogs::show(parent, request);
}

void ShowError(QWidget* parent, const std::exception& e)
{
    ShowErrorText(parent, QString::fromUtf8(e.what()));
}

BoxButton MessageDlg(QWidget* parent, const QString& text, BoxKind kind, BoxButtons buttons)
{
    BoxRequest request;
    request.kind = kind;
    switch (kind) {
    case BoxKind::Error: request.title = QStringLiteral("Error"); break;
    case BoxKind::Question: request.title = QStringLiteral("Confirm"); break;
    case BoxKind::Warning: request.title = QStringLiteral("Warning"); break;
    }
    request.text = text;
    request.buttons = buttons;
    request.defaultButton = buttons.testFlag(BoxButton::Yes) ? BoxButton::Yes : BoxButton::Ok;
    if (buttons.testFlag(BoxButton::No))
        request.escapeButton = BoxButton::No;
    else if (buttons.testFlag(BoxButton::Cancel))
        request.escapeButton = BoxButton::Cancel;
    else
        request.escapeButton = BoxButton::Ok;
    return Dialogs::show(parent, request);
}

QString InstalledFamily(const QString& family, const QStringList& standIns)
{
    // A family that is not installed costs a search of the whole font list
    // for fall-backs, for every size and weight asked of it: the first start
    // of a window paid that for each of its fonts. So the stand-in is found
    // once and asked for by its own name.
    // The installed families by name: hasFamily would also ask fontconfig
    // for aliases of a family it does not find, which costs another search.
    const QStringList installed = QFontDatabase::families();
    if (installed.contains(family, Qt::CaseInsensitive))
        return family;
    for (const QString& standIn : standIns)
        if (installed.contains(standIn, Qt::CaseInsensitive))
            return standIn;
    // Nothing of the list: fontconfig picks by the font's style hint.
    return family;
}

QFont WindowFont(int pixelSize)
{
    static const QString family = InstalledFamily(QStringLiteral("MS Sans Serif"),
                                                  {QStringLiteral("Liberation Sans"),
                                                   QStringLiteral("Arimo"),
                                                   QStringLiteral("DejaVu Sans")});
    QFont font(family);
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(pixelSize);
    return font;
}

}  // namespace kestovar
