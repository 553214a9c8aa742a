#include "settings/ui/UOption.h"

#include <QApplication>
#include <QPalette>

namespace kestovar {

QColor SystemColor(int index)
{
    const QPalette pal = QApplication::palette();
    auto role = [&](QPalette::ColorRole r) { return pal.color(QPalette::Active, r); };
    switch (index) {
    case 0: return role(QPalette::Button);            // scroll bar
    case 1: return role(QPalette::Dark);              // desktop
    case 2: return role(QPalette::Highlight);         // active caption
    case 3: return role(QPalette::Dark);              // inactive caption
    case 4: return role(QPalette::Window);            // menu
    case COLOR_WINDOW: return role(QPalette::Base);
    case 6: return role(QPalette::Shadow);            // window frame
    case 7: return role(QPalette::WindowText);        // menu text
    case COLOR_WINDOWTEXT: return role(QPalette::Text);
    case 9: return role(QPalette::HighlightedText);   // caption text
    case 10:                                          // active border
    case 11: return role(QPalette::Button);           // inactive border
    case 12: return role(QPalette::Dark);             // application workspace
    case 13: return role(QPalette::Highlight);
    case 14: return role(QPalette::HighlightedText);
    case COLOR_BTNFACE: return role(QPalette::Button);
    case 16: return role(QPalette::Dark);             // button shadow
    case 17: return pal.color(QPalette::Disabled, QPalette::Text);  // grey text
    case 18: return role(QPalette::ButtonText);
    case 19: return role(QPalette::Midlight);         // inactive caption text
    case 20: return role(QPalette::Light);            // button highlight
    case 21: return role(QPalette::Shadow);           // 3D dark shadow
    case 22: return role(QPalette::Midlight);         // 3D light
    case 23: return role(QPalette::ToolTipText);      // info text
    case 24: return role(QPalette::ToolTipBase);      // info background
    case 26: return role(QPalette::Link);             // hot-tracked item
    case 27: return role(QPalette::Highlight);        // active caption gradient
    case 28: return role(QPalette::Dark);             // inactive caption gradient
    case 29: return role(QPalette::Highlight);        // menu highlight
    case 30: return role(QPalette::Window);           // menu bar
    default: return QColor(Qt::black);
    }
}

QColor ColorFromValue(TColor value)
{
    const auto bits = std::uint32_t(value);
    if ((bits & 0xFF000000u) == 0x80000000u)
        return SystemColor(int(bits & 0xFFu));
    return QColor(int(bits & 0xFFu), int((bits >> 8) & 0xFFu), int((bits >> 16) & 0xFFu));
}

TColor ValueOfColor(const QColor& color)
{
    const QColor rgb = color.toRgb();
    return RgbValue(rgb.red(), rgb.green(), rgb.blue());
}

} // namespace kestovar
