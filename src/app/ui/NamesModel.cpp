#include "app/ui/NamesModel.h"

#include "base/Cp1251.h"

#include <QPainter>

namespace kestovar {

// ---------------------------------------------------------------------------
// NamesModel

NamesModel::NamesModel(Book& book, QObject* parent)
    : QAbstractListModel(parent),
      book_(book)
{
}

int NamesModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(book_.size());
}

QVariant NamesModel::data(const QModelIndex& index, int role) const
{
    if (role != Qt::DisplayRole || !index.isValid() || index.row() >= rowCount())
        return {};
    const std::string_view bytes = book_.nameBytes(std::size_t(index.row()));
    QString text(qsizetype(bytes.size()), Qt::Uninitialized);
    QChar* out = text.data();
    for (const char b : bytes)
        *out++ = QChar(Cp1251ToUnicode(static_cast<unsigned char>(b)));
    return text;
}

// ---------------------------------------------------------------------------
// NameDelegate

void NameDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                         const QModelIndex& index) const
{
    const bool selected = option.state & QStyle::State_Selected;
    const QPalette& pal = option.palette;
    painter->save();
    painter->fillRect(option.rect, pal.color(selected ? QPalette::Highlight : QPalette::Base));
    const QColor textColor = pal.color(selected ? QPalette::HighlightedText : QPalette::Text);
    painter->setPen(textColor);
    painter->setFont(option.font);
    painter->setClipRect(option.rect);
    // One line from a baseline, centred as Qt::AlignVCenter centres it: a
    // text drawn into a rectangle is laid out for line breaks first, which
    // cost more than drawing it. A line feed in a name shows as a space.
    // Drawing leaves "&" as it is.
    const QFontMetricsF metrics(option.font);
    const qreal baseline =
        option.rect.top() + (option.rect.height() - metrics.height()) / 2 + metrics.ascent();
    painter->drawText(
        QPointF(option.rect.left() + 2, baseline),
        index.data(Qt::DisplayRole).toString().replace(QLatin1Char('\n'), QLatin1Char(' ')));
    if (option.state & QStyle::State_HasFocus) {
        QPen pen(textColor);
        pen.setCosmetic(true);
        pen.setDashPattern({1, 1});
        painter->setPen(pen);
        painter->setBrush(Qt::NoBrush);
        painter->drawRect(option.rect.adjusted(0, 0, -1, -1));
    }
    painter->restore();
}

QSize NameDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const
{
    // The list stretches its rows to its own width; a long name is cut off at
    // the edge, there is no horizontal scrolling.
    return QSize(1, kRowHeight);
}

}  // namespace kestovar
