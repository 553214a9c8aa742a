#pragma once
// The view of the names list: rows of one fixed height, placed by arithmetic.

#include <QListView>

namespace kestovar {

// A QListView for a flat list whose rows all have the same height. QListView
// lays out every row at each reset (one position kept per row), which costs
// time and memory in proportion to the book; here row r sits at
// (r - first visible row) * rowHeight() in the viewport and spans its width,
// so nothing is laid out at all. The vertical scroll bar counts rows.
// Everything QListView answers from its layout is answered here instead, the
// same way it answers for a static top-to-bottom list without wrapping.
class NameListView : public QListView {
    Q_OBJECT
public:
    explicit NameListView(QWidget* parent = nullptr);

    int rowHeight() const { return rowHeight_; }
    void setRowHeight(int height);

    // The first row shown at the top of the viewport.
    int firstVisibleRow() const;

    QRect visualRect(const QModelIndex& index) const override;
    QModelIndex indexAt(const QPoint& point) const override;
    void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;
    void doItemsLayout() override;

protected:
    QModelIndex moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers) override;
    int horizontalOffset() const override;
    int verticalOffset() const override;
    bool isIndexHidden(const QModelIndex& index) const override;
    void setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags command) override;
    QRegion visualRegionForSelection(const QItemSelection& selection) const override;
    void updateGeometries() override;
    void scrollContentsBy(int dx, int dy) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void timerEvent(QTimerEvent* event) override;
    QSize viewportSizeHint() const override;

    void dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                     const QList<int>& roles = QList<int>()) override;
    void rowsInserted(const QModelIndex& parent, int start, int end) override;
    void rowsAboutToBeRemoved(const QModelIndex& parent, int start, int end) override;
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
    void selectionChanged(const QItemSelection& selected,
                          const QItemSelection& deselected) override;

private:
    int rows() const;
    // Rows wholly inside the viewport, at least one.
    int fullRowsShown() const;
    // The row under the viewport's y, or -1 past either end of the list.
    int rowAtY(int y) const;
    bool isOurs(const QModelIndex& index) const;

    int rowHeight_ = 13;
    // A click brings its row wholly into view a moment later unless the list
    // has scrolled meanwhile; QListView cancels that in its layout's scroll.
    bool scrolledSincePress_ = false;
    bool inTimerEvent_ = false;
};

}  // namespace kestovar
