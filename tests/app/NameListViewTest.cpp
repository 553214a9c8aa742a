// The names list's view, which places its rows by arithmetic: it finds,
// shows and selects a row anywhere in the longest book, and the keys move
// through it as they do through a QListView.

#include "app/ui/NameListView.h"
#include "app/ui/NamesModel.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeySequence>
#include <QScrollBar>
#include <QStringListModel>
#include <QTest>

#include <memory>

using kestovar::NameDelegate;
using kestovar::NameListView;

namespace {

class NameListViewTest : public ::testing::Test {
protected:
    // The view set up as the main window sets up its list, without a frame
    // so that the viewport is 292 px high: 22 whole rows and 6 px of the
    // 23rd.
    void make(int count)
    {
        QStringList names;
        names.reserve(count);
        for (int i = 0; i < count; ++i)
            names << QStringLiteral("Имя %1").arg(i, 5, 10, QLatin1Char('0'));
        model = std::make_unique<QStringListModel>(names);
        view = std::make_unique<NameListView>();
        view->setFrameShape(QFrame::NoFrame);
        view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        view->setEditTriggers(QAbstractItemView::NoEditTriggers);
        view->setSelectionMode(QAbstractItemView::SingleSelection);
        view->setItemDelegate(new NameDelegate(view.get()));
        view->setModel(model.get());
        view->resize(237, 292);
        view->show();
        QApplication::setActiveWindow(view.get());
        view->setFocus();
        QApplication::processEvents();
        ASSERT_EQ(view->viewport()->height(), 292);
    }

    int selectedRow() const
    {
        return view->selectionModel()->selectedIndexes().value(0, QModelIndex()).row();
    }
    int top() const { return view->verticalScrollBar()->value(); }

    std::unique_ptr<QStringListModel> model;
    std::unique_ptr<NameListView> view;
};

TEST_F(NameListViewTest, FindsShowsAndSelectsAnyRowOfTheLongestBook)
{
    make(65535);
    // The bar counts rows: its end shows the last 22 whole rows.
    EXPECT_EQ(view->verticalScrollBar()->maximum(), 65535 - 22);
    EXPECT_EQ(view->verticalScrollBar()->pageStep(), 22);

    const QColor highlight = view->palette().color(QPalette::Active, QPalette::Highlight);
    struct Case {
        int row;
        int top;  // the first row shown afterwards
    };
    // Down to the last row (it lands at the bottom), back to one in the
    // middle (at the top), and on to one below it (at the bottom again).
    for (const Case c : {Case{65534, 65535 - 22}, Case{32767, 32767}, Case{40000, 40000 - 21}}) {
        SCOPED_TRACE(c.row);
        const QModelIndex index = model->index(c.row);
        // As the incremental search selects a name.
        view->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
        view->scrollTo(index);
        QApplication::processEvents();
        EXPECT_EQ(top(), c.top);

        const QRect rect = view->visualRect(index);
        EXPECT_EQ(rect, QRect(0, (c.row - c.top) * 13, view->viewport()->width(), 13));
        EXPECT_TRUE(view->viewport()->rect().contains(rect));
        EXPECT_EQ(view->indexAt(rect.topLeft()), index);
        EXPECT_EQ(view->indexAt(rect.bottomRight()), index);
        EXPECT_EQ(view->indexAt(rect.topLeft() - QPoint(0, 1)).row(), c.row - 1);

        // The selected row is drawn where visualRect says, and only there.
        const QImage shot = view->viewport()->grab().toImage();
        EXPECT_EQ(shot.pixelColor(1, rect.center().y()), highlight);
        for (const int y : {rect.top() - 1, rect.bottom() + 1}) {
            if (y >= 0 && y < shot.height()) {
                EXPECT_NE(shot.pixelColor(1, y), highlight);
            }
        }

        // A click on a row next to it selects that one.
        const int step = rect.top() >= 13 ? -1 : 1;
        QTest::mouseClick(
            view->viewport(), Qt::LeftButton, {}, rect.center() + QPoint(0, 13 * step));
        EXPECT_EQ(selectedRow(), c.row + step);
    }

    // Below the last row there is none.
    view->scrollTo(model->index(65534));
    EXPECT_EQ(view->indexAt(QPoint(5, 22 * 13 - 1)).row(), 65534);
    EXPECT_FALSE(view->indexAt(QPoint(5, 22 * 13)).isValid());
}

TEST_F(NameListViewTest, KeysMoveAsInAQListView)
{
    make(100);
    // What QListView does with the same 100 rows in the same 292 px: a page
    // is 21 rows, the row left behind staying in view; a row cut off at the
    // bottom edge is scrolled wholly into view.
    struct Case {
        int row, top;
        Qt::Key key;
        int newRow, newTop;
    };
    const Case cases[] = {
        {0, 0, Qt::Key_PageDown, 21, 0},
        {21, 0, Qt::Key_PageDown, 42, 21},
        {30, 20, Qt::Key_PageDown, 51, 30},
        {90, 78, Qt::Key_PageDown, 99, 78},
        {99, 78, Qt::Key_PageDown, 99, 78},
        {99, 78, Qt::Key_PageUp, 78, 78},
        {50, 40, Qt::Key_PageUp, 29, 29},
        {10, 0, Qt::Key_PageUp, 0, 0},
        {0, 0, Qt::Key_PageUp, 0, 0},
        {0, 0, Qt::Key_End, 99, 78},
        {40, 30, Qt::Key_End, 99, 78},
        {99, 78, Qt::Key_Home, 0, 0},
        {40, 30, Qt::Key_Home, 0, 0},
        {21, 0, Qt::Key_Down, 22, 1},
        {22, 1, Qt::Key_Up, 21, 1},
        {30, 30, Qt::Key_Up, 29, 29},
        {99, 78, Qt::Key_Down, 99, 78},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "row " << c.row << " top " << c.top << " key "
                                        << QKeySequence(c.key).toString().toStdString());
        view->selectionModel()->setCurrentIndex(model->index(c.row),
                                                QItemSelectionModel::ClearAndSelect);
        view->verticalScrollBar()->setValue(c.top);
        QTest::keyClick(view.get(), c.key);
        EXPECT_EQ(view->currentIndex().row(), c.newRow);
        EXPECT_EQ(selectedRow(), c.newRow);
        EXPECT_EQ(top(), c.newTop);
    }
}

}  // namespace
