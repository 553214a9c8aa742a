/*
 * Draws a panel with its own fill colour, up to two one-pixel bevels and a centred single-line
 * caption, and emits clicked when a left press and its release both fall on it. The first panel
 * that is constructed installs an accessibility factory that describes every panel to screen
 * readers. Because the caption that can be read depends on both the text colour and the fill
 * colour, changing the caption or the colour sends a name-change event.
 */
#include "app/ui/BevelPanel.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QMouseEvent>
#include <QPainter>

namespace kestovar {

namespace {

// What assistive technology reads of a panel: with a caption, static text
// that reads as the screen shows it (nothing where the caption is drawn in
// the background's colour); without one, a pane that holds its children.
class BevelPanelAccessible : public QAccessibleWidget {
public:
    explicit BevelPanelAccessible(BevelPanel* panel)
        : QAccessibleWidget(panel)
    {
    }

    QAccessible::Role role() const override
    {
        // With no caption, the panel is a container for its children; with one, it is read as
        // text.
        return panel()->caption().isEmpty() ? QAccessible::Pane : QAccessible::StaticText;
    }

    QString text(QAccessible::Text t) const override
    {
        // An accessible name that is set explicitly wins; only without one is the visible caption
        // read.
        if (t == QAccessible::Name && panel()->accessibleName().isEmpty())
            return panel()->visibleCaption();
        return QAccessibleWidget::text(t);
    }

private:
    BevelPanel* panel() const { return static_cast<BevelPanel*>(widget()); }
};

QAccessibleInterface* AccessibleOfBevelPanel(const QString& className, QObject* object)
{
    // Qt asks the factory about every object. Returning nullptr for anything else lets the other
    // factories and the default answer.
    if (className == QLatin1String("kestovar::BevelPanel") && object && object->isWidgetType())
        return new BevelPanelAccessible(static_cast<BevelPanel*>(object));
    return nullptr;
}

}  // namespace

BevelPanel::BevelPanel(QWidget* parent)
    : QFrame(parent)
{
    // The static initialiser runs once per process, so the factory is installed a single time
    // however many panels are made.
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(AccessibleOfBevelPanel);
        return true;
    }();
    (void)factoryInstalled;
    color_ = palette().color(QPalette::Button);
}

QString BevelPanel::visibleCaption() const
{
    // A caption drawn in the fill colour cannot be seen: for example, black text on a black panel
    // reads as empty.
    return palette().color(QPalette::WindowText) == color_ ? QString() : caption_;
}

void BevelPanel::nameChanged()
{
    QAccessibleEvent event(this, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&event);
}

void BevelPanel::setBevels(Bevel outer, Bevel inner)
{
    outer_ = outer;
    inner_ = inner;
    update();
}

void BevelPanel::setCaption(const QString& caption)
{
    caption_ = caption;
    update();
    // The caption is part of the accessible name, so screen readers are told when it changes.
    nameChanged();
}

void BevelPanel::setColor(const QColor& color)
{
    color_ = color;
    update();
    // The colour decides whether the caption is visible, so this too may change the name.
    nameChanged();
}

void BevelPanel::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    QRect r = rect();
    p.fillRect(r, color_);
    const QColor light = palette().color(QPalette::Light);
    const QColor shadow = palette().color(QPalette::Dark);
    // Each bevel is a one-pixel ring, light at the top-left and dark at the bottom-right when
    // raised, reversed when lowered. It then shrinks r by 1, so the inner bevel lies inside the
    // outer one. For a 100×20 panel: the outer ring is at 0..99 × 0..19, the inner ring at 1..98 ×
    // 1..18, and the caption is drawn in 2..97 × 2..17.
    auto drawBevel = [&](Bevel bevel) {
        if (bevel == Bevel::None)
            return;
        const QColor topLeft = bevel == Bevel::Raised ? light : shadow;
        const QColor bottomRight = bevel == Bevel::Raised ? shadow : light;
        p.setPen(topLeft);
        // The top and left lines stop one pixel short, so the dark side owns the corners.
        p.drawLine(r.left(), r.top(), r.right() - 1, r.top());
        p.drawLine(r.left(), r.top(), r.left(), r.bottom() - 1);
        p.setPen(bottomRight);
        p.drawLine(r.right(), r.top(), r.right(), r.bottom());
        p.drawLine(r.left(), r.bottom(), r.right(), r.bottom());
        r.adjust(1, 1, -1, -1);
    };
    drawBevel(outer_);
    drawBevel(inner_);
    if (!caption_.isEmpty()) {
        p.setPen(palette().color(QPalette::WindowText));
        p.setFont(font());
        p.drawText(r, int(Qt::AlignCenter | Qt::TextSingleLine), caption_);
    }
}

void BevelPanel::mousePressEvent(QMouseEvent* event)
{
    // Only a left press arms the click. The event is accepted so that it does not travel on to the
    // parent.
    if (event->button() == Qt::LeftButton)
        leftPressed_ = true;
    event->accept();
}

void BevelPanel::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        const bool wasPressed = leftPressed_;
        leftPressed_ = false;
        // The flag is cleared on every left release. Releasing outside the panel cancels the
        // click, as a button does.
        if (wasPressed && rect().contains(event->position().toPoint()))
            emit clicked();
    }
    event->accept();
}

}  // namespace kestovar
