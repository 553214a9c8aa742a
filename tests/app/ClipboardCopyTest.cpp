// Copying what the details panel shows: one field, the birthday, the whole
// entry with and without prefixes, and the colour of a value label while the
// left button is held on it.

#include "widgets/Dialogs.h"
#include "app/ui/BevelPanel.h"
#include "app/ui/NamesModel.h"
#include "app/ui/MainWindow.h"
#include "widgets/ClickLabel.h"

#include "support/BookFixture.h"
#include "support/Child.h"
#include "support/FakeDesktop.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QMimeData>
#include <QTest>

#include <memory>
#include <vector>

using booktest::Contact;
using kestovar::BoxButton;
using kestovar::BoxRequest;

using apptest::Child;

namespace {

// Each test starts with this text on the clipboard, so finding it unchanged proves that a click or
// command copied nothing. An empty string copied on purpose would not match it, which is why the
// empty cases check for the empty string instead.
const QString kSentinel = QStringLiteral("held before");

// Each test writes its own book into a fresh ProgramFolder and opens a MainWindow on it. TearDown
// destroys the window before the folder, the fake desktop and the recorded boxes go away.
class ClipboardCopyTest : public ::testing::Test {
protected:
    void SetUp() override { clipboard()->setText(kSentinel); }
    void TearDown() override { window.reset(); }

    static QClipboard* clipboard() { return QGuiApplication::clipboard(); }

    // The list stays empty until bookLoaded() reports true, so the helper waits up to 5 s for
    // that. If loading never finishes, the failure is recorded but the window is still returned,
    // and the test's own checks then fail.
    MainWindow& open(const std::vector<Contact>& entries)
    {
        folder.writeBook(entries);
        window = std::make_unique<MainWindow>(folder.path());
        window->show();
        EXPECT_TRUE(QTest::qWaitFor([this] { return window->bookLoaded(); }, 5000));
        return *window;
    }
    // The helper clicks the centre of the row's rectangle in the viewport, so selection goes
    // through the list's own mouse handling, as a user's click would. Here row means a row of the
    // names model in sorted order, not a record number of the file.
    void select(int row)
    {
        QListView* list = Child<QListView>(*window, "lbKestovar");
        const QModelIndex index = window->namesModel()->index(row);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(index).center());
    }
    // This reads the WindowText role of the widget's own palette, which is the colour the
    // held-button tests expect to change and restore.
    static QColor textColor(const QWidget* w) { return w->palette().color(QPalette::WindowText); }

    booktest::ProgramFolder folder;
    std::unique_ptr<MainWindow> window;
    apptest::FakeDesktop desktop;  // answers the message boxes
    // It is declared after desktop, so it binds to an already constructed FakeDesktop. Every
    // message box shown during a test is recorded there, and most tests here expect it to stay
    // empty.
    std::vector<BoxRequest>& boxes = desktop.boxes;
};

TEST_F(ClipboardCopyTest, WholeEntryFromThePanel)
{
    // Sorted: Иванов (birthday known), then Петров (none).
    MainWindow& w = open({{QStringLiteral("Петров"), {}, QStringLiteral("Тула"), 2000, 1, 1, false},
                          {QStringLiteral("Иванов Пётр"),
                           QStringLiteral("123-45-67"),
                           QStringLiteral("Москва"),
                           1970,
                           3,
                           5,
                           true}});
    // Row 0 is Иванов Пётр, because the list is sorted regardless of the order the entries were
    // written in.
    select(0);
    ASSERT_EQ(Child<kestovar::ClickLabel>(w, "lblFIO")->text(), QStringLiteral("Иванов Пётр"));
    Child<QAction>(w, "pmiCopyInfoClip")->trigger();
    // Only non-empty fields appear, each ended by CR LF, with the birthday last in the panel's own
    // form (three spaces between day, month and year).
    EXPECT_EQ(clipboard()->text(),
              QStringLiteral("Иванов Пётр\r\n123-45-67\r\nМосква\r\n5   марта   1970 г.\r\n"));
    Child<QAction>(w, "pmiCopyInfoClip2")->trigger();
    // These are the same lines, each preceded by its caption with no space after the colon.
    EXPECT_EQ(clipboard()->text(),
              QStringLiteral("Ф.И.О:Иванов Пётр\r\nТелефон(ы):123-45-67\r\nАдрес:Москва\r\n"
                             "День рождения:5   марта   1970 г.\r\n"));

    // No birthday: the black panel gives no line, and clicking it copies
    // nothing.
    select(1);
    ASSERT_EQ(Child<kestovar::BevelPanel>(w, "pnlBirthday")->color(), QColor(Qt::black));
    Child<QAction>(w, "pmiCopyInfoClip2")->trigger();
    // Петров has no telephone and an unknown birthday, so only the name and address lines remain.
    EXPECT_EQ(clipboard()->text(), QStringLiteral("Ф.И.О:Петров\r\nАдрес:Тула\r\n"));
    // The clipboard is reset so that the prefixed copy just made cannot be mistaken for a copy by
    // the panel click.
    clipboard()->setText(kSentinel);
    QTest::mouseClick(Child<kestovar::BevelPanel>(w, "pnlBirthday"), Qt::LeftButton);
    EXPECT_EQ(clipboard()->text(), kSentinel);
    EXPECT_TRUE(boxes.empty());
}

TEST_F(ClipboardCopyTest, BeforeAnyEntryIsShown)
{
    MainWindow& w = open({{QStringLiteral("Иванов")}});
    // The silver, empty birthday panel of the start: its click empties the
    // clipboard's text.
    QTest::mouseClick(Child<kestovar::BevelPanel>(w, "pnlBirthday"), Qt::LeftButton);
    // A true hasText together with an empty text tells an empty string placed there apart from a
    // clipboard holding no text at all.
    EXPECT_TRUE(clipboard()->mimeData()->hasText());
    EXPECT_EQ(clipboard()->text(), QString());

    // The whole-entry copies put the empty text there; a click on an empty
    // value label leaves the clipboard alone.
    for (QAction* copy :
         {Child<QAction>(w, "pmiCopyInfoClip"), Child<QAction>(w, "pmiCopyInfoClip2")}) {
        clipboard()->setText(kSentinel);
        copy->trigger();
        EXPECT_EQ(clipboard()->text(), QString()) << copy->objectName().toStdString();
    }
    clipboard()->setText(kSentinel);
    // lblFIO is still empty here, and the surviving sentinel shows that an empty value label
    // copies nothing, unlike the empty birthday panel above.
    QTest::mouseClick(Child<kestovar::ClickLabel>(w, "lblFIO"), Qt::LeftButton);
    EXPECT_EQ(clipboard()->text(), kSentinel);
}

TEST_F(ClipboardCopyTest, OneFieldByClickingItsValue)
{
    MainWindow& w = open({{QStringLiteral("Иванов Пётр"),
                           QStringLiteral("123-45-67"),
                           QStringLiteral("Москва"),
                           1970,
                           3,
                           5,
                           true}});
    select(0);
    const struct {
        kestovar::ClickLabel* label;
        QString copied;  // empty: the clipboard keeps what it held
    } cases[] = {
        {Child<kestovar::ClickLabel>(w, "lblFIO"), QStringLiteral("Иванов Пётр")},
        {Child<kestovar::ClickLabel>(w, "lblPhone1"), QStringLiteral("123-45-67")},
        {Child<kestovar::ClickLabel>(w, "lblAdress"), QStringLiteral("Москва")},
        {Child<kestovar::ClickLabel>(w, "lblPhone2"), {}},
        {Child<kestovar::ClickLabel>(w, "lblNik"), {}},
    };
    // Each label gets its own fresh sentinel, so one case's copy cannot satisfy the next one.
    // lblPhone2 and lblNik are empty for this entry.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label->objectName().toStdString());
        clipboard()->setText(kSentinel);
        QTest::mouseClick(c.label, Qt::LeftButton);
        // Exactly the text: no line break.
        EXPECT_EQ(clipboard()->text(), c.copied.isEmpty() ? kSentinel : c.copied);
    }
    // The birthday panel: its text as shown.
    QTest::mouseClick(Child<kestovar::BevelPanel>(w, "pnlBirthday"), Qt::LeftButton);
    EXPECT_EQ(clipboard()->text(), QStringLiteral("5   марта   1970 г."));

    // Other buttons copy nothing.
    clipboard()->setText(kSentinel);
    QTest::mouseClick(Child<kestovar::ClickLabel>(w, "lblFIO"), Qt::MiddleButton);
    // Middle-button clicks on both kinds of target must leave the sentinel in place.
    QTest::mouseClick(Child<kestovar::BevelPanel>(w, "pnlBirthday"), Qt::MiddleButton);
    EXPECT_EQ(clipboard()->text(), kSentinel);
}

TEST_F(ClipboardCopyTest, HeldLeftButtonInvertsRedAndGreen)
{
    MainWindow& w = open({{QStringLiteral("Иванов Пётр"), QStringLiteral("123-45-67")}});
    select(0);
    const QPoint inside(5, 5);
    // This point lies 40 pixels beyond the label's width and height, past its bottom-right corner,
    // so a release there is off the label.
    const QPoint outside(Child<kestovar::ClickLabel>(w, "lblPhone1")->width() + 40,
                         Child<kestovar::ClickLabel>(w, "lblPhone1")->height() + 40);

    // Black turns yellow while held and black again on the release.
    QTest::mousePress(Child<kestovar::ClickLabel>(w, "lblPhone1"), Qt::LeftButton, {}, inside);
    // Black is (0, 0, 0); inverting red and green gives (255, 255, 0) while blue stays 0.
    EXPECT_EQ(textColor(Child<kestovar::ClickLabel>(w, "lblPhone1")), QColor(255, 255, 0));
    EXPECT_EQ(textColor(Child<kestovar::ClickLabel>(w, "lblPhone2")), QColor(Qt::black))
        << "only the pressed label";
    QTest::mouseRelease(Child<kestovar::ClickLabel>(w, "lblPhone1"), Qt::LeftButton, {}, inside);
    EXPECT_EQ(textColor(Child<kestovar::ClickLabel>(w, "lblPhone1")), QColor(Qt::black));
    // The release inside the label is what copies, and it copies only the pressed label's text.
    EXPECT_EQ(clipboard()->text(), QStringLiteral("123-45-67"));

    // Released elsewhere: the colour comes back, nothing is copied.
    clipboard()->setText(kSentinel);
    QTest::mousePress(Child<kestovar::ClickLabel>(w, "lblFIO"), Qt::LeftButton, {}, inside);
    // The button stays held while the pointer moves off the label, as in a drag away.
    QTest::mouseMove(Child<kestovar::ClickLabel>(w, "lblFIO"), outside);
    QTest::mouseRelease(Child<kestovar::ClickLabel>(w, "lblFIO"), Qt::LeftButton, {}, outside);
    EXPECT_EQ(textColor(Child<kestovar::ClickLabel>(w, "lblFIO")), QColor(Qt::black));
    EXPECT_EQ(clipboard()->text(), kSentinel);

    // The right button changes nothing (it opens the context menu).
    QTest::mousePress(Child<kestovar::ClickLabel>(w, "lblFIO"), Qt::RightButton, {}, inside);
    EXPECT_EQ(textColor(Child<kestovar::ClickLabel>(w, "lblFIO")), QColor(Qt::black));
    // The right press opened the context menu. Hiding it lets the release below reach the label
    // instead of the popup.
    Child<QMenu>(w, "pmKestovar")->hide();
    QTest::mouseRelease(Child<kestovar::ClickLabel>(w, "lblFIO"), Qt::RightButton, {}, inside);
    EXPECT_EQ(textColor(Child<kestovar::ClickLabel>(w, "lblFIO")), QColor(Qt::black));
    EXPECT_EQ(clipboard()->text(), kSentinel);

    // A configured colour: red and green inverted, blue kept; the release
    // gives the configured colour back.
    w.setColorValue(kestovar::SettingsColor::Contents, kestovar::RgbValue(0x12, 0x34, 0x56));
    QTest::mousePress(Child<kestovar::ClickLabel>(w, "lblNik"), Qt::LeftButton, {}, inside);
    // With the configured colour 0x12 0x34 0x56, red becomes 0xFF − 0x12 = 0xED and green becomes
    // 0xFF − 0x34 = 0xCB, while blue 0x56 is unchanged.
    EXPECT_EQ(textColor(Child<kestovar::ClickLabel>(w, "lblNik")), QColor(0xED, 0xCB, 0x56));
    QTest::mouseRelease(Child<kestovar::ClickLabel>(w, "lblNik"), Qt::LeftButton, {}, inside);
    EXPECT_EQ(textColor(Child<kestovar::ClickLabel>(w, "lblNik")), QColor(0x12, 0x34, 0x56));
    // The inverted colour lives only on the label while the button is held. The stored setting
    // keeps the configured value.
    EXPECT_EQ(w.colorValue(kestovar::SettingsColor::Contents),
              kestovar::RgbValue(0x12, 0x34, 0x56));
}

TEST_F(ClipboardCopyTest, ContextMenuOnTheListAndTheWholePanel)
{
    MainWindow& w = open({{QStringLiteral("Иванов")}});
    // The list contributes its viewport rather than the view itself, because that is where its
    // mouse and context-menu events arrive.
    QList<QWidget*> owners = {Child<QListView>(w, "lbKestovar")->viewport(),
                              Child<QLabel>(w, "lblInfo"),
                              Child<kestovar::BevelPanel>(w, "pnlInfo"),
                              Child<kestovar::BevelPanel>(w, "pnlBirthday")};
    // findChildren searches all descendants, so labels nested anywhere inside pnlInfo are added
    // too.
    for (QWidget* c : Child<kestovar::BevelPanel>(w, "pnlInfo")->findChildren<QLabel*>())
        owners.append(c);
    // The four owners listed above plus the labels found inside pnlInfo.
    ASSERT_EQ(owners.size(), 4 + 19);  // nine prefix and ten value labels
    for (QWidget* owner : owners) {
        SCOPED_TRACE(owner->objectName().toStdString());
        // What the window system sends on the right button.
        QContextMenuEvent request(
            QContextMenuEvent::Mouse, QPoint(2, 2), owner->mapToGlobal(QPoint(2, 2)));
        // sendEvent delivers the event synchronously, so the menu must already be visible on the
        // next line.
        QApplication::sendEvent(owner, &request);
        EXPECT_TRUE(Child<QMenu>(w, "pmKestovar")->isVisible());
        // Hiding the menu means the next owner is tested starting from a closed menu, and a menu
        // left open by an earlier owner cannot pass the check.
        Child<QMenu>(w, "pmKestovar")->hide();
    }
}

}  // namespace
