// The main window without a screen: layout, the load on the first showing,
// selection, incremental search, keyboard commands and the date label.

#include "widgets/Dialogs.h"
#include "support/FakeDesktop.h"
#include "app/ui/BevelPanel.h"
#include "app/ui/NamesModel.h"
#include "widgets/ClickLabel.h"
#include "app/ui/MainWindow.h"
#include "dial/ui/DialDialog.h"
#include "store/ui/EntryDialog.h"
#include "widgets/DateText.h"
#include "platform/qt/ClockWatcher.h"

#include "support/BookFixture.h"
#include "support/Child.h"
#include "support/FixedToday.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QListWidget>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPointer>
#include <QProperty>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

using booktest::Contact;
using kestovar::BoxButton;
using kestovar::BoxRequest;

using apptest::Child;

namespace {

// Each test opens the window over a program folder, with a fake desktop that records and answers
// message boxes and modal dialogs, and with today fixed at 5 March 2001.
class MainWindowTest : public ::testing::Test {
protected:
    // Destroys the window first, while the fake desktop and the fixed date it may still call on
    // are alive; members alone would go in reverse order, the desktop before the window.
    void TearDown() override { window.reset(); }

    // The window over the program folder, shown and loaded.
    MainWindow& open()
    {
        // With no entries written, the window loads whatever the folder holds; an empty folder
        // gets a new book.
        window = std::make_unique<MainWindow>(folder.path());
        window->show();
        // The load runs only after the first showing, hence the wait of up to 5 s. A timeout is
        // recorded as a failure, but the window is still returned.
        EXPECT_TRUE(QTest::qWaitFor([this] { return window->bookLoaded(); }, 5000));
        return *window;
    }
    MainWindow& open(const std::vector<Contact>& entries)
    {
        // The book must be on disk before the window is built, since the window reads it on its
        // first showing.
        folder.writeBook(entries);
        return open();
    }

    QString nameAt(int row) const { return window->namesModel()->index(row).data().toString(); }
    // Linear scan by the listed name. A missing name records a failure and gives -1, so later
    // index lookups with it are invalid.
    int rowOf(const QString& name) const
    {
        for (int r = 0; r < window->namesModel()->rowCount(); ++r) {
            if (nameAt(r) == name)
                return r;
        }
        ADD_FAILURE() << "not listed: " << name.toStdString();
        return -1;
    }
    // A click on the row, as the user does it.
    void clickRow(int row)
    {
        QListView* list = Child<QListView>(*window, "lbKestovar");
        const QModelIndex index = window->namesModel()->index(row);
        // Scrolling first gives the row an on-screen rectangle; the click lands at its centre, so
        // selection goes through the view's own mouse handling.
        list->scrollTo(index);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(index).center());
    }
    // Types the key into the search field and lets the timer's 400 ms pass.
    void search(const QString& key)
    {
        Child<QLineEdit>(*window, "edtFind")->setText(key);
        // Calls the timer's handler directly instead of waiting out the delay, so the search runs
        // at once.
        window->tmKestovarTimer();
    }

    booktest::ProgramFolder folder;
    std::unique_ptr<MainWindow> window;
    apptest::FakeDesktop desktop;  // answers the message boxes
    // Declared after desktop because it refers into it; the reference lives exactly as long as the
    // fixture.
    std::vector<BoxRequest>& boxes = desktop.boxes;
    // Drives the date label and the birthday checks; tests move it with today.set.
    apptest::FixedToday today{{2001, 3, 5}};
};

TEST_F(MainWindowTest, LayoutSpotChecks)
{
    MainWindow& w = open({});
    EXPECT_EQ(w.windowTitle(), QStringLiteral("Кестовар"));
    // With minimum and maximum equal to the size, the window cannot be resized, and the maximize
    // button is left out.
    EXPECT_EQ(w.size(), QSize(607, 384));
    EXPECT_EQ(w.minimumSize(), QSize(607, 384));
    EXPECT_EQ(w.maximumSize(), QSize(607, 384));
    EXPECT_FALSE(w.windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
    EXPECT_TRUE(w.windowFlags().testFlag(Qt::WindowMinimizeButtonHint));

    struct Place {
        const char* name;
        QRect rect;
        const char* parent;
    } places[] = {
        {"edtFind", {4, 7, 237, 21}, "frmKestovar"},
        {"lbKestovar", {4, 32, 237, 297}, "frmKestovar"},
        {"sbBirthday", {248, 1, 44, 37}, "frmKestovar"},
        {"spColling", {296, 1, 44, 37}, "frmKestovar"},
        {"lblDate", {549, 1, 55, 13}, "frmKestovar"},
        {"pnlInfo", {248, 40, 353, 289}, "frmKestovar"},
        {"bvlLine", {3, 332, 598, 5}, "frmKestovar"},
        {"bbtnOption", {307, 344, 107, 33}, "frmKestovar"},
        {"bbtnExit", {521, 344, 80, 33}, "frmKestovar"},
        {"lblFIO", {52, 12, 298, 13}, "pnlInfo"},
        {"lblJob", {90, 142, 260, 39}, "pnlInfo"},
        {"lbl_Nik", {4, 261, 52, 16}, "pnlInfo"},
        {"pnlBirthday", {128, 116, 177, 17}, "pnlInfo"},
    };
    // Each control must exist, sit at its designed geometry within its parent, and have that named
    // parent.
    for (const Place& p : places) {
        auto* c = w.findChild<QWidget*>(QString::fromLatin1(p.name));
        ASSERT_NE(c, nullptr) << p.name;
        EXPECT_EQ(c->geometry(), p.rect) << p.name;
        EXPECT_EQ(c->parentWidget()->objectName(), QString::fromLatin1(p.parent)) << p.name;
    }

    // The title takes the width of its text in whatever font stands in.
    EXPECT_EQ(Child<QLabel>(w, "lblInfo")->pos(), QPoint(374, 10));
    EXPECT_EQ(Child<QLabel>(w, "lblInfo")->text(), QStringLiteral("Информация:"));

    // The captions of the details panel are those that the copy with
    // captions puts before each value.
    const std::pair<const char*, const char*> captions[] = {
        {"lbl_FIO", kestovar::kCaptionFIO},
        {"lbl_Phones", kestovar::kCaptionPhones},
        {"lbl_Adress", kestovar::kCaptionAdress},
        {"lbl_Birthday", kestovar::kCaptionBirthday},
        {"lbl_Job", kestovar::kCaptionJob},
        {"lbl_Email", kestovar::kCaptionEmail},
        {"lbl_URL", kestovar::kCaptionURL},
        {"lbl_Pager", kestovar::kCaptionPager},
        {"lbl_Nik", kestovar::kCaptionNik},
    };
    for (const auto& [name, caption] : captions)
        EXPECT_EQ(Child<QLabel>(w, name)->text(), QString::fromUtf8(caption)) << name;

    // Tab order of the controls that take the focus.
    QStringList order;
    // Walks the focus chain once round from the search field, keeping controls that take Tab
    // focus. The cap of 20 ends the loop if the chain never returns to the field.
    QWidget* c = Child<QLineEdit>(w, "edtFind");
    do {
        if (c->focusPolicy() & Qt::TabFocus)
            order << c->objectName();
        c = c->nextInFocusChain();
    } while (c != Child<QLineEdit>(w, "edtFind") && order.size() < 20);
    EXPECT_EQ(order,
              QStringList({"edtFind",
                           "lbKestovar",
                           "bbtnAdd",
                           "bbtnDelete",
                           "bbtnEdit",
                           "bbtnOption",
                           "bbtnAbout",
                           "bbtnExit"}));

    EXPECT_EQ(Child<QToolButton>(w, "sbBirthday")->toolTip(), QStringLiteral("Именинники"));
    EXPECT_EQ(Child<QToolButton>(w, "spColling")->toolTip(), QStringLiteral("Телефон"));
    EXPECT_EQ(Child<kestovar::ClickLabel>(w, "lblDate")->toolTip(), QStringLiteral("Текущая дата"));
    EXPECT_EQ(Child<QToolButton>(w, "sbBirthday")->icon().actualSize(QSize(32, 32)), QSize(32, 32));
    EXPECT_EQ(Child<QPushButton>(w, "bbtnAdd")->property("tag").toInt(), 0);
    EXPECT_EQ(Child<QPushButton>(w, "bbtnEdit")->property("tag").toInt(), 1);

    // Without a sync account the sync's item and its separator stay hidden.
    QStringList menu;
    // Emitting aboutToShow runs the show-time update, which hides the sync item and its separator
    // when no account is set up.
    Child<QMenu>(w, "pmKestovar")->aboutToShow();
    for (QAction* a : Child<QMenu>(w, "pmKestovar")->actions())
        if (a->isVisible())
            menu << a->objectName() + QLatin1Char('=') + a->text();
    // A separator appears with nothing after the equals sign.
    EXPECT_EQ(menu,
              QStringList({"pmiCopyInfoClip=&Скопировать данные",
                           "pmiCopyInfoClip2=Скопировать данные с префиксом",
                           "pmiLines1=",
                           "pmiFormCenter=&По центру",
                           "pmiMemPos=&Запомнить позицию",
                           "pmiLines2=",
                           "pmiClearBase=Очистить базу"}));
    QStringList tray;
    // Unlike the context menu, the tray menu is listed with every action, visible or not.
    for (QAction* a : Child<QMenu>(w, "pmKestovarTray")->actions())
        tray << a->objectName() + QLatin1Char('=') + a->text();
    EXPECT_EQ(tray,
              QStringList({"pmiRestore=&Восстановить",
                           "pmiAbout=&О программе",
                           "pmiLinesT2=",
                           "pmiOptionsT=&Параметры",
                           "pmiBirthdayT=&Именинники",
                           "pmiLinesT1=",
                           "pmiExitT=В&ыход"}));
    EXPECT_EQ(Child<QMenu>(w, "pmKestovarTray")->defaultAction(), Child<QAction>(w, "pmiRestore"));
    // The default action of the tray menu is the one drawn in bold.
    EXPECT_TRUE(Child<QAction>(w, "pmiRestore")->font().bold());
}

TEST_F(MainWindowTest, DesignedColours)
{
    MainWindow& w = open({});
    using Key = kestovar::SettingsColor;
    const std::pair<Key, QColor> designed[] = {
        {Key::Info, QColor(128, 0, 0)},
        {Key::Name, QColor(0, 0, 128)},
        {Key::Contents, QColor(0, 0, 0)},
        {Key::Date, QColor(0, 0, 255)},
        {Key::FindBG, QColor(255, 255, 255)},
        {Key::FindText, QColor(0, 0, 128)},
    };
    for (const auto& [key, colour] : designed)
        EXPECT_EQ(w.color(key), colour) << int(key);
    // The background has no designed colour of its own; it follows the application palette's
    // button colour.
    EXPECT_EQ(w.color(Key::BackGround), QApplication::palette().color(QPalette::Button));
    EXPECT_EQ(Child<kestovar::BevelPanel>(w, "pnlBirthday")->color(), QColor(192, 192, 192));
    EXPECT_TRUE(Child<kestovar::BevelPanel>(w, "pnlBirthday")->caption().isEmpty());
}

TEST_F(MainWindowTest, FirstShowingLoadsOnceWithoutActivation)
{
    MainWindow& w = open({{QStringLiteral("Сидоров")}, {QStringLiteral("Андреев")}});
    EXPECT_EQ(w.namesModel()->rowCount(), 2);
    EXPECT_EQ(nameAt(0), QStringLiteral("Андреев"));
    // -1 means no row is selected after the load.
    EXPECT_EQ(w.listPos(), -1);
    // The search field's length limit comes from the book; the largest-book test gets 6 from a FIO
    // field of width 6.
    EXPECT_EQ(Child<QLineEdit>(w, "edtFind")->maxLength(), 99);
    EXPECT_TRUE(Child<QPushButton>(w, "bbtnDelete")->isEnabled());
    EXPECT_TRUE(Child<QPushButton>(w, "bbtnEdit")->isEnabled());
    EXPECT_TRUE(boxes.empty());

    // A later activation (a dialog closed over the window) does not load again.
    folder.writeBook(
        {{QStringLiteral("Сидоров")}, {QStringLiteral("Андреев")}, {QStringLiteral("Борисов")}});
    // A synthetic activation stands for a dialog closing over the window. The book now holds three
    // names, and the list must still show two.
    QEvent activate(QEvent::WindowActivate);
    QApplication::sendEvent(&w, &activate);
    EXPECT_EQ(w.namesModel()->rowCount(), 2);
}

TEST_F(MainWindowTest, EmptyFolderGetsANewBook)
{
    MainWindow& w = open();
    EXPECT_EQ(w.namesModel()->rowCount(), 0);
    // With no Book.dat, the window creates an empty one of 28 bytes and reports nothing.
    EXPECT_TRUE(QFile::exists(folder.file("Book.dat")));
    EXPECT_EQ(QFileInfo(folder.file("Book.dat")).size(), 28);
    EXPECT_TRUE(boxes.empty());
}

TEST_F(MainWindowTest, LoadErrorShowsTheNamesReadBeforeIt)
{
    Contact bad{QStringLiteral("Третий")};
    // A day, month and year of zero cannot be encoded as a date, so reading this record fails.
    bad.year = bad.month = bad.day = 0;
    // Not the last record, which the load would keep aside as torn.
    MainWindow& w = open({{QStringLiteral("Первый")},
                          {QStringLiteral("Второй")},
                          bad,
                          {QStringLiteral("Четвёртый")}});
    // The failure is reported in exactly one box, carrying the text of the date error.
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, QStringLiteral("Kestovar"));
    EXPECT_EQ(boxes[0].text, QStringLiteral("Invalid argument to date encode."));
    // Only the two names read before the bad record are listed. The fourth is never reached, and
    // nothing is selected.
    EXPECT_EQ(w.namesModel()->rowCount(), 2);
    EXPECT_EQ(w.listPos(), -1);
}

TEST_F(MainWindowTest, SelectingShowsTheEntry)
{
    Contact ivanov{QStringLiteral("Иванов Пётр"),
                   QStringLiteral("123-45-67"),
                   QStringLiteral("Москва"),
                   1970,
                   3,
                   5,
                   true};
    // The last argument false marks the birthday as unknown; the stored date is still shown, but
    // on a black panel.
    Contact petrov{QStringLiteral("Петров"), {}, {}, 2000, 1, 1, false};
    MainWindow& w = open({petrov, ivanov});

    // The row of a name is looked up after the load, since the list orders names and not the order
    // they were written in.
    clickRow(rowOf(ivanov.fio));
    EXPECT_EQ(w.listPos(), rowOf(ivanov.fio));
    EXPECT_EQ(Child<kestovar::ClickLabel>(w, "lblFIO")->text(), ivanov.fio);
    EXPECT_EQ(Child<kestovar::ClickLabel>(w, "lblPhone1")->text(), ivanov.phone1);
    EXPECT_EQ(Child<kestovar::ClickLabel>(w, "lblAdress")->text(), ivanov.adress);
    // The caption puts three spaces on each side of the month name.
    EXPECT_EQ(Child<kestovar::BevelPanel>(w, "pnlBirthday")->caption(),
              QStringLiteral("5   марта   1970 г."));
    EXPECT_EQ(Child<kestovar::BevelPanel>(w, "pnlBirthday")->color(), QColor(192, 192, 192));

    // Unknown birthday: the stored date on a black panel.
    clickRow(rowOf(petrov.fio));
    EXPECT_EQ(Child<kestovar::ClickLabel>(w, "lblFIO")->text(), petrov.fio);
    EXPECT_TRUE(Child<kestovar::ClickLabel>(w, "lblPhone1")->text().isEmpty());
    EXPECT_EQ(Child<kestovar::BevelPanel>(w, "pnlBirthday")->caption(),
              QStringLiteral("1   января   2000 г."));
    EXPECT_EQ(Child<kestovar::BevelPanel>(w, "pnlBirthday")->color(), QColor(Qt::black));
    EXPECT_TRUE(boxes.empty());
}

TEST_F(MainWindowTest, FailedSelectionKeepsThePanel)
{
    MainWindow& w = open({{QStringLiteral("Андреев")}, {QStringLiteral("Борисов")}});
    clickRow(0);
    ASSERT_EQ(Child<kestovar::ClickLabel>(w, "lblFIO")->text(), QStringLiteral("Андреев"));
    // The details are read from the file on each selection, so removing it makes the next
    // selection fail.
    ASSERT_TRUE(QFile::remove(folder.file("Book.dat")));

    clickRow(1);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].kind, kestovar::BoxKind::Error);
    EXPECT_EQ(boxes[0].text, QStringLiteral("File not found."));
    // The failed read shows an error box and leaves the previous entry on the panel.
    EXPECT_EQ(Child<kestovar::ClickLabel>(w, "lblFIO")->text(), QStringLiteral("Андреев"));
}

// The book of the search cases. «Яковлев» matches none of the keys; each
// case starts with it selected.
const std::vector<Contact> kSearchBook = {
    {QStringLiteral("Петров Пётр")},
    {QStringLiteral("иванова Анна")},
    {QStringLiteral("Иванов Пётр")},
    {QStringLiteral("Ёлкин Иван")},
    {QStringLiteral("Елагин Олег")},
    {QStringLiteral("Edward Smith")},
    {QStringLiteral(" Пробел Иван")},
    {QStringLiteral("Ежов")},
    {QStringLiteral("Яковлев")},
};

TEST_F(MainWindowTest, SearchSelectsTheFirstListedMatch)
{
    MainWindow& w = open(kSearchBook);
    struct Case {
        QString key;
        QStringList matches;  // the first listed of them is selected; none: nothing changes
    } cases[] = {
        {QStringLiteral("ИВАНОВ"), {"Иванов Пётр", "иванова Анна"}},
        {QStringLiteral("иванов"), {"Иванов Пётр", "иванова Анна"}},
        {QStringLiteral("иванова"), {"иванова Анна"}},
        {QStringLiteral("ЁЛК"), {"Ёлкин Иван"}},
        {QStringLiteral("ёлк"), {"Ёлкин Иван"}},
        {QStringLiteral("Ел"), {"Елагин Олег"}},         // Е is not Ё
        {QStringLiteral("е"), {"Елагин Олег", "Ежов"}},  // Cyrillic е: not Edward
        {QStringLiteral("ed"), {"Edward Smith"}},        // Latin e: not Елагин
        {QStringLiteral("еd"), {}},                      // Cyrillic е, Latin d
        {QStringLiteral(" П"), {" Пробел Иван"}},
        {QStringLiteral("П"), {"Петров Пётр"}},        // not the name with the space
        {QStringLiteral("Петров Пётр Петрович"), {}},  // longer than every name
        {QStringLiteral("Иван\u263A"), {}},            // no such character in cp1251
        {QString(), {}},
    };
    // Every case starts from this row, so a key that matches nothing shows as an unchanged
    // selection.
    const int start = rowOf(QStringLiteral("Яковлев"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key.toStdString());
        // The click also clears the search field, so each case types into an empty field.
        clickRow(start);
        Child<QLineEdit>(w, "edtFind")->setText(c.key);
        // An empty key sets the field to the text it already has, which is no change, so no timer
        // starts for it.
        EXPECT_TRUE(Child<QTimer>(w, "tmKestovar")->isActive() || c.key.isEmpty());
        // Running the handler also stops the timer.
        w.tmKestovarTimer();
        EXPECT_FALSE(Child<QTimer>(w, "tmKestovar")->isActive());

        // Expected row: the start row when nothing matches, else the smallest row among the
        // matches. For "иванов", both names are looked up and the lower row wins.
        int expected = start;
        for (const QString& m : c.matches)
            expected = expected == start ? rowOf(m) : std::min(expected, rowOf(m));
        EXPECT_EQ(w.listPos(), expected);
        EXPECT_EQ(
            Child<QListView>(w, "lbKestovar")->selectionModel()->selectedIndexes().value(0).row(),
            expected);
        EXPECT_EQ(Child<kestovar::ClickLabel>(w, "lblFIO")->text(), nameAt(expected));
        // The search leaves the typed key in the field.
        EXPECT_EQ(Child<QLineEdit>(w, "edtFind")->text(), c.key);
    }
    EXPECT_TRUE(boxes.empty());
}

TEST_F(MainWindowTest, TwoKeysWithinTheDelayRunOneSearch)
{
    MainWindow& w = open(kSearchBook);
    QTimer* timer = Child<QTimer>(w, "tmKestovar");
    QSignalSpy fired(timer, &QTimer::timeout);
    EXPECT_FALSE(timer->isActive());

    Child<QLineEdit>(w, "edtFind")->setFocus();
    // insert goes through the editing path, which starts the one-shot timer with kSearchDelayMs.
    Child<QLineEdit>(w, "edtFind")->insert(QStringLiteral("Е"));
    EXPECT_TRUE(timer->isActive());
    EXPECT_EQ(timer->interval(), MainWindow::kSearchDelayMs);
    // No event runs between the two keys, so the timer cannot have fired.
    // The second key starts the 400 ms anew: the timer stops and starts again.
    std::vector<bool> activity;
    // Records each change of the timer's active state while the second key is typed.
    const QPropertyNotifier watch =
        timer->bindableActive().addNotifier([&] { activity.push_back(timer->isActive()); });
    Child<QLineEdit>(w, "edtFind")->insert(QStringLiteral("л"));
    EXPECT_EQ(activity, (std::vector<bool>{false, true}));
    // More than 300 ms left shows that the delay restarted and did not carry on from the first
    // key.
    EXPECT_GT(timer->remainingTime(), 300);
    EXPECT_EQ(fired.count(), 0);

    // Waits in real time for the single firing after the second key.
    EXPECT_TRUE(QTest::qWaitFor([&] { return fired.count() > 0; }, 3000));
    // Stopped, the one-shot timer fires no more.
    EXPECT_EQ(fired.count(), 1);
    EXPECT_FALSE(timer->isActive());
    // The key is now "Ел", which matches only Елагин, since Е is not Ё.
    EXPECT_EQ(Child<kestovar::ClickLabel>(w, "lblFIO")->text(), QStringLiteral("Елагин Олег"));
}

TEST_F(MainWindowTest, MouseReleaseOverTheListClearsTheSearchField)
{
    MainWindow& w = open(kSearchBook);
    Child<QLineEdit>(w, "edtFind")->setText(QStringLiteral("Ив"));
    // Stopping the timer keeps "Ив" from ever being searched, so only the clear done by the click
    // can restart it.
    Child<QTimer>(w, "tmKestovar")->stop();

    const int row = rowOf(QStringLiteral("Ежов"));
    // The release over the list clears the field and selects the clicked row.
    clickRow(row);
    EXPECT_TRUE(Child<QLineEdit>(w, "edtFind")->text().isEmpty());
    // Clearing is a change: the search runs on the empty key and changes nothing.
    EXPECT_TRUE(Child<QTimer>(w, "tmKestovar")->isActive());
    w.tmKestovarTimer();
    // The search on the empty key kept the clicked row selected.
    EXPECT_EQ(w.listPos(), row);
    EXPECT_EQ(Child<kestovar::ClickLabel>(w, "lblFIO")->text(), QStringLiteral("Ежов"));

    // An empty field is left alone and starts nothing.
    clickRow(rowOf(QStringLiteral("Яковлев")));
    // Clicking with the field already empty is no text change, so the timer stays stopped.
    EXPECT_FALSE(Child<QTimer>(w, "tmKestovar")->isActive());
}

TEST_F(MainWindowTest, TheTelephoneOpensTheDialDialogBesideTheWindow)
{
    MainWindow& w = open({{QStringLiteral("Иванов"), QStringLiteral("(495) 123-45-67")}});
    clickRow(0);
    struct Seen {
        QPoint place;
        QStringList rows;
        QString status;
    };
    std::vector<Seen> seen;
    std::vector<QPointer<QDialog>> rings;
    // The fake desktop hands each modal dialog to this function instead of running it. The
    // function shows the dialog to read its place, phone rows and status, then rejects it.
    desktop.modal = [&](QDialog& d) {
        auto& ring = dynamic_cast<DialDialog&>(d);
        rings.emplace_back(&ring);
        ring.show();
        Seen s{ring.pos(), {}, ring.status()};
        for (int i = 0; i < Child<QListWidget>(ring, "lbPhones")->count(); ++i)
            s.rows << Child<QListWidget>(ring, "lbPhones")->item(i)->text();
        seen.push_back(s);
        return int(QDialog::Rejected);
    };
    // Opened twice, once by the button and once by F6 on the list; both must look the same.
    Child<QToolButton>(w, "spColling")->click();
    QTest::keyClick(Child<QListView>(w, "lbKestovar"), Qt::Key_F6);
    ASSERT_EQ(seen.size(), 2u);
    for (const Seen& s : seen) {
        // The dial dialog sits at a fixed offset of (251, 62) from the top-left of the window's
        // frame.
        EXPECT_EQ(s.place, w.frameGeometry().topLeft() + QPoint(251, 62));
        EXPECT_EQ(s.rows, QStringList{QStringLiteral("(495) 123-45-67")});
        EXPECT_EQ(s.status, QStringLiteral("Error!!")) << "no line device in the window tests";
    }
    // A QPointer becomes null once its object is deleted, so every rejected dialog must already be
    // destroyed.
    for (const QPointer<QDialog>& ring : rings)
        EXPECT_TRUE(ring.isNull()) << "each closing destroys the dialog";
}

TEST_F(MainWindowTest, FunctionKeysOnRelease)
{
    // An entry whose birthday is today, and an entry selected: each command
    // shows what it opens or asks.
    std::vector<Contact> book = kSearchBook;
    // Born on 5 March, the fixed today, so F5 has a birthday to greet.
    book.push_back(Contact(QStringLiteral("Яблоков"), {}, {}, 1970, 3, 5, true));
    MainWindow& w = open(book);
    // A selected entry gives F3 and F4 something to delete and edit.
    clickRow(0);
    // What the commands opened or asked, answered at once.
    QStringList seen;
    // Records the dialog's class name, with add or edit for the entry dialog: editMode 0 means
    // add.
    desktop.modal = [&](QDialog& d) {
        QString what = QString::fromLatin1(d.metaObject()->className());
        if (const auto* entry = qobject_cast<EntryDialog*>(&d))
            what += entry->editMode() == 0 ? QStringLiteral(" add") : QStringLiteral(" edit");
        seen << what;
        return int(QDialog::Rejected);
    };
    // Boxes are recorded by title and answered with their escape button.
    desktop.answerBox = [&](const BoxRequest& r) {
        seen << r.title;
        return r.escapeButton;
    };
    struct Case {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        const char* opens;  // nothing: the key is no command
    } cases[] = {
        {Qt::Key_F2, Qt::NoModifier, "EntryDialog add"},
        {Qt::Key_F2, Qt::ShiftModifier, "EntryDialog add"},
        {Qt::Key_F2, Qt::ControlModifier, "EntryDialog add"},
        {Qt::Key_F2, Qt::AltModifier, nullptr},
        {Qt::Key_F3, Qt::NoModifier, "Confirm"},
        {Qt::Key_F4, Qt::ShiftModifier, "EntryDialog edit"},
        {Qt::Key_F5, Qt::NoModifier, "GreetingWindow"},
        {Qt::Key_F6, Qt::NoModifier, "DialDialog"},
        {Qt::Key_F8, Qt::NoModifier, nullptr},
        {Qt::Key_F9, Qt::NoModifier, "OptionsDialog"},
        {Qt::Key_F9, Qt::AltModifier | Qt::ShiftModifier, nullptr},
        {Qt::Key_F1, Qt::NoModifier, nullptr},
        {Qt::Key_A, Qt::NoModifier, nullptr},
    };
    // Key preview: the focused control does not matter.
    for (QWidget* target : {static_cast<QWidget*>(Child<QListView>(w, "lbKestovar")),
                            static_cast<QWidget*>(Child<QLineEdit>(w, "edtFind")),
                            static_cast<QWidget*>(Child<QPushButton>(w, "bbtnExit"))}) {
        // The cases show that Shift and Control leave F2 working while Alt disables it, F4 works
        // with Shift, and F1, F8 and plain letters are no commands.
        for (const Case& c : cases) {
            SCOPED_TRACE(target->objectName().toStdString() + " key " + std::to_string(c.key));
            seen.clear();
            // The press alone must run nothing; the command runs on the release.
            QTest::keyPress(target, c.key, c.modifiers);
            EXPECT_TRUE(seen.isEmpty()) << "a press runs nothing";
            QTest::keyRelease(target, c.key, c.modifiers);
            EXPECT_EQ(seen, c.opens ? QStringList{QString::fromLatin1(c.opens)} : QStringList());
        }
    }

    // A held key repeats only its press: the repeated releases count for nothing.
    seen.clear();
    // The last argument marks the release as auto-repeated, and such a release must run no
    // command.
    QKeyEvent repeated(QEvent::KeyRelease, Qt::Key_F2, Qt::NoModifier, QString(), true);
    QApplication::sendEvent(Child<QListView>(w, "lbKestovar"), &repeated);
    EXPECT_TRUE(seen.isEmpty());
    // Nothing was opened, and the window is still shown.
    EXPECT_TRUE(w.isVisible());
}

TEST_F(MainWindowTest, F7PutsTheCaretIntoTheSearchField)
{
    MainWindow& w = open(kSearchBook);
    // Activation is awaited so that focus is real and QApplication::focusWidget reports it.
    w.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    // On activation the list holds the focus.
    EXPECT_EQ(QApplication::focusWidget(), Child<QListView>(w, "lbKestovar"));

    for (QWidget* from : {static_cast<QWidget*>(Child<QListView>(w, "lbKestovar")),
                          static_cast<QWidget*>(Child<QPushButton>(w, "bbtnAdd"))}) {
        from->setFocus();
        ASSERT_EQ(QApplication::focusWidget(), from);
        // F7 moves the caret to the search field from either control.
        QTest::keyClick(from, Qt::Key_F7);
        EXPECT_EQ(QApplication::focusWidget(), Child<QLineEdit>(w, "edtFind"))
            << from->objectName().toStdString();
    }
}

TEST_F(MainWindowTest, ExitClosesTheWindow)
{
    MainWindow& w = open({});
    // The window is only hidden; the fixture still owns it and destroys it in TearDown.
    QTest::mouseClick(Child<QPushButton>(w, "bbtnExit"), Qt::LeftButton);
    EXPECT_FALSE(w.isVisible());
}

TEST_F(MainWindowTest, DateLabelRefreshes)
{
    MainWindow& w = open({});
    // The separator comes from the system locale's short date format, so the expected text is
    // built with it and not fixed.
    const QString sep = QString::fromStdString(kestovar::DateSeparatorOf(
        QLocale::system().dateFormat(QLocale::ShortFormat).toStdString()));
    auto shown = [&](const char* d, const char* m, const char* y) {
        return QString::fromLatin1(d) + sep + QString::fromLatin1(m) + sep + QString::fromLatin1(y);
    };
    // Day, month, then a four-digit year, each part zero-padded to its width.
    EXPECT_EQ(Child<kestovar::ClickLabel>(w, "lblDate")->text(), shown("05", "03", "2001"));

    today.set({2001, 12, 31});
    // A click on the label reads today again.
    QTest::mouseClick(Child<kestovar::ClickLabel>(w, "lblDate"), Qt::LeftButton);
    EXPECT_EQ(Child<kestovar::ClickLabel>(w, "lblDate")->text(), shown("31", "12", "2001"));

    // The system clock was set.
    today.set({2030, 1, 9});
    auto* watcher = w.findChild<kestovar::platform::ClockWatcher*>();
    ASSERT_NE(watcher, nullptr);
    // Emitting clockSet stands for a change of the system clock, and the label reads today again.
    emit watcher->clockSet();
    EXPECT_EQ(Child<kestovar::ClickLabel>(w, "lblDate")->text(), shown("09", "01", "2030"));
    // A year of fewer digits is shown with four; the clock's time points
    // reach no such year, the label's text does.
    EXPECT_EQ(kestovar::DateLabelText(QDate(987, 1, 9), sep), shown("09", "01", "0987"));
}

// The largest book: every name is in the list at once, and the search
// scrolls to a name near its end.
TEST_F(MainWindowTest, LargestBook)
{
    std::vector<Contact> entries;
    entries.reserve(65535);
    // Zero-padding to five digits makes list order match index order, so N65530 is row 65530.
    for (int i = 0; i < 65535; ++i)
        entries.push_back({QStringLiteral("N%1").arg(i, 5, 10, QLatin1Char('0'))});
    // Narrow fields keep the file small: FIO 6, nothing else.
    folder.writeBook(entries, {6, 0, 0, 0, 0, 0, 0, 0});
    MainWindow& w = open();
    // All 65535 names are listed at once.
    ASSERT_EQ(w.namesModel()->rowCount(), 65535);
    // The search field's limit follows the FIO field's width of 6.
    EXPECT_EQ(Child<QLineEdit>(w, "edtFind")->maxLength(), 6);
    // Fewer than five widgets in the viewport shows the rows are painted, not built as one widget
    // each.
    EXPECT_LT(Child<QListView>(w, "lbKestovar")->viewport()->findChildren<QWidget*>().size(), 5);

    // The lower-case key still finds "N65530": the search ignores case for Latin letters too.
    search(QStringLiteral("n65530"));
    ASSERT_EQ(w.listPos(), 65530);
    EXPECT_EQ(Child<kestovar::ClickLabel>(w, "lblFIO")->text(), QStringLiteral("N65530"));
    const QRect row = Child<QListView>(w, "lbKestovar")
                          ->visualRect(Child<QListView>(w, "lbKestovar")->currentIndex());
    // The search scrolled the selected row fully into view, and each row is 13 pixels high.
    EXPECT_TRUE(Child<QListView>(w, "lbKestovar")->viewport()->rect().contains(row));
    EXPECT_EQ(row.height(), 13);
}

}  // namespace
