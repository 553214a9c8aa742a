// What assistive technology reads of a selected entry: the list items, the
// details panel's values and birthday, the picture buttons, and the greeting
// window's text, each with what the screen shows; and the name of every input
// box and list of the windows, by its caption.

#include "support/FakeDesktop.h"
#include "app/ui/MainWindow.h"
#include "birthday/ui/GreetingWindow.h"
#include "dial/ui/DialDialog.h"
#include "settings/ui/OptionsDialog.h"
#include "store/ui/EntryDialog.h"

#include "support/BookFixture.h"
#include "support/Child.h"
#include "support/FakeDesktop.h"
#include "support/FixedToday.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QAccessibleInterface>
#include <QLabel>
#include <QListView>
#include <QTest>
#include <QTextEdit>
#include <QToolButton>

#include <algorithm>
#include <memory>
#include <vector>

using apptest::Child;
using booktest::Contact;

namespace {

QAccessibleInterface* Accessible(QObject* o)
{
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(o);
    if (!a)
        ADD_FAILURE() << "not accessible: " << o->objectName().toStdString();
    return a;
}

QString Name(QObject* o)
{
    QAccessibleInterface* a = Accessible(o);
    return a ? a->text(QAccessible::Name) : QString();
}

class AccessibilityTest : public ::testing::Test {
protected:
    void SetUp() override { QAccessible::setActive(true); }
    void TearDown() override
    {
        greeting.reset();
        window.reset();
    }

    MainWindow& open(const std::vector<Contact>& entries)
    {
        folder.writeBook(entries);
        window = std::make_unique<MainWindow>(folder.path());
        window->show();
        EXPECT_TRUE(QTest::qWaitFor([this] { return window->bookLoaded(); }, 5000));
        return *window;
    }

    void select(int row)
    {
        auto* list = Child<QListView>(*window, "lbKestovar");
        const QModelIndex index = list->model()->index(row, 0);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(index).center());
    }

    booktest::ProgramFolder folder;
    std::unique_ptr<MainWindow> window;
    std::unique_ptr<GreetingWindow> greeting;
    apptest::FixedToday today{{2004, 3, 3}};
    apptest::FakeDesktop desktop;  // answers the message boxes
};

const Contact kIvanov{QStringLiteral("Иванов Пётр"),
                      QStringLiteral("8-495-123-45-67"),
                      QStringLiteral("Москва"),
                      1970,
                      3,
                      5,
                      true};
const Contact kPetrov{QStringLiteral("Петров"), {}, {}, 2000, 1, 1, false};

TEST_F(AccessibilityTest, ASelectedEntryReadsAsShown)
{
    MainWindow& w = open({kPetrov, kIvanov});
    select(0);  // Иванов sorts first

    // The list and its items, the selected one marked.
    QAccessibleInterface* list = Accessible(Child<QListView>(w, "lbKestovar"));
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->role(), QAccessible::List);
    QStringList items;
    bool selectedIsIvanov = false;
    for (int i = 0; i < list->childCount(); ++i) {
        QAccessibleInterface* item = list->child(i);
        if (!item || item->role() != QAccessible::ListItem)
            continue;
        items << item->text(QAccessible::Name);
        if (item->state().selected)
            selectedIsIvanov = item->text(QAccessible::Name) == kIvanov.fio;
    }
    EXPECT_EQ(items, QStringList({kIvanov.fio, kPetrov.fio}));
    EXPECT_TRUE(selectedIsIvanov);

    // Every value label of the details panel, as static text with its value.
    for (const char* name : {"lblFIO",
                             "lblPhone1",
                             "lblPhone2",
                             "lblPhone3",
                             "lblAdress",
                             "lblJob",
                             "lblEmail",
                             "lblURL",
                             "lblPager",
                             "lblNik"}) {
        SCOPED_TRACE(name);
        auto* label = Child<QLabel>(w, name);
        QAccessibleInterface* a = Accessible(label);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->role(), QAccessible::StaticText);
        EXPECT_EQ(a->text(QAccessible::Name), label->text());
    }
    EXPECT_EQ(Name(Child<QLabel>(w, "lblFIO")), kIvanov.fio);
    EXPECT_EQ(Name(Child<QLabel>(w, "lblPhone1")), kIvanov.phone1);

    // The birthday panel says what it is and the date it shows.
    QWidget* birthday = Child<QWidget>(w, "pnlBirthday");
    QAccessibleInterface* b = Accessible(birthday);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->role(), QAccessible::StaticText);
    EXPECT_EQ(b->text(QAccessible::Name), QStringLiteral("5   марта   1970 г."));
    EXPECT_EQ(b->text(QAccessible::Description), QStringLiteral("День рождения:"));

    // An unknown birthday draws black on black: nothing to read.
    select(1);
    EXPECT_EQ(Name(Child<QLabel>(w, "lblFIO")), kPetrov.fio);
    EXPECT_EQ(Name(birthday), QString());

    // The picture buttons by their hints.
    for (const auto& [name, hint] :
         {std::pair{"sbBirthday", "Именинники"}, std::pair{"spColling", "Телефон"}}) {
        QAccessibleInterface* a = Accessible(Child<QToolButton>(w, name));
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->role(), QAccessible::Button);
        EXPECT_EQ(a->text(QAccessible::Name), QString::fromUtf8(hint));
    }
}

TEST_F(AccessibilityTest, TheGreetingsReadAsShown)
{
    folder.writeBook({kIvanov});
    greeting = std::make_unique<GreetingWindow>(
        folder.path(), std::vector<kestovar::DueBirthday>{{0, 2}}, kestovar::Date{2004, 3, 3});
    greeting->show();
    auto* pages = Child<QLabel>(*greeting, "lblPages");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !pages->text().isEmpty(); }, 5000));

    auto* box = Child<QTextEdit>(*greeting, "RichEditBDay");
    QAccessibleInterface* a = Accessible(box);
    ASSERT_NE(a, nullptr);
    // Read as text, not as a switched-off edit box.
    EXPECT_FALSE(a->state().disabled);
    EXPECT_TRUE(a->state().readOnly);
    ASSERT_NE(a->textInterface(), nullptr);
    const QString text = a->textInterface()->text(0, a->textInterface()->characterCount());
    EXPECT_TRUE(text.contains(QStringLiteral("Послезавтра [05"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Иванова Пётра поздравляем с 34-летием!")))
        << text.toStdString();
    EXPECT_EQ(Name(pages), QStringLiteral("1 из 1"));
    EXPECT_EQ(Name(Child<QWidget>(*greeting, "SpeedButtonHDP")),
              QStringLiteral("Предыдущий список"));
    EXPECT_EQ(Name(Child<QWidget>(*greeting, "SpeedButtonHDN")),
              QStringLiteral("Следующий список"));
    EXPECT_EQ(Name(Child<QWidget>(*greeting, "SpeedButton1")),
              QStringLiteral("П  О  З  Д  Р  А  В  Л  Я  Е  М"));
}

// Every input of the windows is named after its caption, and a caption that
// stands for one box is its label for assistive technology too (the
// labelled-by relation). Where there is no caption of one's own (the search
// box, the lists, the three telephones under one caption, the parts of the
// date control) the name says what the input holds.
TEST_F(AccessibilityTest, EveryInputIsNamedAfterItsCaption)
{
    MainWindow& w = open({kIvanov});
    EntryDialog entry;
    DialDialog dial(&w);

    const struct {
        QWidget* window;
        const char* input;
        const char* name;
        const char* label;  // the caption that labels it, if any
    } inputs[] = {
        {&w, "edtFind", "Поиск по имени", nullptr},
        {&w, "lbKestovar", "Имена", nullptr},
        {&entry, "edtFIO", "Ф.И.О", "lblFIO"},
        {&entry, "dtpBirthdayCheck", "День рождения известен", nullptr},
        {&entry, "dtpBirthdayDate", "День рождения", nullptr},
        {&entry, "edtPhone1", "Телефон 1", "lblPhones"},
        {&entry, "edtPhone2", "Телефон 2", nullptr},
        {&entry, "edtPhone3", "Телефон 3", nullptr},
        {&entry, "edtAdress", "Адрес", "lblAdress"},
        {&entry, "edtJob", "Должность", "lblJob"},
        {&entry, "edtEmail", "E-mail", "lblEmail"},
        {&entry, "edtURL", "URL", "lblURL"},
        {&entry, "edtPager", "Пейджер", "lblPager"},
        {&entry, "edtNik", "Ник(и)", "lblNik"},
        {&w.optionDialog(), "edtDay", "Интервал дней, сообщения о дне рождении", "lblDay"},
        {&w.optionDialog(), "lbColor", "Цвета", nullptr},
        {&w.optionDialog(), "edtFIO", "Ф.И.О", "lblFIO"},
        {&w.optionDialog(), "edtPhone", "Телефон", "lblPhone"},
        {&w.optionDialog(), "edtAdress", "Адрес", "lblAdress"},
        {&w.optionDialog(), "edtJob", "Должность", "lblJob"},
        {&w.optionDialog(), "edtEMail", "E-Mail", "lblEMail"},
        {&w.optionDialog(), "edtURL", "URL", "lblURL"},
        {&w.optionDialog(), "edtPager", "Пейджер", "lblPager"},
        {&w.optionDialog(), "edtNik", "Ник", "lblNik"},
        {&dial, "edtPhone", "Телефон:", "lblPhone"},
        {&dial, "lbPhones", "Телефоны записи", nullptr},
    };
    for (const auto& i : inputs) {
        SCOPED_TRACE(i.window->objectName().toStdString() + " " + i.input);
        auto* input = i.window->findChild<QWidget*>(QString::fromLatin1(i.input));
        ASSERT_NE(input, nullptr);
        QAccessibleInterface* a = Accessible(input);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->text(QAccessible::Name).toStdString(), i.name);
        if (!i.label)
            continue;
        auto* label = i.window->findChild<QLabel*>(QString::fromLatin1(i.label));
        ASSERT_NE(label, nullptr);
        // Each pair names another object and what it is to this one.
        const auto labels = a->relations(QAccessible::Label);
        EXPECT_TRUE(std::any_of(labels.begin(), labels.end(), [&](const auto& r) {
            return r.first->object() == label;
        })) << "not labelled by its caption";
    }
}

}  // namespace
