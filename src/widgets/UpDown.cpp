/*
 * A spinner with two auto-repeating arrow buttons that step a clamped integer position and mirror
 * it into an attached QLineEdit. The position goes out through showPosition, which writes the box
 * under the showing_ guard. It comes back through the box's textChanged, which takeText accepts
 * only as an in-range integer. An event filter on the box turns Up and Down keys into steps.
 */
#include "widgets/UpDown.h"

#include <QEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QToolButton>

#include <algorithm>

namespace kestovar {

UpDown::UpDown(QWidget* parent)
    : QWidget(parent)
{
    auto arrow = [this](Qt::ArrowType type, const char* name, int step) {
        auto* b = new QToolButton(this);
        b->setObjectName(QString::fromLatin1(name));
        b->setArrowType(type);
        b->setAutoRepeat(true);
        // The box keeps the focus, as beside a native spinner.
        b->setFocusPolicy(Qt::NoFocus);
        connect(b, &QToolButton::clicked, this, [this, step] { stepBy(step); });
        return b;
    };
    up_ = arrow(Qt::UpArrow, "up", 1);
    down_ = arrow(Qt::DownArrow, "down", -1);
    setFocusPolicy(Qt::NoFocus);
}

void UpDown::setAssociate(QLineEdit* edit)
{
    if (edit_) {
        edit_->removeEventFilter(this);
        // Cuts every connection from the old box, so its text no longer feeds takeText.
        disconnect(edit_, nullptr, this, nullptr);
    }
    edit_ = edit;
    if (!edit_)
        return;
    edit_->installEventFilter(this);
    connect(edit_, &QLineEdit::textChanged, this, [this](const QString& t) { takeText(t); });
    showPosition();
}

void UpDown::setRange(int min, int max)
{
    min_ = min;
    max_ = std::max(min, max);
    // Re-clamps the position to the new range; a max below min collapses the range, so setRange(5,
    // 2) leaves only 5.
    setPosition(position_);
}

void UpDown::setPosition(int position)
{
    position_ = std::clamp(position, min_, max_);
    showPosition();
}

void UpDown::stepBy(int steps)
{
    // A box typed out of range steps from the last valid position.
    setPosition(position_ + steps);
}

void UpDown::takeText(const QString& text)
{
    // Ignores the textChanged raised by showPosition's own setText.
    if (showing_)
        return;
    bool ok = false;
    const int value = text.toInt(&ok);
    if (ok && value >= min_ && value <= max_)
        position_ = value;
}

void UpDown::showPosition()
{
    if (!edit_)
        return;
    const QString text = QString::number(position_);
    if (edit_->text() == text)
        return;
    showing_ = true;
    edit_->setText(text);
    showing_ = false;
}

void UpDown::resizeEvent(QResizeEvent*)
{
    // An odd height gives the spare pixel to the down arrow: 21 splits into 10 and 11.
    const int upper = height() / 2;
    up_->setGeometry(0, 0, width(), upper);
    down_->setGeometry(0, upper, width(), height() - upper);
}

bool UpDown::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == edit_ && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Up || key->key() == Qt::Key_Down) {
            stepBy(key->key() == Qt::Key_Up ? 1 : -1);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace kestovar
