/*
 * Paints a two-pixel groove on the widget's bottom rows: a light line above a dark one.
 */
#include "widgets/Bevel.h"

#include <QPainter>

namespace kestovar {

void Bevel::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const int h = height();
    p.setPen(palette().color(QPalette::Light));
    p.drawLine(0, h - 2, width() - 1, h - 2);
    p.setPen(palette().color(QPalette::Dark));
    p.drawLine(0, h - 1, width() - 1, h - 1);
}

}  // namespace kestovar
