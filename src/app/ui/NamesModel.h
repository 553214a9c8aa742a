#pragma once
// The list of names of the main window: its model over the book and the
// delegate that draws its rows.

#include "store/Book.h"

#include <QAbstractListModel>
#include <QStyledItemDelegate>

namespace kestovar {

// The names of the open book, in list order, for the list view. The book
// changes underneath the model; whoever changes it brackets the change with
// beginReset and endReset so that the view follows.
class NamesModel : public QAbstractListModel {
    Q_OBJECT
public:
    explicit NamesModel(Book& book, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    void beginReset() { beginResetModel(); }
    void endReset() { endResetModel(); }

private:
    Book& book_;
};

// Draws the rows of the names list: a fixed height of 13 px, the name in one
// line 2 px from the left edge, vertically centred, "&" shown as itself.
class NameDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    static constexpr int kRowHeight = 13;
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

}  // namespace kestovar
