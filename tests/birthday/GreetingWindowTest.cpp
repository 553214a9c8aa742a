// The greeting window without a screen: paging, the page text and its
// formats, errors of the book, closing and dragging; and the main window's
// birthday command that shows it.

#include "widgets/Dialogs.h"
#include "app/ui/MainWindow.h"
#include "birthday/ui/GreetingWindow.h"
#include "widgets/DateText.h"

#include "support/BookFixture.h"
#include "support/Child.h"
#include "support/SetOption.h"
#include "support/FakeDesktop.h"
#include "support/FixedToday.h"
#include "support/UntilIdle.h"

#include <gtest/gtest.h>

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QFile>
#include <QFontInfo>
#include <QLabel>
#include <QLocale>
#include <QMouseEvent>
#include <QPointer>
#include <QRegularExpression>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QTimer>
#include <QListView>
#include <QToolButton>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

using booktest::Contact;
using kestovar::BoxButton;
using kestovar::BoxRequest;
using kestovar::Date;
using kestovar::DueBirthday;

using apptest::Child;

namespace {

const QChar kRule = QChar::ObjectReplacementCharacter;
const Date kToday{2004, 3, 3};

// "Лицо 7": a name that the accusative leaves as it is, so the sentence
// tells which entry it greets.
QString Person(int n)
{
    return QStringLiteral("Лицо %1").arg(n);
}

QString DateSeparator()
{
    return QString::fromStdString(kestovar::DateSeparatorOf(
        QLocale::system().dateFormat(QLocale::ShortFormat).toStdString()));
}

class GreetingWindowTest : public ::testing::Test {
protected:
    void TearDown() override { window.reset(); }

    // A book of n people, "Лицо 1" at record 0 and so on, all born today in
    // 1970, and the list of all of them in record order.
    std::vector<DueBirthday> people(int n)
    {
        std::vector<Contact> entries;
        std::vector<DueBirthday> list;
        for (int i = 1; i <= n; ++i) {
            entries.push_back(Contact(Person(i), {}, {}, 1970, 3, 3, true));
            list.push_back({std::uint16_t(i - 1), 0});
        }
        folder.writeBook(entries);
        return list;
    }

    // The window shown, once its activation has written the first page (or
    // failed).
    GreetingWindow& open(std::vector<DueBirthday> list, const Date& today = kToday)
    {
        window = std::make_unique<GreetingWindow>(folder.path(), std::move(list), today);
        window->show();
        EXPECT_TRUE(QTest::qWaitFor(
            [this] {
                return !Child<QLabel>(*window, "lblPages")->text().isEmpty() || !boxes.empty();
            },
            5000));
        return *window;
    }

    QStringList lines() const
    {
        return Child<QTextEdit>(*window, "RichEditBDay")->toPlainText().split(QLatin1Char('\n'));
    }

    // The entries whose greetings the page shows, in order.
    std::vector<int> shown() const
    {
        std::vector<int> numbers;
        static const QRegularExpression re(QStringLiteral("Лицо (\\d+)"));
        for (auto it = re.globalMatch(Child<QTextEdit>(*window, "RichEditBDay")->toPlainText());
             it.hasNext();)
            numbers.push_back(it.next().captured(1).toInt());
        return numbers;
    }

    // Every page: a rule above each greeting and one below the last.
    void expectRuledPage(int entries) const
    {
        const QStringList l = lines();
        ASSERT_EQ(l.size(), 2 * entries + 1);
        for (int i = 0; i < l.size(); ++i) {
            if (i % 2 == 0)
                EXPECT_EQ(l[i], QString(kRule)) << "line " << i;
            else
                EXPECT_FALSE(l[i].contains(kRule)) << "line " << i;
        }
    }

    booktest::ProgramFolder folder;
    std::unique_ptr<GreetingWindow> window;
    apptest::FakeDesktop desktop;  // answers the message boxes
    std::vector<BoxRequest>& boxes = desktop.boxes;
};

std::vector<int> Range(int first, int last)
{
    std::vector<int> r;
    for (int i = first; i <= last; ++i)
        r.push_back(i);
    return r;
}

TEST_F(GreetingWindowTest, LayoutSpotChecks)
{
    GreetingWindow& w = open(people(1));
    EXPECT_TRUE(w.windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_EQ(w.size(), QSize(623, 422));
    EXPECT_EQ(w.minimumSize(), w.maximumSize());
    EXPECT_EQ(w.windowTitle(), QStringLiteral("Поздравление"));
    EXPECT_EQ(w.palette().color(QPalette::Window), QColor(192, 192, 192));

    const struct {
        QWidget* control;
        QRect rect;
    } places[] = {
        {Child<kestovar::BannerLabel>(w, "ImageBD"), {0, 0, 622, 74}},
        {Child<kestovar::FlatButton>(w, "SpeedButton1"), {26, 46, 570, 25}},
        {Child<kestovar::FlatButton>(w, "SpeedButtonHDP"), {1, 46, 25, 25}},
        {Child<kestovar::FlatButton>(w, "SpeedButtonHDN"), {596, 46, 25, 25}},
        {Child<QTextEdit>(w, "RichEditBDay"), {0, 72, 623, 350}},
    };
    for (const auto& p : places)
        EXPECT_EQ(p.control->geometry(), p.rect) << p.control->objectName().toStdString();
    EXPECT_EQ(Child<QLabel>(w, "lblPages")->pos(), QPoint(15, 8));
    EXPECT_FALSE(Child<QLabel>(w, "lblPages")->autoFillBackground());

    EXPECT_EQ(Child<kestovar::BannerLabel>(w, "ImageBD")->pixmap().size(), QSize(622, 74));
    EXPECT_EQ(Child<kestovar::FlatButton>(w, "SpeedButton1")->text(),
              QStringLiteral("П  О  З  Д  Р  А  В  Л  Я  Е  М"));
    EXPECT_TRUE(Child<kestovar::FlatButton>(w, "SpeedButton1")->font().bold());
    EXPECT_EQ(Child<kestovar::FlatButton>(w, "SpeedButton1")->font().pixelSize(), 16);
    EXPECT_EQ(Child<kestovar::FlatButton>(w, "SpeedButtonHDP")->toolTip(),
              QStringLiteral("Предыдущий список"));
    EXPECT_EQ(Child<kestovar::FlatButton>(w, "SpeedButtonHDN")->toolTip(),
              QStringLiteral("Следующий список"));
    EXPECT_EQ(Child<kestovar::FlatButton>(w, "SpeedButtonHDN")->iconSize(), QSize(20, 20));
    EXPECT_FALSE(Child<kestovar::FlatButton>(w, "SpeedButtonHDP")->icon().isNull());
    // The text box only shows.
    EXPECT_TRUE(Child<QTextEdit>(w, "RichEditBDay")->isReadOnly());
    EXPECT_EQ(Child<QTextEdit>(w, "RichEditBDay")->focusPolicy(), Qt::NoFocus);
    EXPECT_EQ(Child<QTextEdit>(w, "RichEditBDay")->textInteractionFlags(), Qt::NoTextInteraction);
    EXPECT_EQ(Child<QTextEdit>(w, "RichEditBDay")->verticalScrollBarPolicy(),
              Qt::ScrollBarAlwaysOff);
    EXPECT_EQ(Child<QTextEdit>(w, "RichEditBDay")->horizontalScrollBarPolicy(),
              Qt::ScrollBarAlwaysOff);
    EXPECT_EQ(
        Child<QTextEdit>(w, "RichEditBDay")->palette().color(QPalette::Disabled, QPalette::Base),
        QColor(Qt::white));
}

// The arrows as the user clicks them, and what each page shows.
TEST_F(GreetingWindowTest, PagesOfNineEntries)
{
    struct Step {
        char click;  // 0: the first page after opening; '>' next; '<' previous
        const char* label;
        int first, last;
    };
    const struct {
        int count;
        std::vector<Step> steps;
    } cases[] = {
        {1, {{0, "1 из 1", 1, 1}, {'>', "1 из 1", 1, 1}, {'<', "1 из 1", 1, 1}}},
        {9, {{0, "1 из 1", 1, 9}, {'>', "1 из 1", 1, 9}, {'<', "1 из 1", 1, 9}}},
        {10,
         {{0, "1 из 2", 1, 9},
          {'<', "1 из 2", 1, 9},
          {'>', "2 из 2", 10, 10},
          {'>', "2 из 2", 10, 10},
          {'<', "1 из 2", 1, 9},
          {'<', "1 из 2", 1, 9},
          {'>', "2 из 2", 10, 10}}},
        {20,
         {{0, "1 из 3", 1, 9},
          {'>', "2 из 3", 10, 18},
          {'>', "3 из 3", 19, 20},
          {'>', "3 из 3", 19, 20},
          {'<', "2 из 3", 10, 18},
          {'>', "3 из 3", 19, 20},
          {'<', "2 из 3", 10, 18},
          {'<', "1 из 3", 1, 9}}},
        {18, {{0, "1 из 2", 1, 9}, {'>', "2 из 2", 10, 18}, {'>', "2 из 2", 10, 18}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.count);
        GreetingWindow& w = open(people(c.count));
        int stepNo = 0;
        for (const Step& s : c.steps) {
            SCOPED_TRACE(stepNo++);
            if (s.click == '>')
                QTest::mouseClick(Child<kestovar::FlatButton>(w, "SpeedButtonHDN"), Qt::LeftButton);
            else if (s.click == '<')
                QTest::mouseClick(Child<kestovar::FlatButton>(w, "SpeedButtonHDP"), Qt::LeftButton);
            EXPECT_EQ(Child<QLabel>(w, "lblPages")->text(), QString::fromUtf8(s.label));
            EXPECT_EQ(shown(), Range(s.first, s.last));
            expectRuledPage(s.last - s.first + 1);
        }
        EXPECT_TRUE(boxes.empty());
    }
}

// Greetings that wrap take more room: a page holds only as many entries as
// fit whole in the box, which cannot scroll, and the label counts those pages.
TEST_F(GreetingWindowTest, APageHoldsOnlyTheEntriesThatFitWhole)
{
    const QString longName = QStringLiteral("Константинопольская-Преображенская %1 Константиновна");
    std::vector<Contact> entries;
    std::vector<DueBirthday> list;
    const int count = 14;
    for (int i = 1; i <= count; ++i) {
        // Entries 1 to 3 and 12 to 14 short, the rest long enough to wrap.
        const QString name = i <= 3 || i >= 12 ? Person(i) : longName.arg(Person(i));
        entries.push_back(Contact(name, {}, {}, 1970, 3, 3, true));
        list.push_back({std::uint16_t(i - 1), 0});
    }
    folder.writeBook(entries);
    GreetingWindow& w = open(list);
    auto* box = Child<QTextEdit>(w, "RichEditBDay");
    auto* label = Child<QLabel>(w, "lblPages");
    const int room = box->viewport()->height();

    auto wrapped = [&] {
        int lines = 0;
        for (QTextBlock b = box->document()->begin(); b.isValid(); b = b.next())
            lines += b.layout()->lineCount();
        return lines > box->document()->blockCount();
    };
    const QRegularExpression labelText(QStringLiteral("(\\d+) из (\\d+)"));
    std::vector<int> seen;
    int pages = 0;
    for (int page = 1;; ++page) {
        SCOPED_TRACE(page);
        const QRegularExpressionMatch m = labelText.match(label->text());
        ASSERT_TRUE(m.hasMatch()) << label->text().toStdString();
        EXPECT_EQ(m.captured(1).toInt(), page);
        pages = m.captured(2).toInt();
        const std::vector<int> s = shown();
        ASSERT_FALSE(s.empty());
        EXPECT_LE(s.size(), 9u);
        // Every line of the page is inside the box.
        EXPECT_LE(box->document()->size().height(), room);
        seen.insert(seen.end(), s.begin(), s.end());
        if (page == pages)
            break;
        ASSERT_LT(page, pages);
        QTest::mouseClick(Child<kestovar::FlatButton>(w, "SpeedButtonHDN"), Qt::LeftButton);
    }
    EXPECT_EQ(seen, Range(1, count));
    EXPECT_TRUE(boxes.empty());

    // The first page is short names and long ones until the box is full;
    // back from the last page, the pages come again as they were.
    QTest::mouseClick(Child<kestovar::FlatButton>(w, "SpeedButtonHDN"), Qt::LeftButton);
    EXPECT_EQ(label->text(), QStringLiteral("%1 из %1").arg(pages));
    for (int page = pages - 1; page >= 1; --page)
        QTest::mouseClick(Child<kestovar::FlatButton>(w, "SpeedButtonHDP"), Qt::LeftButton);
    EXPECT_EQ(label->text(), QStringLiteral("1 из %1").arg(pages));
    EXPECT_EQ(shown().front(), 1);
    EXPECT_LT(shown().size(), 9u);
    EXPECT_TRUE(wrapped());
    QTest::mouseClick(Child<kestovar::FlatButton>(w, "SpeedButtonHDP"), Qt::LeftButton);
    EXPECT_EQ(label->text(), QStringLiteral("1 из %1").arg(pages));
}

// The 8-bit counts of old are gone: every entry of a long list is reached.
TEST_F(GreetingWindowTest, MoreThan255EntriesPageThroughAll)
{
    GreetingWindow& w = open(people(300));
    EXPECT_EQ(Child<QLabel>(w, "lblPages")->text(), QStringLiteral("1 из 34"));
    std::vector<int> seen = shown();
    for (int page = 2; page <= 34; ++page) {
        QTest::mouseClick(Child<kestovar::FlatButton>(w, "SpeedButtonHDN"), Qt::LeftButton);
        ASSERT_EQ(Child<QLabel>(w, "lblPages")->text(), QStringLiteral("%1 из 34").arg(page));
        const std::vector<int> s = shown();
        seen.insert(seen.end(), s.begin(), s.end());
    }
    EXPECT_EQ(seen, Range(1, 300));
    EXPECT_EQ(shown(), Range(298, 300));
    QTest::mouseClick(Child<kestovar::FlatButton>(w, "SpeedButtonHDN"), Qt::LeftButton);
    EXPECT_EQ(shown(), Range(298, 300));
    QTest::mouseClick(Child<kestovar::FlatButton>(w, "SpeedButtonHDP"), Qt::LeftButton);
    EXPECT_EQ(Child<QLabel>(w, "lblPages")->text(), QStringLiteral("33 из 34"));
    EXPECT_EQ(shown(), Range(289, 297));
}

// An arrow that has nowhere to go does not even read the book.
TEST_F(GreetingWindowTest, ArrowsAtTheEndsReadNothing)
{
    GreetingWindow& w = open(people(10));
    const QString book = folder.file("Book.dat");
    ASSERT_TRUE(QFile::rename(book, book + ".away"));
    QTest::mouseClick(Child<kestovar::FlatButton>(w, "SpeedButtonHDP"), Qt::LeftButton);
    EXPECT_TRUE(boxes.empty());
    ASSERT_TRUE(QFile::rename(book + ".away", book));
    QTest::mouseClick(Child<kestovar::FlatButton>(w, "SpeedButtonHDN"), Qt::LeftButton);
    ASSERT_EQ(Child<QLabel>(w, "lblPages")->text(), QStringLiteral("2 из 2"));
    ASSERT_TRUE(QFile::remove(book));
    QTest::mouseClick(Child<kestovar::FlatButton>(w, "SpeedButtonHDN"), Qt::LeftButton);
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(shown(), Range(10, 10));
}

TEST_F(GreetingWindowTest, SentencesColoursAndFonts)
{
    const QString sep = DateSeparator();
    const struct {
        Date today;
        Contact entry;
        int days;
        QString sentence;
    } cases[] = {
        {kToday,
         Contact(QStringLiteral("Петров Иван Сергеевич"), {}, {}, 1964, 3, 3, true),
         0,
         QStringLiteral("Сегодня поздравляем Петрова Ивана Сергеевича с 40-летием!")},
        {kToday,
         Contact(QStringLiteral("Смирнова Анна"), {}, {}, 1979, 3, 6, true),
         3,
         QStringLiteral("Через 3 дня [06") + sep +
             QStringLiteral("03] Смирнову Анну поздравляем с 25-летием!")},
        {kToday,
         Contact(QStringLiteral("Гоголь Николай Васильевич"), {}, {}, 1809, 3, 24, true),
         21,
         QStringLiteral("Через 21 дней [24") + sep +
             QStringLiteral("03] Гоголь Николая Васильевича поздравляем с 195-летием!")},
        // Greeted at the year's end for a birthday of the new year, the year
        // it was born in: the age is 0.
        {Date{2003, 12, 30},
         Contact(QStringLiteral("Иванов Иван"), {}, {}, 2004, 1, 2, true),
         3,
         QStringLiteral("Через 3 дня [02") + sep +
             QStringLiteral("01] Иванова Ивана поздравляем с Днем рождения !")},
        {kToday,
         Contact(QStringLiteral("ИВАНОВ"), {}, {}, 1990, 3, 4, true),
         1,
         QStringLiteral("Завтра [04") + sep +
             QStringLiteral("03] ИВАНОВ поздравляем с 14-летием!")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sentence.toStdString());
        folder.writeBook({Contact(QStringLiteral("Другой")), c.entry});
        GreetingWindow& w = open({{1, c.days}}, c.today);
        EXPECT_EQ(lines(), QStringList({QString(kRule), c.sentence, QString(kRule)}));
        EXPECT_EQ(w.lastRecord().FIO, c.entry.fio.toStdString());

        QTextDocument* doc = Child<QTextEdit>(w, "RichEditBDay")->document();
        for (int b = 0; b < 3; ++b) {
            const QTextBlock block = doc->findBlockByNumber(b);
            EXPECT_EQ(block.blockFormat().alignment() & Qt::AlignHorizontal_Mask, Qt::AlignLeft);
            QTextCursor cursor(block);
            cursor.movePosition(QTextCursor::NextCharacter);
            const QTextCharFormat f = cursor.charFormat();
            if (b == 1) {
                EXPECT_EQ(f.foreground().color(), QColor(0, 0, 128));
                EXPECT_FALSE(f.objectType() == kestovar::SeparatorRule::kObjectType);
            } else {
                EXPECT_EQ(f.foreground().color(), QColor(0, 128, 128));
                EXPECT_EQ(f.objectType(), kestovar::SeparatorRule::kObjectType);
            }
            // Times New Roman or a serif that stands in for it, at 11 points.
            const QFont font = f.font();
            EXPECT_EQ(font.pixelSize(), 15);
            EXPECT_FALSE(font.bold());
            EXPECT_FALSE(font.italic());
            EXPECT_TRUE(QFontInfo(font).family().contains(QLatin1String("Serif")) ||
                        QFontInfo(font).family() == QLatin1String("Times New Roman") ||
                        QFontInfo(font).family() == QLatin1String("Tinos"))
                << QFontInfo(font).family().toStdString();
        }
    }
    EXPECT_TRUE(boxes.empty());
}

// Each rule is one unbroken teal line, 41 ems of the 15-pixel font wide.
TEST_F(GreetingWindowTest, TheRulesDrawAsContinuousLines)
{
    GreetingWindow& w = open(people(2));
    const QImage image = Child<QTextEdit>(w, "RichEditBDay")->viewport()->grab().toImage();
    const QColor teal(0, 128, 128);
    std::vector<int> runs;  // the longest teal run of each row that has one
    for (int y = 0; y < image.height(); ++y) {
        int longest = 0;
        for (int x = 0, run = 0; x < image.width(); ++x) {
            run = image.pixelColor(x, y) == teal ? run + 1 : 0;
            longest = std::max(longest, run);
        }
        if (longest > 0)
            runs.push_back(longest);
    }
    // Three rules, one row each, nothing else teal.
    EXPECT_EQ(runs, std::vector<int>(3, 41 * 15));
}

TEST_F(GreetingWindowTest, AMissingBookIsReportedAndTheWindowStays)
{
    GreetingWindow& w = open({{0, 0}, {1, 2}});
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].kind, kestovar::BoxKind::Error);
    EXPECT_EQ(boxes[0].text, QStringLiteral("File not found."));
    EXPECT_TRUE(w.isVisible());
    EXPECT_EQ(Child<QTextEdit>(w, "RichEditBDay")->toPlainText(), QString());
}

// A record number past the end of the book (the book shrank since the scan):
// the page keeps what was written before the failing record.
TEST_F(GreetingWindowTest, ARecordPastTheEndStopsThePageThere)
{
    std::vector<DueBirthday> list = people(2);
    list.insert(list.begin() + 1, DueBirthday{7, 0});
    GreetingWindow& w = open(list);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, QStringLiteral("Read beyond end of file."));
    EXPECT_TRUE(w.isVisible());
    EXPECT_EQ(shown(), std::vector<int>{1});
    EXPECT_EQ(lines().size(), 2);
}

TEST_F(GreetingWindowTest, TheWideButtonEmptiesTheListAndCloses)
{
    GreetingWindow& w = open(people(3));
    // Esc is no way out.
    QTest::keyClick(&w, Qt::Key_Escape);
    EXPECT_TRUE(w.isVisible());

    QTest::mouseClick(Child<kestovar::FlatButton>(w, "SpeedButton1"), Qt::LeftButton);
    EXPECT_FALSE(w.isVisible());
    EXPECT_TRUE(w.dueList().empty());
    EXPECT_EQ(w.dueCount(), 3);
}

TEST_F(GreetingWindowTest, DraggingThePictureMovesTheWindow)
{
    GreetingWindow& w = open(people(1));
    auto mouse = [](QWidget* target,
                    QEvent::Type type,
                    QPoint at,
                    Qt::MouseButton button,
                    Qt::MouseButtons buttons) {
        QMouseEvent e(type, at, target->mapToGlobal(at), button, buttons, Qt::NoModifier);
        QApplication::sendEvent(target, &e);
    };
    w.move(100, 100);
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.pos() == QPoint(100, 100); }));

    // Any button drags.
    mouse(Child<kestovar::BannerLabel>(w, "ImageBD"),
          QEvent::MouseButtonPress,
          {200, 20},
          Qt::RightButton,
          Qt::RightButton);
    mouse(Child<kestovar::BannerLabel>(w, "ImageBD"),
          QEvent::MouseMove,
          {230, 5},
          Qt::NoButton,
          Qt::RightButton);
    EXPECT_TRUE(QTest::qWaitFor([&] { return w.pos() == QPoint(130, 85); }))
        << w.pos().x() << "," << w.pos().y();
    mouse(Child<kestovar::BannerLabel>(w, "ImageBD"),
          QEvent::MouseButtonRelease,
          {200, 20},
          Qt::RightButton,
          Qt::NoButton);

    // Released, the mouse moves over the picture without moving the window.
    mouse(Child<kestovar::BannerLabel>(w, "ImageBD"),
          QEvent::MouseMove,
          {250, 40},
          Qt::NoButton,
          Qt::NoButton);
    apptest::UntilIdle();
    EXPECT_EQ(w.pos(), QPoint(130, 85));

    // A press on the page label does not start a drag.
    mouse(Child<QLabel>(w, "lblPages"),
          QEvent::MouseButtonPress,
          {2, 2},
          Qt::LeftButton,
          Qt::LeftButton);
    mouse(Child<kestovar::BannerLabel>(w, "ImageBD"),
          QEvent::MouseMove,
          {260, 50},
          Qt::NoButton,
          Qt::LeftButton);
    apptest::UntilIdle();
    EXPECT_EQ(w.pos(), QPoint(130, 85));
}

// ---------------------------------------------------------------------------
// The main window's birthday command.

// Runs the greeting window that the main window shows modally, in place of
// its modal loop: once it shows its first page, hands it to `look` and closes
// it with its wide button.
class GreetingWatcher {
public:
    GreetingWatcher(apptest::FakeDesktop& desktop, std::function<void(GreetingWindow&)> look)
        : look_(std::move(look))
    {
        desktop.modal = [this](QDialog& d) {
            auto* g = qobject_cast<GreetingWindow*>(&d);
            EXPECT_NE(g, nullptr) << d.metaObject()->className();
            if (!g)
                return int(QDialog::Rejected);
            ++shown;
            g->show();
            EXPECT_TRUE(QTest::qWaitFor(
                [g] { return !Child<QLabel>(*g, "lblPages")->text().isEmpty(); }, 5000));
            look_(*g);
            QTest::mouseClick(Child<kestovar::FlatButton>(*g, "SpeedButton1"), Qt::LeftButton);
            EXPECT_FALSE(g->isVisible());
            return g->result();
        };
    }
    int shown = 0;

private:
    std::function<void(GreetingWindow&)> look_;
};

class BirthdayCommandTest : public GreetingWindowTest {
protected:
    MainWindow& openMain(const std::vector<Contact>& entries, int day)
    {
        folder.writeBook(entries);
        mainWindow = std::make_unique<MainWindow>(folder.path());
        apptest::SetOption(*mainWindow, &kestovar::Options::Day, std::uint8_t(day));
        mainWindow->show();
        EXPECT_TRUE(QTest::qWaitFor([this] { return mainWindow->bookLoaded(); }, 5000));
        return *mainWindow;
    }
    void TearDown() override
    {
        mainWindow.reset();
        GreetingWindowTest::TearDown();
    }

    apptest::FixedToday today{{2004, 3, 3}};
    std::unique_ptr<MainWindow> mainWindow;
};

// Today is 3 March 2004: Смирнова is 3 days ahead, Петров today.
const std::vector<Contact> kBirthdays = {
    Contact(QStringLiteral("Смирнова Анна"), {}, {}, 1979, 3, 6, true),
    Contact(QStringLiteral("Без даты")),
    Contact(QStringLiteral("Петров Иван Сергеевич"), {}, {}, 1964, 3, 3, true),
};

TEST_F(BirthdayCommandTest, ShowsTheGreetingModallyOverTheMainWindow)
{
    MainWindow& m = openMain(kBirthdays, 3);
    QPointer<GreetingWindow> greeting;
    QStringList text;
    QString label;
    bool modal = false;
    GreetingWatcher watcher(desktop, [&](GreetingWindow& g) {
        greeting = &g;
        // Run modally (the watcher stands in for the modal loop), over the
        // main window.
        modal = g.parentWidget() == &m;
        label = Child<QLabel>(g, "lblPages")->text();
        text = Child<QTextEdit>(g, "RichEditBDay")->toPlainText().split(QLatin1Char('\n'));
    });
    // Returns once the greeting is closed.
    QTest::mouseClick(Child<QToolButton>(m, "sbBirthday"), Qt::LeftButton);

    EXPECT_EQ(watcher.shown, 1);
    EXPECT_TRUE(modal);
    EXPECT_EQ(label, QStringLiteral("1 из 1"));
    ASSERT_EQ(text.size(), 5);
    // In the order of the records.
    EXPECT_TRUE(text[1].startsWith(QStringLiteral("Через 3 дня"))) << text[1].toStdString();
    EXPECT_TRUE(text[3].startsWith(QStringLiteral("Сегодня поздравляем Петрова")));
    // Destroyed once closed.
    EXPECT_TRUE(greeting.isNull());
    EXPECT_TRUE(boxes.empty());
}

TEST_F(BirthdayCommandTest, NothingWithinTheIntervalShowsNothing)
{
    // Смирнова is 3 days ahead, one more than the interval.
    MainWindow& m = openMain({kBirthdays[0], kBirthdays[1]}, 2);
    GreetingWatcher watcher(desktop, [](GreetingWindow&) {});
    QTest::keyClick(Child<QListView>(m, "lbKestovar"), Qt::Key_F5);
    apptest::UntilIdle();
    EXPECT_EQ(watcher.shown, 0);
    EXPECT_TRUE(boxes.empty());

    // The settings file's interval wins over the one in memory.
    folder.writeFile("Kestovar.ini", "[Kestovar]\r\nDay=3\r\n");
    QTest::keyClick(Child<QListView>(m, "lbKestovar"), Qt::Key_F5);
    EXPECT_EQ(watcher.shown, 1);
    EXPECT_EQ(m.options().Day, 3);
}

TEST_F(BirthdayCommandTest, AScanErrorGoesToTheErrorBox)
{
    std::vector<Contact> entries = kBirthdays;
    // Not the last record, which the load would keep aside as torn.
    entries.insert(entries.end() - 1,
                   Contact(QStringLiteral("Плохая дата"), {}, {}, 2001, 13, 40, true));
    MainWindow& m = openMain(entries, 3);
    boxes.clear();
    GreetingWatcher watcher(desktop, [](GreetingWindow&) {});
    QTest::mouseClick(Child<QToolButton>(m, "sbBirthday"), Qt::LeftButton);
    EXPECT_EQ(watcher.shown, 0);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, QStringLiteral("Invalid argument to date encode."));
    EXPECT_TRUE(m.isVisible());
}

}  // namespace
