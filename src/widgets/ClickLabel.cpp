/*
 * A top-left aligned plain-text label that turns mouse presses and releases into signals, and
 * emits clicked for a left press later released inside it.
 */
#include "widgets/ClickLabel.h"

#include <QMouseEvent>

namespace kestovar {

ClickLabel::ClickLabel(QWidget* parent)
    : QLabel(parent)
{
    // Names and addresses are shown as they are, never as markup.
    setTextFormat(Qt::PlainText);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
}

void ClickLabel::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        leftPressed_ = true;
    emit mousePressed(event->button());
    event->accept();
}

void ClickLabel::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        const bool inside = rect().contains(event->position().toPoint());
        const bool wasPressed = leftPressed_;
        leftPressed_ = false;
        // A click needs both a recorded left press and a release inside the rectangle; the flag is
        // cleared first either way.
        if (wasPressed && inside)
            emit clicked();
    }
    emit mouseReleased(event->button());
    event->accept();
}

}  // namespace kestovar
