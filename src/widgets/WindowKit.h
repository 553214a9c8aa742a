#pragma once
// What the windows share: the colours of the classic palette that their
// designs use, setting one colour of a widget, and a QString seen as the
// UTF-16 text that the core takes.

#include <QColor>
#include <QPalette>
#include <QString>
#include <QWidget>

#include <cstddef>
#include <string_view>

namespace kestovar {

inline const QColor kNavy(0, 0, 128);
inline const QColor kTeal(0, 128, 128);
inline const QColor kSilver(192, 192, 192);

inline void SetRole(QWidget* w, QPalette::ColorRole role, const QColor& color)
{
    QPalette pal = w->palette();
    pal.setColor(role, color);
    w->setPalette(pal);
}

inline std::u16string_view View(const QString& s)
{
    return {reinterpret_cast<const char16_t*>(s.utf16()), static_cast<std::size_t>(s.size())};
}

}  // namespace kestovar
