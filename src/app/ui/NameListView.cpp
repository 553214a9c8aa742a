#include "app/ui/NameListView.h"

#include <QAbstractItemDelegate>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QScrollBar>
#include <QStylePainter>
#include <QTimerEvent>

#if QT_CONFIG(accessibility)
#include <QAccessible>
#endif

#include <algorithm>

namespace kestovar {

namespace {

// Division that rounds towards minus infinity: a point above the viewport
// lies in the row above the first visible one.
int FloorDiv(int a, int b)
{
    return a >= 0 ? a / b : -((-a + b - 1) / b);
}

}  // namespace

NameListView::NameListView(QWidget* parent)
    : QListView(parent)
{
    setUniformItemSizes(true);
    setVerticalScrollMode(ScrollPerItem);
}

void NameListView::setRowHeight(int height)
{
    rowHeight_ = std::max(1, height);
    updateGeometries();
    viewport()->update();
}

int NameListView::rows() const
{
    const QAbstractItemModel* m = model();
    if (!m || m->columnCount(rootIndex()) <= 0)
        return 0;
    return m->rowCount(rootIndex());
}

int NameListView::firstVisibleRow() const
{
    return verticalScrollBar()->value();
}

int NameListView::fullRowsShown() const
{
    return std::max(1, viewport()->height() / rowHeight_);
}

int NameListView::rowAtY(int y) const
{
    const int row = firstVisibleRow() + FloorDiv(y, rowHeight_);
    return row >= 0 && row < rows() ? row : -1;
}

bool NameListView::isOurs(const QModelIndex& index) const
{
    return index.isValid() && index.model() == model() && index.parent() == rootIndex() &&
           index.column() == modelColumn() && index.row() < rows();
}

QRect NameListView::visualRect(const QModelIndex& index) const
{
    if (!isOurs(index))
        return {};
    return QRect(
        0, (index.row() - firstVisibleRow()) * rowHeight_, viewport()->width(), rowHeight_);
}

QModelIndex NameListView::indexAt(const QPoint& point) const
{
    const int row = rowAtY(point.y());
    if (row < 0 || point.x() < 0 || point.x() >= viewport()->width())
        return {};
    return model()->index(row, modelColumn(), rootIndex());
}

void NameListView::scrollTo(const QModelIndex& index, ScrollHint hint)
{
    if (!isOurs(index))
        return;
    // Of QAbstractItemView's timers only the one that follows a click
    // scrolls to an item; the user's scrolling since the click wins.
    if (inTimerEvent_ && scrolledSincePress_)
        return;
    const QRect rect = visualRect(index);
    const QRect area = viewport()->rect();
    if (hint == EnsureVisible) {
        if (area.contains(rect)) {
            viewport()->update(rect);
            return;
        }
        // A row cut off at either edge is brought wholly into view.
        if (rect.top() < area.top())
            hint = PositionAtTop;
        else if (rect.bottom() > area.bottom())
            hint = PositionAtBottom;
        else
            return;
    }
    const int row = index.row();
    // The rows that fit above and with this one, as QListView counts them.
    const int shown = std::min(row + 1, fullRowsShown());
    int top = row;
    switch (hint) {
    case PositionAtTop: top = row; break;
    case PositionAtBottom: top = row - shown + 1; break;
    case PositionAtCenter: top = row - shown / 2; break;
    default: return;
    }
    verticalScrollBar()->setValue(top);
}

void NameListView::doItemsLayout()
{
    // Nothing to lay out: QAbstractItemView's part only sets the scroll bars
    // (updateGeometries) and repaints.
    QAbstractItemView::doItemsLayout();
}

QModelIndex NameListView::moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers)
{
    const int count = rows();
    if (count <= 0)
        return {};
    const QModelIndex current = currentIndex();
    auto at = [this](int row) { return model()->index(row, modelColumn(), rootIndex()); };
    if (!isOurs(current))
        return at(0);
    const int row = current.row();
    // A page moves by the rows wholly shown less one, so that the row the
    // cursor leaves stays in view, and never past either end.
    const int page = viewport()->height() / rowHeight_ - 1;
    const bool tiny = rowHeight_ >= viewport()->height();
    switch (cursorAction) {
    case MoveUp:
    case MovePrevious: return at(std::max(row - 1, 0));
    case MoveDown:
    case MoveNext: return at(std::min(row + 1, count - 1));
    case MovePageUp: return at(tiny ? std::max(row - 1, 0) : std::max(row - page, 0));
    case MovePageDown:
        return at(tiny ? std::min(row + 1, count - 1) : std::min(row + page, count - 1));
    case MoveHome: return at(0);
    case MoveEnd: return at(count - 1);
    case MoveLeft:
    case MoveRight: return current;
    }
    return current;
}

int NameListView::horizontalOffset() const
{
    return 0;
}

int NameListView::verticalOffset() const
{
    return firstVisibleRow() * rowHeight_;
}

bool NameListView::isIndexHidden(const QModelIndex&) const
{
    // Every row is shown; hidden rows would break the arithmetic.
    return false;
}

void NameListView::setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags command)
{
    QItemSelectionModel* selections = selectionModel();
    if (!selections)
        return;
    QItemSelection selection;
    if (rect.width() == 1 && rect.height() == 1) {
        const int row = rowAtY(rect.top());
        if (row >= 0) {
            const QModelIndex index = model()->index(row, modelColumn(), rootIndex());
            selection.select(index, index);
        }
    } else if (state() == DragSelectingState) {
        // Every row the rubber band touches.
        const QRect band = rect.normalized();
        const int top = std::max(firstVisibleRow() + FloorDiv(band.top(), rowHeight_), 0);
        const int bottom =
            std::min(firstVisibleRow() + FloorDiv(band.bottom(), rowHeight_), rows() - 1);
        if (top <= bottom) {
            selection.select(model()->index(top, modelColumn(), rootIndex()),
                             model()->index(bottom, modelColumn(), rootIndex()));
        }
    } else {
        // From the row of one corner to the row of the other; nothing when
        // either corner is past the list.
        const int first = rowAtY(rect.top());
        const int last = rowAtY(rect.bottom());
        if (first >= 0 && last >= 0) {
            selection.select(model()->index(std::min(first, last), modelColumn(), rootIndex()),
                             model()->index(std::max(first, last), modelColumn(), rootIndex()));
        }
    }
    selections->select(selection, command);
}

QRegion NameListView::visualRegionForSelection(const QItemSelection& selection) const
{
    QRegion region;
    const QRect area = viewport()->rect();
    for (const QItemSelectionRange& range : selection) {
        if (!range.isValid() || range.parent() != rootIndex())
            continue;
        const QRect rect(0,
                         (range.top() - firstVisibleRow()) * rowHeight_,
                         area.width(),
                         (range.bottom() - range.top() + 1) * rowHeight_);
        region += rect & area;
    }
    return region;
}

void NameListView::updateGeometries()
{
    QScrollBar* bar = verticalScrollBar();
    const int count = rows();
    if (geometry().isEmpty() || count <= 0) {
        bar->setRange(0, 0);
    } else {
        // The bar counts rows; a page is the rows wholly shown (QListView
        // counts one more when all of them fit), and the last position shows
        // the last row at the bottom.
        const int page = count * rowHeight_ <= viewport()->height()
                             ? count + 1
                             : viewport()->height() / rowHeight_;
        bar->setSingleStep(1);
        bar->setPageStep(page);
        bar->setRange(0, std::max(0, count - page));
    }
    horizontalScrollBar()->setRange(0, 0);
    QAbstractItemView::updateGeometries();
}

void NameListView::scrollContentsBy(int dx, int dy)
{
    scrolledSincePress_ = true;
    // The bar's units are rows; the viewport moves by pixels.
    QAbstractItemView::scrollContentsBy(dx, dy * rowHeight_);
}

void NameListView::mousePressEvent(QMouseEvent* event)
{
    scrolledSincePress_ = false;
    QListView::mousePressEvent(event);
}

void NameListView::timerEvent(QTimerEvent* event)
{
    inTimerEvent_ = true;
    QListView::timerEvent(event);
    inTimerEvent_ = false;
}

void NameListView::paintEvent(QPaintEvent* event)
{
    QAbstractItemDelegate* delegate = itemDelegate();
    const int count = rows();
    if (!delegate || count <= 0)
        return;
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    QStylePainter painter(viewport());

    // Only the rows under the part to repaint.
    const QRect dirty = event->rect();
    const int first = firstVisibleRow() + std::max(0, FloorDiv(dirty.top(), rowHeight_));
    const int last = std::min(firstVisibleRow() + FloorDiv(dirty.bottom(), rowHeight_), count - 1);

    const QModelIndex current = currentIndex();
    const QItemSelectionModel* selections = selectionModel();
    const bool focus = (hasFocus() || viewport()->hasFocus()) && current.isValid();
    const QStyle::State state = option.state;
    const bool enabled = state & QStyle::State_Enabled;
    for (int row = first; row <= last; ++row) {
        const QModelIndex index = model()->index(row, modelColumn(), rootIndex());
        option.rect = visualRect(index);
        option.state = state;
        if (selections && selections->isSelected(index))
            option.state |= QStyle::State_Selected;
        if (enabled) {
            QPalette::ColorGroup group = QPalette::Normal;
            if (!(model()->flags(index) & Qt::ItemIsEnabled)) {
                option.state &= ~QStyle::State_Enabled;
                group = QPalette::Disabled;
            }
            option.palette.setCurrentColorGroup(group);
        }
        if (focus && current == index) {
            option.state |= QStyle::State_HasFocus;
            if (this->state() == EditingState)
                option.state |= QStyle::State_Editing;
        }
        delegate->paint(&painter, option, index);
    }
}

QSize NameListView::viewportSizeHint() const
{
    // As QListView answers for rows of one size: the first row's width, and
    // every row's height.
    const int count = rows();
    QAbstractItemDelegate* delegate = itemDelegate();
    if (count <= 0 || !delegate)
        return QAbstractItemView::viewportSizeHint();
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    const QModelIndex first = model()->index(0, modelColumn(), rootIndex());
    return QSize(delegate->sizeHint(option, first).width(), count * rowHeight_);
}

void NameListView::dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                               const QList<int>& roles)
{
    // Rows keep their height whatever their text: a repaint is enough.
    QAbstractItemView::dataChanged(topLeft, bottomRight, roles);
}

void NameListView::rowsInserted(const QModelIndex& parent, int start, int end)
{
    QAbstractItemView::rowsInserted(parent, start, end);
    scheduleDelayedItemsLayout();
}

void NameListView::rowsAboutToBeRemoved(const QModelIndex& parent, int start, int end)
{
    QAbstractItemView::rowsAboutToBeRemoved(parent, start, end);
    scheduleDelayedItemsLayout();
}

void NameListView::currentChanged(const QModelIndex& current, const QModelIndex& previous)
{
    QAbstractItemView::currentChanged(current, previous);
    // QListView would number the accessible child through its layout; here
    // the child is the row.
#if QT_CONFIG(accessibility)
    if (QAccessible::isActive() && isOurs(current) && hasFocus()) {
        QAccessibleEvent event(this, QAccessible::Focus);
        event.setChild(current.row());
        QAccessible::updateAccessibility(&event);
    }
#endif
}

void NameListView::selectionChanged(const QItemSelection& selected,
                                    const QItemSelection& deselected)
{
#if QT_CONFIG(accessibility)
    if (QAccessible::isActive()) {
        const QModelIndex added = selected.indexes().value(0);
        if (isOurs(added)) {
            QAccessibleEvent event(this, QAccessible::SelectionAdd);
            event.setChild(added.row());
            QAccessible::updateAccessibility(&event);
        }
        const QModelIndex removed = deselected.indexes().value(0);
        if (isOurs(removed)) {
            QAccessibleEvent event(this, QAccessible::SelectionRemove);
            event.setChild(removed.row());
            QAccessible::updateAccessibility(&event);
        }
    }
#endif
    QAbstractItemView::selectionChanged(selected, deselected);
}

}  // namespace kestovar
