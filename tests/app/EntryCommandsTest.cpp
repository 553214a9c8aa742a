// The main window's commands that change the book: adding and editing
// through the entry dialog, deleting, and emptying the book. The dialog is
// answered by a runner that shows it without a modal loop and types into it;
// the message boxes by the responder.

#include "widgets/Dialogs.h"
#include "app/ui/BevelPanel.h"
#include "app/ui/NamesModel.h"
#include "widgets/ClickLabel.h"
#include "app/ui/MainWindow.h"
#include "store/ui/EntryDialog.h"

#include "support/BookFixture.h"
#include "support/TypeText.h"
#include "support/Child.h"
#include "support/SetOption.h"
#include "support/FakeDesktop.h"
#include "support/FixedToday.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDateEdit>
#include <QDialog>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <deque>
#include <functional>
#include <memory>
#include <vector>

using booktest::Contact;
using booktest::Header;
using booktest::Record;
using kestovar::BoxButton;
using kestovar::BoxButtons;
using kestovar::BoxKind;
using kestovar::BoxRequest;

using apptest::Child;

namespace {

// This builds the expected Book.idx: each record number becomes one word through PutWord, in the
// order the list shows the names. An empty list gives an empty array, which is what a cleared or
// emptied book's index is expected to be.
QByteArray IndexBytes(std::initializer_list<int> records)
{
    QByteArray b;
    for (int r : records)
        booktest::PutWord(b, std::uint16_t(r));
    return b;
}

// Each test writes a book, opens the window, and drives commands by keys and clicks. The dialog
// runner answers EntryDialog, and the queued answers reply to message boxes. The checks then
// compare Book.dat and Book.idx byte for byte with what the booktest helpers build.
class EntryCommandsTest : public ::testing::Test {
protected:
    // This is one opening of the entry dialog, captured before anything is typed: its edit mode (0
    // when adding and 1 when editing in these tests), its title and the name field it was filled
    // with.
    struct Opened {
        int mode;
        QString title;
        QString fio;
    };

    void SetUp() override
    {
        // Queued answers are taken front first. Once the queue is empty, every box gets its own
        // escape button, so an unplanned question is declined (No or Cancel) rather than
        // confirmed.
        desktop.answerBox = [this](const BoxRequest& r) {
            if (answers.empty())
                return r.escapeButton;
            const BoxButton b = answers.front();
            answers.pop_front();
            return b;
        };
    }
    void TearDown() override { window.reset(); }

    MainWindow& open(const std::vector<Contact>& entries,
                     const booktest::Widths& widths = booktest::kNewBookWidths)
    {
        folder.writeBook(entries, widths);
        window = std::make_unique<MainWindow>(folder.path());
        // This stands in for the dialog's modal loop. It records the opening, shows the dialog as
        // an ordinary window, drives it with keys, and returns whatever result closing it left.
        desktop.modal = [this](QDialog& d) {
            auto* dialog = qobject_cast<EntryDialog*>(&d);
            EXPECT_NE(dialog, nullptr);
            opened.push_back({dialog->editMode(),
                              dialog->windowTitle(),
                              Child<QLineEdit>(*dialog, "edtFIO")->text()});
            // -1 is neither QDialog::Accepted (1) nor Rejected (0), so the returned value can only
            // come from what closed the dialog.
            dialog->setResult(-1);
            dialog->show();
            if (fill) {
                fill(*dialog);
                // Enter in the name box is expected to accept the dialog. Without a fill, Esc
                // rejects it, so every dialog of a test that sets no fill is cancelled.
                QTest::keyClick(Child<QLineEdit>(*dialog, "edtFIO"), Qt::Key_Return);
            } else {
                QTest::keyClick(Child<QLineEdit>(*dialog, "edtFIO"), Qt::Key_Escape);
            }
            // Both keys must close the dialog. A dialog still visible here would remain open after
            // the runner has already returned a result.
            EXPECT_FALSE(dialog->isVisible());
            return dialog->result();
        };
        window->show();
        EXPECT_TRUE(QTest::qWaitFor([this] { return window->bookLoaded(); }, 5000));
        return *window;
    }

    QByteArray file(const char* name) const
    {
        QFile f(folder.file(name));
        // A missing file yields this marker text, which no expected byte array equals. A deleted
        // file therefore fails the comparison instead of matching an empty index.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }
    // The row is in the names model's sorted order.
    QString nameAt(int row) const { return window->namesModel()->index(row).data().toString(); }
    int selectedRow() const
    {
        const QModelIndexList s =
            Child<QListView>(*window, "lbKestovar")->selectionModel()->selectedIndexes();
        // This returns the first selected index, or -1 when nothing is selected, which is also the
        // value listPos() is expected to report then.
        return s.isEmpty() ? -1 : s.first().row();
    }
    void clickRow(int row)
    {
        QListView* list = Child<QListView>(*window, "lbKestovar");
        const QModelIndex index = window->namesModel()->index(row);
        // The helper scrolls first, because a row outside the visible area has no rectangle to
        // click. This matters in the 65535-entry book.
        list->scrollTo(index);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(index).center());
    }
    // The selection, ListPos and the details panel agree on one entry.
    void expectShown(int row, const QString& fio)
    {
        EXPECT_EQ(window->listPos(), row);
        EXPECT_EQ(selectedRow(), row);
        EXPECT_EQ(nameAt(row), fio);
        EXPECT_EQ(Child<kestovar::ClickLabel>(*window, "lblFIO")->text(), fio);
    }

    booktest::ProgramFolder folder;
    std::unique_ptr<MainWindow> window;
    // A birthday entered as today, or left unknown on a new entry, is stored as 2001-03-05. That
    // is why this date appears in the expected records.
    apptest::FixedToday today{{2001, 3, 5}};
    apptest::FakeDesktop desktop;
    std::vector<BoxRequest>& boxes = desktop.boxes;
    std::deque<BoxButton> answers;
    std::vector<Opened> opened;
    // Types into the shown dialog, which then gets Enter; none: Esc.
    std::function<void(EntryDialog&)> fill;
};

TEST_F(EntryCommandsTest, EditOpensOnlyWithASelection)
{
    // The names are stored as records 0 and 1 but listed Андреев then Борисов, so the index reads
    // {1, 0}.
    MainWindow& w = open({{QStringLiteral("Борисов")}, {QStringLiteral("Андреев")}});
    // Right after loading, no name is selected.
    ASSERT_EQ(w.listPos(), -1);
    QTest::mouseClick(Child<QPushButton>(w, "bbtnEdit"), Qt::LeftButton);
    QTest::keyClick(Child<QListView>(w, "lbKestovar"), Qt::Key_F4);
    EXPECT_TRUE(opened.empty());

    // Adding needs no selection: F2 and the Add button both open the dialog in mode 0.
    QTest::keyClick(Child<QListView>(w, "lbKestovar"), Qt::Key_F2);
    QTest::mouseClick(Child<QPushButton>(w, "bbtnAdd"), Qt::LeftButton);
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(opened[0].mode, 0);
    EXPECT_EQ(opened[0].title, QStringLiteral("Добавление новой записи"));

    // Row 1 is Борисов, which is record 0.
    clickRow(1);
    QTest::keyClick(Child<QListView>(w, "lbKestovar"), Qt::Key_F4);
    QTest::mouseClick(Child<QPushButton>(w, "bbtnEdit"), Qt::LeftButton);
    ASSERT_EQ(opened.size(), 4u);
    for (int i : {2, 3}) {
        EXPECT_EQ(opened[i].mode, 1);
        EXPECT_EQ(opened[i].title, QStringLiteral("Редактирование записи"));
        EXPECT_EQ(opened[i].fio, QStringLiteral("Борисов"));
    }
    // Every one of them was cancelled: nothing changed.
    EXPECT_EQ(file("Book.dat"),
              Header(2, booktest::kNewBookWidths) +
                  Record({QStringLiteral("Борисов")}, booktest::kNewBookWidths) +
                  Record({QStringLiteral("Андреев")}, booktest::kNewBookWidths));
    EXPECT_EQ(file("Book.idx"), IndexBytes({1, 0}));
    // After four cancelled dialogs, the selection and the panel still show Борисов.
    expectShown(1, QStringLiteral("Борисов"));
    EXPECT_TRUE(boxes.empty());
}

TEST_F(EntryCommandsTest, AddWritesSelectsAndShowsTheNewEntry)
{
    const Contact b{QStringLiteral("Борисов")}, c{QStringLiteral("Сидоров")};
    // Сидоров is record 0 and Борисов record 1, so row 1 of the list is Сидоров.
    MainWindow& w = open({c, b});
    clickRow(1);
    fill = [](EntryDialog& d) {
        booktest::TypeText(Child<QLineEdit>(d, "edtFIO"), QStringLiteral("андреев"));
        booktest::TypeText(Child<QLineEdit>(d, "edtPhone1"), QStringLiteral("123-45-67"));
        booktest::TypeText(Child<QLineEdit>(d, "edtAdress"), QStringLiteral("Москва"));
        // Space in the date edit is expected to mark the birthday known, keeping the date it
        // shows, which is the fixed today.
        QTest::keyClick(Child<kestovar::DateCheckEdit>(d, "dtpBirthday")->dateEdit(),
                        Qt::Key_Space);  // known: today
    };
    QTest::mouseClick(Child<QPushButton>(w, "bbtnAdd"), Qt::LeftButton);

    const Contact added{QStringLiteral("андреев"),
                        QStringLiteral("123-45-67"),
                        QStringLiteral("Москва"),
                        2001,
                        3,
                        5,
                        true};
    const auto& wd = booktest::kNewBookWidths;
    // The new entry is appended as record 2 after the existing ones, whichever row was selected.
    EXPECT_EQ(file("Book.dat"), Header(3, wd) + Record(c, wd) + Record(b, wd) + Record(added, wd));
    // The new record 2 stands first: the others moved up one place.
    EXPECT_EQ(file("Book.idx"), IndexBytes({2, 1, 0}));
    ASSERT_EQ(w.namesModel()->rowCount(), 3);
    // Lower-case андреев is listed before Борисов even though lower-case а has a higher code than
    // upper-case Б, so the list is not ordered by raw code units.
    expectShown(0, QStringLiteral("андреев"));
    EXPECT_EQ(Child<kestovar::ClickLabel>(w, "lblPhone1")->text(), QStringLiteral("123-45-67"));
    EXPECT_EQ(Child<kestovar::ClickLabel>(w, "lblAdress")->text(), QStringLiteral("Москва"));
    EXPECT_EQ(Child<kestovar::BevelPanel>(w, "pnlBirthday")->caption(),
              QStringLiteral("5   марта   2001 г."));
    EXPECT_TRUE(Child<QPushButton>(w, "bbtnDelete")->isEnabled());
    EXPECT_TRUE(Child<QPushButton>(w, "bbtnEdit")->isEnabled());
    EXPECT_TRUE(boxes.empty());

    // An empty name is accepted and sorts to the top.
    fill = [](EntryDialog&) {};
    QTest::keyClick(Child<QListView>(w, "lbKestovar"), Qt::Key_F2);
    // Record 3, the one with the empty name, goes ahead of all three others.
    EXPECT_EQ(file("Book.idx"), IndexBytes({3, 2, 1, 0}));
    expectShown(0, QString());
}

TEST_F(EntryCommandsTest, AddToAnEmptyBook)
{
    MainWindow& w = open({});
    fill = [](EntryDialog& d) {
        booktest::TypeText(Child<QLineEdit>(d, "edtFIO"), QStringLiteral("Первый"));
    };
    QTest::keyClick(Child<QListView>(w, "lbKestovar"), Qt::Key_F2);
    const auto& wd = booktest::kNewBookWidths;
    // The date of an unknown birthday is stored all the same.
    EXPECT_EQ(file("Book.dat"),
              Header(1, wd) + Record({QStringLiteral("Первый"), {}, {}, 2001, 3, 5, false}, wd));
    // An empty book gets a one-word index pointing at record 0.
    EXPECT_EQ(file("Book.idx"), IndexBytes({0}));
    expectShown(0, QStringLiteral("Первый"));
}

TEST_F(EntryCommandsTest, EditRenamesInPlaceAndKeepsTheDateOfAnUnknownBirthday)
{
    const auto& wd = booktest::kNewBookWidths;
    // The entries are listed here in sorted order; Аверин alone has a telephone and a known
    // birthday.
    std::vector<Contact> five = {
        {QStringLiteral("Аверин"), QStringLiteral("1"), {}, 1970, 3, 5, true},
        {QStringLiteral("Белов")},
        {QStringLiteral("Волков")},
        {QStringLiteral("Гусев")},
        {QStringLiteral("Дронов")},
    };
    // Stored in another order than the list's: records 4, 3, 2, 1, 0.
    MainWindow& w = open({five[4], five[3], five[2], five[1], five[0]});
    // This copy of the file is the base for the expected bytes, since only the edited entry's
    // record may change.
    const QByteArray before = file("Book.dat");
    // Row 0 is Аверин, which was written last and is therefore record 4.
    clickRow(0);
    ASSERT_EQ(Child<kestovar::ClickLabel>(w, "lblFIO")->text(), QStringLiteral("Аверин"));

    fill = [](EntryDialog& d) {
        EXPECT_EQ(Child<QLineEdit>(d, "edtPhone1")->text(), QStringLiteral("1"));
        EXPECT_TRUE(Child<kestovar::DateCheckEdit>(d, "dtpBirthday")->isChecked());
        Child<QLineEdit>(d, "edtFIO")->selectAll();
        booktest::TypeText(Child<QLineEdit>(d, "edtFIO"), QStringLiteral("Яшин"));
        // Clicking the check box makes the birthday unknown without clearing its date.
        QTest::mouseClick(Child<kestovar::DateCheckEdit>(d, "dtpBirthday")->checkBox(),
                          Qt::LeftButton);
    };
    QTest::mouseClick(Child<QPushButton>(w, "bbtnEdit"), Qt::LeftButton);

    const Contact renamed{QStringLiteral("Яшин"), QStringLiteral("1"), {}, 1970, 3, 5, false};
    // All records have the same length for given widths, so one record's size serves as the stride
    // through the file.
    const qsizetype length = Record(renamed, wd).size();
    QByteArray expected = before;
    // Records follow the 28 bytes before record 0, so record 4 starts 4 lengths after them. Only
    // those bytes change, which shows the rename rewrites the record in place instead of appending
    // one.
    expected.replace(28 + 4 * length, length, Record(renamed, wd));
    EXPECT_EQ(file("Book.dat"), expected);
    // Яшин now sorts last: record 4 moves from the front of the index to its end, and the other
    // words keep their order.
    EXPECT_EQ(file("Book.idx"), IndexBytes({3, 2, 1, 0, 4}));
    expectShown(4, QStringLiteral("Яшин"));
    EXPECT_EQ(Child<kestovar::BevelPanel>(w, "pnlBirthday")->caption(),
              QStringLiteral("5   марта   1970 г."));
    // Black marks an unknown birthday, while the caption still shows the kept date.
    EXPECT_EQ(Child<kestovar::BevelPanel>(w, "pnlBirthday")->color(), QColor(Qt::black));

    // Opened again, the entry shows the kept date, unchecked.
    fill = [](EntryDialog& d) {
        EXPECT_EQ(Child<kestovar::DateCheckEdit>(d, "dtpBirthday")->date(), QDate(1970, 3, 5));
        EXPECT_FALSE(Child<kestovar::DateCheckEdit>(d, "dtpBirthday")->isChecked());
    };
    QTest::mouseClick(Child<QPushButton>(w, "bbtnEdit"), Qt::LeftButton);
    EXPECT_EQ(file("Book.dat"), expected);
    EXPECT_EQ(file("Book.idx"), IndexBytes({3, 2, 1, 0, 4}));

    // Delete right afterwards takes this same entry.
    apptest::SetOption(w, &kestovar::Options::DeleteCheck, false);
    // F3 deletes the entry just edited. With DeleteCheck off, no question is asked.
    QTest::keyClick(Child<QListView>(w, "lbKestovar"), Qt::Key_F3);
    EXPECT_EQ(w.namesModel()->rowCount(), 4);
    // Record 4 was the last one, so deleting it only cuts the file after four records. The two
    // header bytes at offset 26 are expected to become the word 4, matching the four records left.
    EXPECT_EQ(file("Book.dat"), before.left(28 + 4 * length).replace(26, 2, IndexBytes({4})));
    EXPECT_EQ(file("Book.idx"), IndexBytes({3, 2, 1, 0}));
    // The deleted name was last in the list, so the one before it, Дронов at row 3, is shown.
    expectShown(3, QStringLiteral("Дронов"));
    EXPECT_TRUE(boxes.empty());
}

TEST_F(EntryCommandsTest, DeleteAsksWhenDeleteCheckIsOn)
{
    const auto& wd = booktest::kNewBookWidths;
    const Contact b{QStringLiteral("Б")}, a{QStringLiteral("А")}, c{QStringLiteral("В")};
    MainWindow& w = open({b, a, c});
    // Б, А and В are records 0, 1 and 2, and the list shows А, Б, В.
    ASSERT_EQ(file("Book.idx"), IndexBytes({1, 0, 2}));
    const QByteArray dat = file("Book.dat");

    // Nothing selected: nothing asked, nothing done.
    QTest::mouseClick(Child<QPushButton>(w, "bbtnDelete"), Qt::LeftButton);
    EXPECT_TRUE(boxes.empty());

    clickRow(0);
    // Both No and Cancel must count as a refusal. Each answer is queued just before its own F3, so
    // each question takes exactly one answer.
    for (BoxButton answer : {BoxButton::No, BoxButton::Cancel}) {
        answers = {answer};
        QTest::keyClick(Child<QListView>(w, "lbKestovar"), Qt::Key_F3);
        EXPECT_EQ(file("Book.dat"), dat);
        EXPECT_EQ(w.namesModel()->rowCount(), 3);
        expectShown(0, QStringLiteral("А"));
    }
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].kind, BoxKind::Question);
    EXPECT_EQ(boxes[0].title, QStringLiteral("Confirm"));
    EXPECT_EQ(boxes[0].text, QStringLiteral("Вы действительно хотите удалить эту запись"));
    EXPECT_EQ(boxes[0].buttons, BoxButton::Yes | BoxButton::No);
    EXPECT_EQ(boxes[0].defaultButton, BoxButton::Yes);
    // No is the escape button, so a delete question with nothing queued is declined by the
    // runner's default.
    EXPECT_EQ(boxes[0].escapeButton, BoxButton::No);

    // A (record 1) goes; C, the last record, moves into its slot.
    answers = {BoxButton::Yes};
    QTest::mouseClick(Child<QPushButton>(w, "bbtnDelete"), Qt::LeftButton);
    // Deleting record 1 moves the last record, В, into the gap. The file shrinks by one record
    // without shifting the others.
    EXPECT_EQ(file("Book.dat"), Header(2, wd) + Record(b, wd) + Record(c, wd));
    // The index now reads А gone, Б still record 0 and В now record 1.
    EXPECT_EQ(file("Book.idx"), IndexBytes({0, 1}));
    // The name after the deleted one moves up into row 0 and is shown.
    expectShown(0, QStringLiteral("Б"));
    // Only the accepted delete added a box; the click with nothing selected asked nothing.
    EXPECT_EQ(boxes.size(), 3u);
}

// A search still waiting for its 400 ms when a command starts runs first:
// the command's dialog shows, and the command changes, the entry the user
// searched for, never one that the search selects under the dialog.
TEST_F(EntryCommandsTest, APendingSearchRunsBeforeTheCommand)
{
    MainWindow& w = open(
        {{QStringLiteral("Андреев")}, {QStringLiteral("Борисов")}, {QStringLiteral("Васильев")}});
    clickRow(0);
    expectShown(0, QStringLiteral("Андреев"));

    // Setting the search text starts the 400 ms timer, and the F3 below arrives before the timer
    // fires.
    Child<QLineEdit>(w, "edtFind")->setText(QStringLiteral("В"));
    ASSERT_TRUE(Child<QTimer>(w, "tmKestovar")->isActive());
    QString shownWhenAsked;
    // This records the name shown on the panel at the moment the question is asked, then confirms
    // the delete.
    desktop.answerBox = [&](const BoxRequest&) {
        shownWhenAsked = Child<kestovar::ClickLabel>(w, "lblFIO")->text();
        return BoxButton::Yes;
    };
    QTest::keyClick(Child<QListView>(w, "lbKestovar"), Qt::Key_F3);
    // The search ran before the question, so Васильев is the entry deleted, not the clicked
    // Андреев.
    EXPECT_EQ(shownWhenAsked, QStringLiteral("Васильев"));
    ASSERT_EQ(w.namesModel()->rowCount(), 2);
    EXPECT_EQ(nameAt(0), QStringLiteral("Андреев"));
    EXPECT_EQ(nameAt(1), QStringLiteral("Борисов"));

    clickRow(0);
    // Again the search is still pending when F4 arrives.
    Child<QLineEdit>(w, "edtFind")->setText(QStringLiteral("Б"));
    fill = [](EntryDialog& d) { Child<QLineEdit>(d, "edtPhone1")->setText(QStringLiteral("123")); };
    QTest::keyClick(Child<QListView>(w, "lbKestovar"), Qt::Key_F4);
    ASSERT_EQ(opened.size(), 1u);
    // The dialog opened on the searched entry, and the saved telephone shows on its panel.
    EXPECT_EQ(opened[0].fio, QStringLiteral("Борисов"));
    EXPECT_EQ(Child<kestovar::ClickLabel>(w, "lblFIO")->text(), QStringLiteral("Борисов"));
    EXPECT_EQ(Child<kestovar::ClickLabel>(w, "lblPhone1")->text(), QStringLiteral("123"));
}

TEST_F(EntryCommandsTest, DeleteSelectsTheNextOrThePreviousName)
{
    // The names are written in sorted order, so rows and record numbers coincide.
    MainWindow& w = open({{QStringLiteral("А")}, {QStringLiteral("Б")}, {QStringLiteral("В")}});
    // With DeleteCheck off, deletes run without questions, so boxes must stay empty to the end.
    apptest::SetOption(w, &kestovar::Options::DeleteCheck, false);

    // This selects the last row, В.
    clickRow(2);  // the last name: the one before it follows
    QTest::mouseClick(Child<QPushButton>(w, "bbtnDelete"), Qt::LeftButton);
    expectShown(1, QStringLiteral("Б"));

    clickRow(0);  // the name after it moves up
    QTest::mouseClick(Child<QPushButton>(w, "bbtnDelete"), Qt::LeftButton);
    expectShown(0, QStringLiteral("Б"));

    // Back to one entry with a known birthday, then that one goes too.
    fill = [](EntryDialog& d) {
        booktest::TypeText(Child<QLineEdit>(d, "edtFIO"), QStringLiteral("Один"));
        booktest::TypeText(Child<QLineEdit>(d, "edtPhone1"), QStringLiteral("5"));
        Child<kestovar::DateCheckEdit>(d, "dtpBirthday")->setDate(QDate(1999, 12, 31));
        Child<kestovar::DateCheckEdit>(d, "dtpBirthday")->setChecked(true);
    };
    // Б, the only name left, is deleted, so the list is empty before the add.
    QTest::mouseClick(Child<QPushButton>(w, "bbtnDelete"), Qt::LeftButton);
    QTest::mouseClick(Child<QPushButton>(w, "bbtnAdd"), Qt::LeftButton);
    // Один is now the sole entry, at row 0.
    expectShown(0, QStringLiteral("Один"));
    QTest::mouseClick(Child<QPushButton>(w, "bbtnDelete"), Qt::LeftButton);

    EXPECT_EQ(file("Book.dat"), Header(0, booktest::kNewBookWidths));
    EXPECT_EQ(file("Book.idx"), QByteArray());
    EXPECT_EQ(w.namesModel()->rowCount(), 0);
    // With the book empty, the window is back to the no-selection state of a fresh load.
    EXPECT_EQ(w.listPos(), -1);
    EXPECT_EQ(selectedRow(), -1);
    EXPECT_TRUE(Child<kestovar::ClickLabel>(w, "lblFIO")->text().isEmpty());
    EXPECT_TRUE(Child<kestovar::ClickLabel>(w, "lblPhone1")->text().isEmpty());
    // The birthday panel keeps what it showed.
    EXPECT_EQ(Child<kestovar::BevelPanel>(w, "pnlBirthday")->caption(),
              QStringLiteral("31   декабря   1999 г."));
    // 192, 192, 192 is the silver of the start, while the caption still holds the last date shown.
    EXPECT_EQ(Child<kestovar::BevelPanel>(w, "pnlBirthday")->color(), QColor(192, 192, 192));

    // With the list empty, Delete does nothing and Edit opens nothing.
    opened.clear();
    QTest::mouseClick(Child<QPushButton>(w, "bbtnDelete"), Qt::LeftButton);
    QTest::mouseClick(Child<QPushButton>(w, "bbtnEdit"), Qt::LeftButton);
    EXPECT_TRUE(opened.empty());
    EXPECT_TRUE(boxes.empty());
}

TEST_F(EntryCommandsTest, ClearingTheBook)
{
    // These widths differ from the new-book ones, so the test can show that clearing keeps the
    // file's own widths.
    const booktest::Widths widths = {30, 10, 20, 5, 6, 7, 8, 9};
    MainWindow& w = open({{QStringLiteral("Б")}, {QStringLiteral("А")}}, widths);
    // Row 1 is Б, which is record 0.
    clickRow(1);
    const QByteArray dat = file("Book.dat");

    // No answer is queued, so the warning gets its escape button, Cancel, and nothing is cleared.
    Child<QAction>(w, "pmiClearBase")->trigger();
    EXPECT_EQ(file("Book.dat"), dat);
    EXPECT_EQ(w.namesModel()->rowCount(), 2);
    expectShown(1, QStringLiteral("Б"));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].kind, BoxKind::Warning);
    EXPECT_EQ(boxes[0].title, QStringLiteral("Warning"));
    EXPECT_EQ(boxes[0].text,
              QStringLiteral("Внимание все данные в базе будут уничтоженны! Продолжить?"));
    EXPECT_EQ(boxes[0].buttons, BoxButton::Yes | BoxButton::Cancel);
    EXPECT_EQ(boxes[0].defaultButton, BoxButton::Yes);
    EXPECT_EQ(boxes[0].escapeButton, BoxButton::Cancel);

    answers = {BoxButton::Yes};
    Child<QAction>(w, "pmiClearBase")->trigger();
    // Only a header with no records remains, with the widths unchanged, and the index file is
    // emptied.
    EXPECT_EQ(file("Book.dat"), Header(0, widths));
    EXPECT_EQ(file("Book.idx"), QByteArray());
    EXPECT_EQ(w.namesModel()->rowCount(), 0);
    EXPECT_EQ(w.listPos(), -1);
    EXPECT_TRUE(Child<kestovar::ClickLabel>(w, "lblFIO")->text().isEmpty());

    // After clearing, no name is selected, so Edit opens nothing.
    QTest::mouseClick(Child<QPushButton>(w, "bbtnEdit"), Qt::LeftButton);
    EXPECT_TRUE(opened.empty());
    fill = [](EntryDialog& d) {
        booktest::TypeText(Child<QLineEdit>(d, "edtFIO"), QStringLiteral("Новый"));
    };
    QTest::mouseClick(Child<QPushButton>(w, "bbtnAdd"), Qt::LeftButton);
    EXPECT_EQ(file("Book.dat"),
              Header(1, widths) + Record({QStringLiteral("Новый"), {}, {}, 2001, 3, 5}, widths));
    EXPECT_EQ(file("Book.idx"), IndexBytes({0}));
    expectShown(0, QStringLiteral("Новый"));
}

TEST_F(EntryCommandsTest, AFullBookWarnsAndWritesNothing)
{
    std::vector<Contact> entries;
    // 65535 is the count the full-book warning names.
    entries.reserve(65535);
    for (int i = 0; i < 65535; ++i)
        entries.push_back({QStringLiteral("N%1").arg(i, 5, 10, QLatin1Char('0'))});
    // Only the name field has a width: N plus five zero-padded digits, such as N00003, is exactly
    // 6 characters. With zero for the other widths, the records stay small.
    MainWindow& w = open(entries, {6, 0, 0, 0, 0, 0, 0, 0});
    const QByteArray dat = file("Book.dat");
    const QByteArray idx = file("Book.idx");
    // Zero padding makes text order match number order, so row 3 is N00003.
    clickRow(3);

    fill = [](EntryDialog& d) {
        booktest::TypeText(Child<QLineEdit>(d, "edtFIO"), QStringLiteral("Лишний"));
    };
    // The dialog still opens and takes the name; the full book is reported afterwards, and nothing
    // is written.
    QTest::mouseClick(Child<QPushButton>(w, "bbtnAdd"), Qt::LeftButton);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].kind, BoxKind::Warning);
    EXPECT_EQ(boxes[0].title, QStringLiteral("Warning"));
    EXPECT_EQ(boxes[0].text, QStringLiteral("Книга заполнена: в ней уже 65535 записей."));
    EXPECT_EQ(boxes[0].buttons, BoxButtons(BoxButton::Ok));
    EXPECT_EQ(file("Book.dat"), dat);
    EXPECT_EQ(file("Book.idx"), idx);
    EXPECT_EQ(w.namesModel()->rowCount(), 65535);
    // The selection stays on the row chosen before the add.
    expectShown(3, QStringLiteral("N00003"));
}

// Another program changed the book while the list showed it: the change is
// refused, and the list and the panel show the book as it is now.
TEST_F(EntryCommandsTest, AChangeOnAStaleListReloadsIt)
{
    MainWindow& w = open({{QStringLiteral("А")}, {QStringLiteral("Б")}});
    clickRow(1);
    // The fill rewrites the book while the dialog is open, so the list the window holds is stale
    // by the time the add is saved.
    fill = [this](EntryDialog& d) {
        booktest::TypeText(Child<QLineEdit>(d, "edtFIO"), QStringLiteral("В"));
        folder.writeBook({{QStringLiteral("Г")}, {QStringLiteral("Д")}, {QStringLiteral("Е")}});
    };
    // This runs the add and reads Book.dat as the refused add left it.
    const QByteArray changed = [&] {
        QTest::mouseClick(Child<QPushButton>(w, "bbtnAdd"), Qt::LeftButton);
        return file("Book.dat");
    }();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].kind, BoxKind::Error);
    EXPECT_EQ(
        boxes[0].text,
        QStringLiteral("Книга изменена другой программой: список обновлён, повторите действие."));
    EXPECT_EQ(file("Book.dat"), changed);
    ASSERT_EQ(w.namesModel()->rowCount(), 3);
    EXPECT_EQ(nameAt(0), QStringLiteral("Г"));
    EXPECT_EQ(nameAt(2), QStringLiteral("Е"));
    // After the reload, nothing is selected and the panel is empty.
    EXPECT_EQ(w.listPos(), -1);
    EXPECT_TRUE(Child<QLabel>(w, "lblFIO")->text().isEmpty());

    // The next change goes through.
    clickRow(0);
    // One Yes is queued for the delete question of the next command.
    answers.push_back(BoxButton::Yes);
    QTest::mouseClick(Child<QPushButton>(w, "bbtnDelete"), Qt::LeftButton);
    // Г, row 0 of the reloaded three, is deleted.
    EXPECT_EQ(w.namesModel()->rowCount(), 2);
}

// A last record that a crash left incomplete is cut off at the start, once
// said in the error box with the whole records already listed.
TEST_F(EntryCommandsTest, AnIncompleteLastRecordIsCutOffAndToldOnce)
{
    // The book is written with two whole records, and extra bytes are then appended after them.
    folder.writeBook({{QStringLiteral("А")}, {QStringLiteral("Б")}});
    {
        QFile dat(folder.file("Book.dat"));
        ASSERT_TRUE(dat.open(QIODevice::Append));
        dat.write(QByteArray(343, 'x'));
    }
    window = std::make_unique<MainWindow>(folder.path());
    window->show();
    // The load reports done first; the waits then run separately.
    ASSERT_TRUE(QTest::qWaitFor([this] { return window->bookLoaded(); }, 5000));
    // The box is waited for on its own, because it may come only after bookLoaded() is already
    // true.
    ASSERT_TRUE(QTest::qWaitFor([this] { return !boxes.empty(); }, 5000));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].kind, BoxKind::Error);
    EXPECT_EQ(boxes[0].text,
              QStringLiteral("Последняя запись Book.dat была записана не полностью: её байты "
                             "перенесены в файл Book.dat.tail, все целые записи открыты."));
    EXPECT_EQ(window->namesModel()->rowCount(), 2);
    // The cut-off bytes are moved unchanged into Book.dat.tail.
    EXPECT_EQ(file("Book.dat.tail"), QByteArray(343, 'x'));
}

TEST_F(EntryCommandsTest, AFailedChangeShowsTheErrorAndSelectsNothing)
{
    MainWindow& w = open({{QStringLiteral("А")}, {QStringLiteral("Б")}});
    clickRow(1);
    fill = [this](EntryDialog& d) {
        booktest::TypeText(Child<QLineEdit>(d, "edtFIO"), QStringLiteral("В"));
        // Removing Book.dat while the dialog is open makes the save of the new entry fail.
        ASSERT_TRUE(QFile::remove(folder.file("Book.dat")));
    };
    QTest::mouseClick(Child<QPushButton>(w, "bbtnAdd"), Qt::LeftButton);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].kind, BoxKind::Error);
    EXPECT_EQ(boxes[0].text, QStringLiteral("File not found."));
    // After the failure, nothing is selected and the panel is empty.
    EXPECT_EQ(w.listPos(), -1);
    EXPECT_EQ(selectedRow(), -1);
    EXPECT_TRUE(Child<kestovar::ClickLabel>(w, "lblFIO")->text().isEmpty());
    // The failed add does not create Book.dat again.
    EXPECT_FALSE(QFile::exists(folder.file("Book.dat")));
}

}  // namespace
