// The entry dialog by itself: its layout, the limits of the edit boxes, the
// date with its check box, and how OK and Esc close it.

#include "store/ui/EntryDialog.h"

#include "support/TypeText.h"
#include "support/Child.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCalendarWidget>
#include <QCheckBox>
#include <QClipboard>
#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <functional>
#include <utility>
#include <vector>

using kestovar::BookHeader;
using kestovar::Date;
using kestovar::Entry;

using apptest::Child;

namespace {

class EntryDialogTest : public ::testing::Test {
protected:
    // The dialog shown without a modal loop, as for the user after the
    // window opened it in the given mode.
    EntryDialog& open(int mode, const BookHeader& header = BookHeader::NewBook(),
                      const Entry& rec = {})
    {
        dialog.setEditMode(std::uint8_t(mode));
        dialog.FormActivate(header, today, rec);
        dialog.setResult(-1);
        dialog.show();
        return dialog;
    }

    std::vector<QLineEdit*> boxes() const
    {
        return {Child<QLineEdit>(dialog, "edtFIO"),
                Child<QLineEdit>(dialog, "edtPhone1"),
                Child<QLineEdit>(dialog, "edtPhone2"),
                Child<QLineEdit>(dialog, "edtPhone3"),
                Child<QLineEdit>(dialog, "edtAdress"),
                Child<QLineEdit>(dialog, "edtJob"),
                Child<QLineEdit>(dialog, "edtEmail"),
                Child<QLineEdit>(dialog, "edtURL"),
                Child<QLineEdit>(dialog, "edtPager"),
                Child<QLineEdit>(dialog, "edtNik")};
    }

    EntryDialog dialog;
    QDate today{2001, 3, 5};
};

TEST_F(EntryDialogTest, Layout)
{
    EntryDialog& d = open(0);
    EXPECT_EQ(d.size(), QSize(363, 334));
    EXPECT_EQ(d.minimumSize(), d.maximumSize());
    EXPECT_FALSE(d.windowFlags().testFlag(Qt::WindowCloseButtonHint));
    EXPECT_FALSE(d.windowFlags().testFlag(Qt::WindowSystemMenuHint));
    EXPECT_FALSE(d.windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_EQ(d.font().pixelSize(), 11);

    struct Place {
        const char* name;
        QRect rect;
    } places[] = {
        {"edtFIO", {56, 8, 297, 21}},
        {"dtpBirthday", {130, 40, 111, 21}},
        {"edtPhone1", {96, 72, 81, 21}},
        {"edtPhone2", {184, 72, 81, 21}},
        {"edtPhone3", {272, 72, 81, 21}},
        {"edtAdress", {56, 104, 297, 21}},
        {"edtJob", {90, 136, 263, 21}},
        {"edtEmail", {56, 168, 297, 21}},
        {"edtURL", {56, 200, 297, 21}},
        {"edtPager", {80, 232, 273, 21}},
        {"edtNik", {56, 264, 297, 21}},
        {"BevelAdd", {8, 288, 345, 9}},
        {"bbtnOk", {8, 304, 75, 25}},
        {"bbtnCancel", {88, 304, 75, 25}},
    };
    for (const Place& p : places) {
        auto* c = d.findChild<QWidget*>(QString::fromLatin1(p.name));
        ASSERT_NE(c, nullptr) << p.name;
        EXPECT_EQ(c->geometry(), p.rect) << p.name;
    }

    struct Caption {
        QLabel* label;
        QPoint pos;
        const char* text;
        int boxLeft;
    } captions[] = {
        {Child<QLabel>(d, "lblFIO"), {8, 10}, "Ф.И.О", 56},
        {Child<QLabel>(d, "lblBirthday"), {8, 41}, "День рождения", 130},
        {Child<QLabel>(d, "lblPhones"), {8, 73}, "Телефоны", 96},
        {Child<QLabel>(d, "lblAdress"), {8, 105}, "Адрес", 56},
        {Child<QLabel>(d, "lblJob"), {8, 138}, "Должность", 90},
        {Child<QLabel>(d, "lblEmail"), {8, 170}, "E-mail", 56},
        {Child<QLabel>(d, "lblURL"), {8, 200}, "URL", 56},
        {Child<QLabel>(d, "lblPager"), {8, 233}, "Пейджер", 80},
        {Child<QLabel>(d, "lblNik"), {8, 264}, "Ник(и)", 56},
    };
    for (const Caption& c : captions) {
        EXPECT_EQ(c.label->pos(), c.pos) << c.text;
        EXPECT_EQ(c.label->text(), QString::fromUtf8(c.text));
        EXPECT_TRUE(c.label->font().bold()) << c.text;
        EXPECT_EQ(c.label->font().pixelSize(), 13) << c.text;
        // The caption ends before its box begins.
        EXPECT_LE(c.label->x() + c.label->sizeHint().width(), c.boxLeft) << c.text;
    }
    EXPECT_TRUE(Child<kestovar::DateCheckEdit>(d, "dtpBirthday")->dateEdit()->font().bold());
    EXPECT_TRUE(Child<kestovar::DateCheckEdit>(d, "dtpBirthday")->dateEdit()->calendarPopup());
    EXPECT_EQ(Child<kestovar::DateCheckEdit>(d, "dtpBirthday")->palette().color(QPalette::Window),
              QColor(Qt::white));

    EXPECT_EQ(Child<QPushButton>(d, "bbtnOk")->text(), QStringLiteral("OK"));
    EXPECT_EQ(Child<QPushButton>(d, "bbtnCancel")->text(), QStringLiteral("Отмена"));
    EXPECT_TRUE(Child<QPushButton>(d, "bbtnOk")->isDefault());
    EXPECT_FALSE(Child<QPushButton>(d, "bbtnOk")->icon().isNull());
    EXPECT_FALSE(Child<QPushButton>(d, "bbtnCancel")->icon().isNull());

    QStringList order;
    QWidget* c = Child<QLineEdit>(d, "edtFIO");
    do {
        // The date's own line edit is part of it, as in every spin box.
        if ((c->focusPolicy() & Qt::TabFocus) && !c->objectName().startsWith(QLatin1String("qt_")))
            order << (c == Child<kestovar::DateCheckEdit>(d, "dtpBirthday")->dateEdit()
                          ? QStringLiteral("dtpBirthday")
                          : c->objectName());
        c = c->nextInFocusChain();
    } while (c != Child<QLineEdit>(d, "edtFIO") && order.size() < 30);
    EXPECT_EQ(order,
              QStringList({"edtFIO",
                           "dtpBirthday",
                           "edtPhone1",
                           "edtPhone2",
                           "edtPhone3",
                           "edtAdress",
                           "edtJob",
                           "edtEmail",
                           "edtURL",
                           "edtPager",
                           "edtNik",
                           "bbtnOk",
                           "bbtnCancel"}));

    // Tab goes through the date in one step, both ways.
    d.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&d));
    Child<QLineEdit>(d, "edtFIO")->setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(),
              Child<kestovar::DateCheckEdit>(d, "dtpBirthday")->dateEdit());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), Child<QLineEdit>(d, "edtPhone1"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    EXPECT_EQ(QApplication::focusWidget(), Child<QLineEdit>(d, "edtFIO"));
}

TEST_F(EntryDialogTest, AddModeOpensEmptyWithTodayUnchecked)
{
    Entry rec;
    rec.FIO = "Старое";
    rec.Birthday = {1970, 3, 5};
    rec.BirthdayKnown = true;
    open(1, BookHeader::NewBook(), rec);
    ASSERT_EQ(Child<QLineEdit>(dialog, "edtFIO")->text(), QStringLiteral("Старое"));
    dialog.accept();

    // The boxes keep their texts between showings; add mode empties them.
    EntryDialog& d = open(0);
    EXPECT_EQ(d.windowTitle(), QStringLiteral("Добавление новой записи"));
    for (QLineEdit* e : boxes())
        EXPECT_TRUE(e->text().isEmpty()) << e->objectName().toStdString();
    EXPECT_EQ(Child<kestovar::DateCheckEdit>(d, "dtpBirthday")->date(), today);
    EXPECT_FALSE(Child<kestovar::DateCheckEdit>(d, "dtpBirthday")->isChecked());
    EXPECT_EQ(d.focusWidget(), Child<QLineEdit>(d, "edtFIO"));
}

TEST_F(EntryDialogTest, EditModeShowsTheEntryAndReadsItBack)
{
    Entry rec;
    rec.FIO = "Иванов Пётр";
    rec.Phone1 = "1";
    rec.Phone2 = "22";
    rec.Phone3 = "333";
    rec.Adress = "Москва";
    rec.Job = "Инженер";
    rec.Email = "a@b.ru";
    rec.URL = "http://x.ru";
    rec.Pager = "77";
    rec.Nik = "Петя";
    rec.Birthday = {1970, 12, 31};
    rec.BirthdayKnown = true;
    EntryDialog& d = open(1, BookHeader::NewBook(), rec);
    EXPECT_EQ(d.windowTitle(), QStringLiteral("Редактирование записи"));
    EXPECT_EQ(Child<QLineEdit>(d, "edtAdress")->text(), QStringLiteral("Москва"));
    EXPECT_EQ(Child<kestovar::DateCheckEdit>(d, "dtpBirthday")->date(), QDate(1970, 12, 31));
    EXPECT_TRUE(Child<kestovar::DateCheckEdit>(d, "dtpBirthday")->isChecked());

    Entry back;
    d.ReadBoxes(back);
    EXPECT_EQ(back.FIO, rec.FIO);
    EXPECT_EQ(back.Phone3, rec.Phone3);
    EXPECT_EQ(back.Nik, rec.Nik);
    EXPECT_EQ(back.Birthday, rec.Birthday);
    EXPECT_TRUE(back.BirthdayKnown);
}

// The date editor starts at the year 100; a stored birthday before it must
// come back unchanged when the entry is saved without touching the date.
TEST_F(EntryDialogTest, AnUntouchedDateBeforeTheYear100IsKept)
{
    Entry rec;
    rec.FIO = "Древний";
    rec.Birthday = {50, 6, 15};
    rec.BirthdayKnown = true;
    EntryDialog& d = open(1, BookHeader::NewBook(), rec);
    Entry back;
    d.ReadBoxes(back);
    EXPECT_EQ(back.Birthday, (Date{50, 6, 15}));
    EXPECT_TRUE(back.BirthdayKnown);
}

TEST_F(EntryDialogTest, ClearingTheCheckBoxKeepsTheDate)
{
    Entry rec;
    rec.FIO = "Петров";
    rec.Birthday = {1980, 2, 29};
    rec.BirthdayKnown = true;
    EntryDialog& d = open(1, BookHeader::NewBook(), rec);

    // Space in the date toggles the box, as a click on it does.
    QTest::keyClick(Child<kestovar::DateCheckEdit>(d, "dtpBirthday")->dateEdit(), Qt::Key_Space);
    EXPECT_FALSE(Child<kestovar::DateCheckEdit>(d, "dtpBirthday")->isChecked());
    Entry back;
    d.ReadBoxes(back);
    EXPECT_FALSE(back.BirthdayKnown);
    EXPECT_EQ(back.Birthday, (Date{1980, 2, 29}));

    QTest::mouseClick(Child<kestovar::DateCheckEdit>(d, "dtpBirthday")->checkBox(), Qt::LeftButton);
    EXPECT_TRUE(Child<kestovar::DateCheckEdit>(d, "dtpBirthday")->isChecked());
    EXPECT_EQ(Child<kestovar::DateCheckEdit>(d, "dtpBirthday")->date(), QDate(1980, 2, 29));

    // Changing the date by hand makes it known.
    QTest::mouseClick(Child<kestovar::DateCheckEdit>(d, "dtpBirthday")->checkBox(), Qt::LeftButton);
    ASSERT_FALSE(Child<kestovar::DateCheckEdit>(d, "dtpBirthday")->isChecked());
    d.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&d));
    Child<kestovar::DateCheckEdit>(d, "dtpBirthday")->dateEdit()->setFocus();
    QTest::keyClick(Child<kestovar::DateCheckEdit>(d, "dtpBirthday")->dateEdit(), Qt::Key_Down);
    EXPECT_NE(Child<kestovar::DateCheckEdit>(d, "dtpBirthday")->date(), QDate(1980, 2, 29));
    EXPECT_TRUE(Child<kestovar::DateCheckEdit>(d, "dtpBirthday")->isChecked());
}

// Each showing starts afresh: what an earlier showing held cannot come back
// through Ctrl+Z, whether the boxes were emptied or refilled.
TEST_F(EntryDialogTest, EachShowingStartsWithoutUndoHistory)
{
    Entry rec;
    rec.FIO = "Старое имя";
    rec.Phone1 = "111";
    for (int mode : {0, 1}) {
        SCOPED_TRACE(mode);
        open(1, BookHeader::NewBook(), rec);
        QTest::keyClicks(Child<QLineEdit>(dialog, "edtFIO"), QStringLiteral(" edit"));
        dialog.reject();

        Entry other;
        other.FIO = "Другое";
        open(mode, BookHeader::NewBook(), other);
        const QString expected = mode == 0 ? QString() : QStringLiteral("Другое");
        for (QLineEdit* e : boxes()) {
            EXPECT_FALSE(e->isUndoAvailable()) << e->objectName().toStdString();
            e->setFocus();
            QTest::keyClick(e, Qt::Key_Z, Qt::ControlModifier);
        }
        EXPECT_EQ(Child<QLineEdit>(dialog, "edtFIO")->text(), expected);
        EXPECT_TRUE(Child<QLineEdit>(dialog, "edtPhone1")->text().isEmpty());
        dialog.reject();
    }
}

// A value wider than its box shows from its first character, not its last.
TEST_F(EntryDialogTest, EditModeShowsLongValuesFromTheirStart)
{
    Entry rec;
    rec.FIO = "Константинопольская-Преображенская Александра Константиновна";
    rec.Phone1 = "8-495-123-45-67";
    rec.Email = "a.very.long.mailbox.name.indeed@subdomain.example-domain.ru";
    EntryDialog& d = open(1, BookHeader::NewBook(), rec);
    QApplication::processEvents();
    for (const char* name : {"edtFIO", "edtPhone1", "edtEmail"}) {
        SCOPED_TRACE(name);
        QLineEdit* e = Child<QLineEdit>(d, name);
        // Too wide for its box, so only a part can show.
        ASSERT_GT(e->fontMetrics().horizontalAdvance(e->text()), e->width());
        // The caret decides which part shows; the focused box keeps its
        // whole text selected.
        EXPECT_EQ(e->cursorPosition(), 0);
        EXPECT_LE(e->inputMethodQuery(Qt::ImCursorRectangle).toRect().left(), 4);
    }
}

// With the birthday unknown only the date box's own text is grey; the
// drop-down calendar draws its days as usual.
TEST_F(EntryDialogTest, AnUnknownDateGreysTheDateNotTheCalendar)
{
    EntryDialog& d = open(0);
    auto* date = Child<kestovar::DateCheckEdit>(d, "dtpBirthday");
    ASSERT_FALSE(date->isChecked());
    const QColor grey = QApplication::palette().color(QPalette::Disabled, QPalette::Text);
    const QColor normal = QApplication::palette().color(QPalette::Active, QPalette::Text);
    auto* text = date->dateEdit()->findChild<QLineEdit*>();
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->palette().color(QPalette::Active, QPalette::Text), grey);
    QCalendarWidget* calendar = date->dateEdit()->calendarWidget();
    ASSERT_NE(calendar, nullptr);
    EXPECT_EQ(calendar->palette().color(QPalette::Active, QPalette::Text), normal);
    for (QWidget* w : calendar->findChildren<QWidget*>())
        EXPECT_NE(w->palette().color(QPalette::Active, QPalette::Text), grey)
            << w->metaObject()->className();

    date->setChecked(true);
    EXPECT_EQ(text->palette().color(QPalette::Active, QPalette::Text), QColor(Qt::black));
    date->setChecked(false);
    EXPECT_EQ(text->palette().color(QPalette::Active, QPalette::Text), grey);
    EXPECT_EQ(calendar->palette().color(QPalette::Active, QPalette::Text), normal);
}

TEST_F(EntryDialogTest, BoxesTakeAtMostTheirFieldsWidth)
{
    BookHeader header = BookHeader::NewBook();
    header.LenFIO = 5;
    header.LenPhone = 3;
    header.LenAdress = 1;
    header.LenJob = 0;
    header.LenEmail = 2;
    header.LenURL = 4;
    header.LenPager = 6;
    header.LenNik = 99;
    EntryDialog& d = open(0, header);
    const std::pair<QLineEdit*, int> widths[] = {
        {Child<QLineEdit>(d, "edtFIO"), 5},
        {Child<QLineEdit>(d, "edtPhone1"), 3},
        {Child<QLineEdit>(d, "edtPhone2"), 3},
        {Child<QLineEdit>(d, "edtPhone3"), 3},
        {Child<QLineEdit>(d, "edtAdress"), 1},
        {Child<QLineEdit>(d, "edtJob"), 0},
        {Child<QLineEdit>(d, "edtEmail"), 2},
        {Child<QLineEdit>(d, "edtURL"), 4},
        {Child<QLineEdit>(d, "edtPager"), 6},
        {Child<QLineEdit>(d, "edtNik"), 99},
    };
    const QString typed = QString(120, QChar(u'ж'));
    for (const auto& [box, width] : widths) {
        booktest::TypeText(box, typed);
        EXPECT_EQ(box->text(), QString(width, QChar(u'ж'))) << box->objectName().toStdString();
    }

    // A width of 0 takes no text at all, neither typed nor pasted nor by
    // keys that normally insert something.
    QApplication::clipboard()->setText(QStringLiteral("x"));
    QTest::keyClick(Child<QLineEdit>(d, "edtJob"), Qt::Key_V, Qt::ControlModifier);
    QTest::keyClick(Child<QLineEdit>(d, "edtJob"), Qt::Key_Space);
    EXPECT_TRUE(Child<QLineEdit>(d, "edtJob")->text().isEmpty());

    // A paste longer than the room is cut to what fits, as typing is.
    Child<QLineEdit>(d, "edtURL")->clear();
    QApplication::clipboard()->setText(QStringLiteral("abcdefgh"));
    QTest::keyClick(Child<QLineEdit>(d, "edtURL"), Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(Child<QLineEdit>(d, "edtURL")->text(), QStringLiteral("abcd"));

    // The limits follow the book's header at each showing.
    header.LenJob = 3;
    open(0, header);
    booktest::TypeText(Child<QLineEdit>(d, "edtJob"), QStringLiteral("abcdef"));
    EXPECT_EQ(Child<QLineEdit>(d, "edtJob")->text(), QStringLiteral("abc"));
}

TEST_F(EntryDialogTest, CharactersTheBookCannotHoldAreRefused)
{
    EntryDialog& d = open(0);
    booktest::TypeText(Child<QLineEdit>(d, "edtFIO"), QStringLiteral("Ёж\u263A№ €"));
    // ☺ has no place in code page 1251; Ё, №, € and the space have.
    EXPECT_EQ(Child<QLineEdit>(d, "edtFIO")->text(), QStringLiteral("Ёж№ €"));

    // A paste with one such character is refused whole.
    Child<QLineEdit>(d, "edtAdress")->setText(QStringLiteral("Адрес"));
    Child<QLineEdit>(d, "edtAdress")->end(false);
    QApplication::clipboard()->setText(QStringLiteral(", дом \u4E2D 5"));
    QTest::keyClick(Child<QLineEdit>(d, "edtAdress"), Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(Child<QLineEdit>(d, "edtAdress")->text(), QStringLiteral("Адрес"));
    QApplication::clipboard()->setText(QStringLiteral(", дом 5"));
    QTest::keyClick(Child<QLineEdit>(d, "edtAdress"), Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(Child<QLineEdit>(d, "edtAdress")->text(), QStringLiteral("Адрес, дом 5"));
}

TEST_F(EntryDialogTest, OkAcceptsAndEscapeCancels)
{
    struct Case {
        const char* what;
        std::function<void(EntryDialog&)> act;
        int result;
    } cases[] = {
        {"Enter in a box",
         [](EntryDialog& d) { QTest::keyClick(Child<QLineEdit>(d, "edtNik"), Qt::Key_Return); },
         QDialog::Accepted},
        {"OK clicked",
         [](EntryDialog& d) { QTest::mouseClick(Child<QPushButton>(d, "bbtnOk"), Qt::LeftButton); },
         QDialog::Accepted},
        {"Esc",
         [](EntryDialog& d) { QTest::keyClick(Child<QLineEdit>(d, "edtFIO"), Qt::Key_Escape); },
         QDialog::Rejected},
        {"Отмена clicked",
         [](EntryDialog& d) {
             QTest::mouseClick(Child<QPushButton>(d, "bbtnCancel"), Qt::LeftButton);
         },
         QDialog::Rejected},
    };
    for (const Case& c : cases) {
        EntryDialog& d = open(0);
        c.act(d);
        EXPECT_EQ(d.result(), c.result) << c.what;
        EXPECT_FALSE(d.isVisible()) << c.what;
    }
}

// The date shows in the Russian format also where the desktop speaks another
// language (the tests run under LC_ALL=C.UTF-8).
TEST_F(EntryDialogTest, TheDateIsRussianWhateverTheDesktopSpeaks)
{
    EntryDialog& d = open(0);
    QDateEdit* date = Child<kestovar::DateCheckEdit>(d, "dtpBirthday")->dateEdit();
    EXPECT_EQ(date->displayFormat(), QStringLiteral("dd.MM.yyyy"));
    EXPECT_EQ(date->text(), QStringLiteral("05.03.2001"));
    EXPECT_EQ(date->locale().language(), QLocale::Russian);
}

// A date typed into a fresh field is the date kept, whatever the date the
// field showed and whatever the order in which the day, the month and the
// year become valid together: the day is typed while the month and the year
// are still those shown. In the keys, D, M and Y go to the day, the month and
// the year, as a click on them does; digits are typed.
TEST_F(EntryDialogTest, TheTypedDateIsTheDateKept)
{
    const struct {
        QDate shown;
        const char* keys;
        QDate kept;
    } cases[] = {
        // 29 February of a leap year, typed over a year that is not one.
        {{2026, 12, 13}, "29021988", {1988, 2, 29}},
        {{2001, 3, 5}, "29021988", {1988, 2, 29}},
        {{2001, 3, 5}, "M02D29Y1988", {1988, 2, 29}},
        {{2001, 3, 5}, "Y1988M02D29", {1988, 2, 29}},
        // A day that the month shown does not have.
        {{2024, 2, 29}, "31121999", {1999, 12, 31}},
        {{2001, 2, 5}, "30041990", {1990, 4, 30}},
        {{2001, 4, 5}, "31052000", {2000, 5, 31}},
        // One digit is a whole day when no second digit can follow it.
        {{2001, 3, 5}, "5061990", {1990, 6, 5}},
        {{2001, 3, 5}, "0906", {2001, 6, 9}},
        // A date that does not exist keeps the month's last day.
        {{2001, 3, 5}, "31041990", {1990, 4, 30}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keys);
        today = c.shown;
        EntryDialog& d = open(0);
        QDateEdit* date = Child<kestovar::DateCheckEdit>(d, "dtpBirthday")->dateEdit();
        d.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&d));
        // Tab goes into the day first.
        date->setFocus(Qt::TabFocusReason);
        ASSERT_EQ(date->currentSection(), QDateTimeEdit::DaySection);
        for (const char* k = c.keys; *k; ++k) {
            switch (*k) {
            case 'D': date->setSelectedSection(QDateTimeEdit::DaySection); break;
            case 'M': date->setSelectedSection(QDateTimeEdit::MonthSection); break;
            case 'Y': date->setSelectedSection(QDateTimeEdit::YearSection); break;
            default: QTest::keyClick(date, *k); break;
            }
        }
        EXPECT_EQ(date->date().toString(Qt::ISODate).toStdString(),
                  c.kept.toString(Qt::ISODate).toStdString());
        // Leaving the field keeps it; the dialog gives it back as known.
        Child<QLineEdit>(d, "edtFIO")->setFocus(Qt::TabFocusReason);
        Entry rec;
        d.ReadBoxes(rec);
        EXPECT_EQ(kestovar::ToQDate(rec.Birthday), c.kept);
        EXPECT_TRUE(rec.BirthdayKnown);
        d.reject();
    }

    // The last case typed a 31 that April has not. Shown again on that same
    // date, the field has forgotten what was typed: a new month keeps the 30.
    today = QDate(1990, 4, 30);
    EntryDialog& d = open(0);
    QDateEdit* date = Child<kestovar::DateCheckEdit>(d, "dtpBirthday")->dateEdit();
    ASSERT_EQ(date->date(), QDate(1990, 4, 30));
    date->setFocus(Qt::TabFocusReason);
    date->setSelectedSection(QDateTimeEdit::MonthSection);
    QTest::keyClicks(date, QStringLiteral("05"));
    EXPECT_EQ(date->date(), QDate(1990, 5, 30));
}

TEST(DateDisplayFormat, KeepsTheCentury)
{
    const std::pair<const char*, const char*> cases[] = {
        {"dd.MM.yyyy", "dd.MM.yyyy"},
        {"d/M/yy", "d/M/yyyy"},
        {"yy-MM-dd", "yyyy-MM-dd"},
        {"", "dd.MM.yyyy"},
    };
    for (const auto& [format, shown] : cases)
        EXPECT_EQ(kestovar::DateCheckEdit::DisplayFormat(QString::fromLatin1(format)),
                  QString::fromLatin1(shown))
            << format;
}

}  // namespace
