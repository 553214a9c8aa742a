// The options dialog over a main window: how it fills itself at each showing,
// the number boxes and their spinners, "Ok" and the other ways of closing,
// the colour page, the autorun entry and the rebuild of the book.

#include "app/ui/NamesModel.h"
#include "app/ui/MainWindow.h"
#include "platform/Autorun.h"
#include "settings/Settings.h"
#include "settings/ui/OptionsDialog.h"
#include "widgets/Translations.h"
#include "widgets/Placement.h"
#include "widgets/UpDown.h"

#include "support/BookFixture.h"
#include "support/Child.h"
#include "support/FakeDesktop.h"
#include "support/TypeText.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QCalendarWidget>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTranslator>

#include <algorithm>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

using apptest::Child;
using kestovar::UpDown;
using Key = kestovar::SettingsColor;

namespace {

// Reads the WindowText role of the widget's palette. The colour tests compare labels and the
// birthday panel by this role alone, so a colour set through any other role would not show up
// here.
QColor TextColor(const QWidget* w)
{
    return w->palette().color(QPalette::WindowText);
}

// Returns the whole file, or the marker "<missing>" when the file cannot be opened for reading.
// Tests compare against the marker to prove that no settings or book file was written; a file
// holding exactly those bytes would look the same.
QByteArray ReadAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Each test gets a fresh program folder and config folder. The main window is built lazily on the
// first call to window(), so a test can first write a book or a settings file into the folder and
// have the window load it.
class OptionsDialogTest : public ::testing::Test {
protected:
    // Remembers the earlier XDG_CONFIG_HOME before pointing it at the test's config folder.
    // autorunEntry() and the autorun code then work inside that folder, and TearDown puts the
    // environment back as it was.
    void SetUp() override
    {
        // The autorun entry goes into a config folder of the test's own.
        oldConfig_ = qgetenv("XDG_CONFIG_HOME");
        // Kept apart from the value because qgetenv gives an empty array both for an unset
        // variable and for one set to an empty string.
        hadConfig_ = qEnvironmentVariableIsSet("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    }
    void TearDown() override
    {
        // The dialog was taken from the window, so it is closed while the window still exists.
        // Only then is the window destroyed and the environment restored.
        if (dialog_ && dialog_->isVisible())
            dialog_->close();
        window_.reset();
        // Restores the old value, or unsets the variable if it was unset, so the next test starts
        // from the process's own environment.
        if (hadConfig_)
            qputenv("XDG_CONFIG_HOME", oldConfig_);
        else
            qunsetenv("XDG_CONFIG_HOME");
    }

    // The main window over the folder's book, loaded, with its settings.
    MainWindow& window()
    {
        // The window loads its options and then runs FormActivate before any test touches it. The
        // colour hook records each colour the colour dialog is started on in offered and returns
        // answer, where an empty answer stands for Cancel. Tests therefore set answer before
        // clicking "Определить".
        if (!window_) {
            window_ = std::make_unique<MainWindow>(folder.path());
            window_->loadOptions();
            window_->FormActivate();
            desktop.color = [this](const QColor& initial) -> std::optional<QColor> {
                offered.push_back(initial);
                return answer;
            };
        }
        return *window_;
    }
    // Shown without a modal loop, as the main window places it.
    OptionsDialog& open()
    {
        // optionDialog() hands back the same dialog at every call. That is why reopening tests see
        // the tab and the options carried over from the last showing, while the boxes are filled
        // afresh.
        OptionsDialog& d = window().optionDialog();
        dialog_ = &d;
        window().placeOver(d);
        d.show();
        // show() rather than exec(), so the test goes on while the dialog is up. Waiting for
        // exposure makes sure the clicks and keys that follow reach a mapped window.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&d));
        return d;
    }
    // Looks the control up by object name inside the dialog, creating the window if needed. A
    // missing or renamed control fails with its name and yields nullptr.
    template <class T> T* child(const char* name)
    {
        T* c = window().optionDialog().findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(c, nullptr) << name;
        return c;
    }
    QAbstractButton* button(const char* name) { return child<QAbstractButton>(name); }
    QLineEdit* edit(const char* name) { return child<QLineEdit>(name); }
    UpDown* upDown(const char* name) { return child<UpDown>(name); }
    // Clicks 5 px from the left edge at half height, a point that lies inside every control the
    // tests click. On a list's viewport it is the first entry.
    void clickOn(QWidget* w)
    {
        QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(5, w->height() / 2));
    }
    QString autorunEntry() const
    {
        // The XDG autostart location under the test's config folder. The autorun tests look for
        // this exact file.
        return QDir(config.path()).filePath("autostart/Kestovar.desktop");
    }

    booktest::ProgramFolder folder;
    QTemporaryDir config;
    // Cleared per row in EachEntrySetsItsElementAndCancelChangesNothing; its size shows how many
    // times the colour dialog opened.
    std::vector<QColor> offered;   // what the colour dialog was started on
    std::optional<QColor> answer;  // what it answers; nothing: cancelled
    apptest::FakeDesktop desktop;  // answers the message boxes

private:
    // Owned here and created by window(); reset in TearDown so every test has its own window.
    std::unique_ptr<MainWindow> window_;
    // Set by open(); used only so TearDown can close a dialog left visible.
    OptionsDialog* dialog_ = nullptr;
    QByteArray oldConfig_;
    bool hadConfig_ = false;
};

TEST_F(OptionsDialogTest, Layout)
{
    OptionsDialog& d = open();
    EXPECT_EQ(d.windowTitle(), QStringLiteral("Параметры"));
    EXPECT_EQ(d.size(), QSize(299, 240));
    // Equal minimum and maximum sizes make the dialog fixed at 299 by 240. The title bar carries
    // neither a close nor a help button.
    EXPECT_EQ(d.minimumSize(), d.maximumSize());
    EXPECT_FALSE(d.windowFlags().testFlag(Qt::WindowCloseButtonHint));
    EXPECT_FALSE(d.windowFlags().testFlag(Qt::WindowContextHelpButtonHint));
    EXPECT_EQ(d.font().pixelSize(), 11);
    EXPECT_EQ(d.font().family(), d.parentWidget()->font().family());

    // Three pages in this order; the colour and rebuild tests switch to page 2 and page 1 by
    // index.
    auto* pages = child<QTabWidget>("pgcOption");
    ASSERT_EQ(pages->count(), 3);
    EXPECT_EQ(pages->geometry(), QRect(0, 0, 297, 201));
    EXPECT_EQ(pages->tabText(0), QStringLiteral("Установки"));
    EXPECT_EQ(pages->tabText(1), QStringLiteral("База данных"));
    EXPECT_EQ(pages->tabText(2), QStringLiteral("Цвета"));

    // Designed place of each control in its parent's coordinates. The text is checked only for
    // buttons; page -1 marks a control placed on the dialog itself rather than on a tab.
    const struct {
        const char* name;
        QRect place;
        const char* text;  // nullptr: not a text control
        int page;          // -1: on the dialog
    } controls[] = {
        {"btnOk", {224, 208, 75, 25}, "Ok", -1},
        {"bvlSettings", {0, 0, 289, 169}, nullptr, 0},
        {"cbDeleteAsk", {12, 16, 229, 17}, "Подтверждение перед удалением записи", 0},
        {"cbMinimizeTray", {12, 40, 201, 17}, "Минимизировать в системный Tray", 0},
        {"cbBirthday", {12, 72, 269, 17}, "Проверять дни рождения при загрузки Windows", 0},
        {"rbOneBoot", {12, 96, 105, 17}, "Один раз в день", 0},
        {"rbAlwaysBoot", {144, 96, 129, 17}, "При каждой загрузке", 0},
        {"edtDay", {14, 119, 20, 21}, nullptr, 0},
        {"udDay", {34, 119, 15, 21}, nullptr, 0},
        {"bvlDataBase", {0, 0, 289, 169}, nullptr, 1},
        {"gbOption", {5, 3, 252, 121}, nullptr, 1},
        {"edtFIO", {78, 20, 25, 21}, nullptr, 1},
        {"udFIO", {103, 20, 15, 21}, nullptr, 1},
        {"edtPhone", {78, 44, 25, 21}, nullptr, 1},
        {"edtAdress", {78, 68, 25, 21}, nullptr, 1},
        {"udJob", {103, 92, 15, 21}, nullptr, 1},
        {"edtEMail", {201, 20, 25, 21}, nullptr, 1},
        {"udURL", {226, 44, 15, 21}, nullptr, 1},
        {"edtPager", {201, 68, 25, 21}, nullptr, 1},
        {"udNik", {226, 92, 15, 21}, nullptr, 1},
        {"prbKestovar", {263, 8, 17, 153}, nullptr, 1},
        {"cbBakFile", {112, 136, 145, 17}, "Создать файл Book.bak", 1},
        {"btnConvert", {5, 136, 97, 22}, "Переделать", 1},
        {"bvlColors", {0, 0, 289, 169}, nullptr, 2},
        {"lbColor", {10, 8, 111, 137}, nullptr, 2},
        {"btnColor", {130, 7, 105, 22}, "Определить", 2},
    };
    for (const auto& c : controls) {
        SCOPED_TRACE(c.name);
        QWidget* w = child<QWidget>(c.name);
        ASSERT_NE(w, nullptr);
        // Used only where c.text is set, and in the table those rows are all buttons.
        auto* b = qobject_cast<QAbstractButton*>(w);
        if (c.text) {
            EXPECT_EQ(b->text(), QString::fromUtf8(c.text));
        }
        // A check box or radio button may grow to its size hint so its caption is never cut. For
        // example, cbBirthday is designed 269 wide; with a hint of 280 the expected rectangle is
        // (12, 72, 280, 17). Position and height stay as designed.
        if (w->inherits("QCheckBox") || w->inherits("QRadioButton")) {
            // A caption is never cut: its box may be wider than designed.
            EXPECT_EQ(
                w->geometry(),
                QRect(c.place.topLeft(),
                      QSize(std::max(c.place.width(), b->sizeHint().width()), c.place.height())));
        } else {
            EXPECT_EQ(w->geometry(), c.place);
        }
        if (c.page >= 0) {
            // Each control must sit inside the page named in the table, not merely somewhere in
            // the dialog.
            EXPECT_TRUE(pages->widget(c.page)->isAncestorOf(w));
        }
    }
    EXPECT_EQ(child<QGroupBox>("gbOption")->title(),
              QStringLiteral("Определите число символов под"));
    EXPECT_EQ(child<QProgressBar>("prbKestovar")->orientation(), Qt::Vertical);
    // All nine number boxes take at most two characters, matching the 0..99 range the spinners
    // keep. edtJob, edtURL and edtNik are checked here though their places are not.
    for (const char* name : {"edtDay",
                             "edtFIO",
                             "edtPhone",
                             "edtAdress",
                             "edtJob",
                             "edtEMail",
                             "edtURL",
                             "edtPager",
                             "edtNik"})
        EXPECT_EQ(edit(name)->maxLength(), 2) << name;

    auto* list = child<QListWidget>("lbColor");
    QStringList entries;
    for (int i = 0; i < list->count(); ++i)
        entries << list->item(i)->text();
    // The list order matters: EachEntrySetsItsElementAndCancelChangesNothing maps row i to the
    // i-th SettingsColor in the same order.
    EXPECT_EQ(entries,
              (QStringList{"информация",
                           "фон",
                           "список (фон)",
                           "список (текст)",
                           "фон панели",
                           "поиск (фон)",
                           "поиск (текст)",
                           "префиксы",
                           "данные",
                           "дата"}));
    // Entries are 13 px apart, so clicking an entry's visualItemRect centre hits that entry.
    EXPECT_EQ(list->visualItemRect(list->item(1)).top() - list->visualItemRect(list->item(0)).top(),
              13);
    // The colour button stays disabled until an entry is chosen; the backup box starts cleared.
    EXPECT_FALSE(button("btnColor")->isEnabled());
    EXPECT_FALSE(button("cbBakFile")->isChecked());
}

TEST_F(OptionsDialogTest, FirstShowingWithoutSettingsAndOkWritesEveryKey)
{
    // The header's eight field widths, in the order of widthBoxes below. The loop checks that each
    // box shows its field's width from the book.
    folder.writeBook({{QStringLiteral("Иванов")}}, {30, 12, 40, 0, 5, 6, 7, 99});
    open();
    // Defaults with no settings file: confirm deletion, no tray, no birthday check. The radios are
    // disabled because no autorun entry exists yet.
    EXPECT_TRUE(button("cbDeleteAsk")->isChecked());
    EXPECT_FALSE(button("cbMinimizeTray")->isChecked());
    EXPECT_FALSE(button("cbBirthday")->isChecked());
    EXPECT_TRUE(button("rbOneBoot")->isChecked());
    EXPECT_FALSE(button("rbOneBoot")->isEnabled());
    EXPECT_FALSE(button("rbAlwaysBoot")->isEnabled());
    // Day 0 shows as 1, the least the spinner holds.
    EXPECT_EQ(edit("edtDay")->text(), QStringLiteral("1"));
    const char* widthBoxes[] = {
        "edtFIO", "edtPhone", "edtAdress", "edtJob", "edtEMail", "edtURL", "edtPager", "edtNik"};
    const char* widths[] = {"30", "12", "40", "0", "5", "6", "7", "99"};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(edit(widthBoxes[i])->text(), QString::fromLatin1(widths[i])) << widthBoxes[i];
    EXPECT_EQ(child<QProgressBar>("prbKestovar")->value(), 0);
    // Showing the dialog alone writes no settings file.
    EXPECT_EQ(ReadAll(folder.file("Kestovar.ini")), QByteArray("<missing>"));

    // "Ok" hides the dialog with Accepted and takes Day from its box, here the spinner's least
    // value 1, without any message box.
    clickOn(button("btnOk"));
    EXPECT_FALSE(window().optionDialog().isVisible());
    EXPECT_EQ(window().optionDialog().result(), QDialog::Accepted);
    EXPECT_EQ(window().options().Day, 1);
    EXPECT_TRUE(desktop.boxes.empty());
    // The options and the colours, as the settings read them back.
    kestovar::Settings saved;
    // Preset to values opposite to the expected ones, with every colour white. A key that
    // ReadSettings did not find would keep the wrong preset and fail the checks below.
    saved.options = {false, true, true, 99};
    saved.Colors.fill(kestovar::clWhite);
    kestovar::ReadSettings(folder.path(), saved);
    EXPECT_TRUE(saved.options.DeleteCheck);
    EXPECT_FALSE(saved.options.Always);
    EXPECT_FALSE(saved.options.Tray);
    EXPECT_EQ(saved.options.Day, 1);
    EXPECT_EQ(saved.Colors, kestovar::kDesignedColors);
}

TEST_F(OptionsDialogTest, ClicksChangeTheOptionsAtOnceAndOnlyOkSavesThem)
{
    // DeleteCheck is absent from the file, so it keeps its default of true; Day, Tray and Always
    // come from the file.
    folder.writeFile("Kestovar.ini", "[Kestovar]\r\nDay=12\r\nTray=1\r\nAlways=1\r\n");
    MainWindow& w = window();
    open();
    EXPECT_TRUE(button("cbMinimizeTray")->isChecked());
    EXPECT_TRUE(button("rbAlwaysBoot")->isChecked());
    EXPECT_EQ(edit("edtDay")->text(), QStringLiteral("12"));

    // Check box clicks go straight into the window's options while the dialog is still open.
    clickOn(button("cbDeleteAsk"));
    clickOn(button("cbMinimizeTray"));
    EXPECT_FALSE(w.options().DeleteCheck);
    EXPECT_FALSE(w.options().Tray);
    // The radio buttons answer clicks only while the autorun entry exists.
    button("rbOneBoot")->click();
    EXPECT_TRUE(w.options().Always);
    // From 12, three steps give 15 in the box, but Day in the options changes only on "Ok".
    upDown("udDay")->stepBy(3);
    EXPECT_EQ(edit("edtDay")->text(), QStringLiteral("15"));

    // Closed without "Ok": the clicks stay in memory, Day and the file do not change.
    w.optionDialog().reject();
    EXPECT_FALSE(w.options().DeleteCheck);
    EXPECT_FALSE(w.options().Tray);
    EXPECT_EQ(w.options().Day, 12);
    // Read straight from the file: every value is still as written before the showing.
    kestovar::Settings inFile;
    kestovar::ReadSettings(folder.path(), inFile);
    EXPECT_TRUE(inFile.options.DeleteCheck);
    EXPECT_TRUE(inFile.options.Tray);
    EXPECT_TRUE(inFile.options.Always);
    EXPECT_EQ(inFile.options.Day, 12);

    // The next showing starts from the program's state again.
    open();
    // The boxes are filled from the window's options, so the unsaved click shows and the 15 typed
    // into the Day box is gone.
    EXPECT_FALSE(button("cbDeleteAsk")->isChecked());
    EXPECT_EQ(edit("edtDay")->text(), QStringLiteral("12"));
}

TEST_F(OptionsDialogTest, AFailedSaveShowsTheErrorAndKeepsTheDialogOpen)
{
    // A folder where the settings file should be: no write can reach it.
    ASSERT_TRUE(QDir(QString::fromStdString(folder.path())).mkdir("Kestovar.ini"));
    OptionsDialog& d = open();
    clickOn(button("btnOk"));
    // Exactly one error box whose text starts with the write failure. The dialog stays visible, so
    // a failed save is not an accepted close.
    ASSERT_EQ(desktop.boxes.size(), 1u);
    EXPECT_EQ(desktop.boxes[0].kind, kestovar::BoxKind::Error);
    EXPECT_TRUE(desktop.boxes[0].text.startsWith(QStringLiteral("Unable to write to ")));
    EXPECT_TRUE(d.isVisible());
}

TEST_F(OptionsDialogTest, ReopensOnThePageItWasClosedOn)
{
    OptionsDialog& d = open();
    // The colour page is chosen, then the dialog is closed and opened again on the same object.
    child<QTabWidget>("pgcOption")->setCurrentIndex(2);
    d.reject();
    open();
    EXPECT_EQ(child<QTabWidget>("pgcOption")->currentIndex(), 2);
}

TEST_F(OptionsDialogTest, NumberBoxesTakeDigitsAndBackspaceOnly)
{
    open();
    for (const char* name : {"edtDay",
                             "edtFIO",
                             "edtPhone",
                             "edtAdress",
                             "edtJob",
                             "edtEMail",
                             "edtURL",
                             "edtPager",
                             "edtNik"}) {
        SCOPED_TRACE(name);
        // Each box starts as "5" with the cursor at its end. Letters, a Cyrillic letter, space,
        // sign and dot are refused; a digit is appended; Backspace deletes it.
        QLineEdit* e = edit(name);
        e->setFocus();
        e->setText(QStringLiteral("5"));
        e->end(false);
        booktest::TypeText(e, QStringLiteral("aЖ -+."));
        EXPECT_EQ(e->text(), QStringLiteral("5"));
        booktest::TypeText(e, QStringLiteral("7"));
        EXPECT_EQ(e->text(), QStringLiteral("57"));
        QTest::keyClick(e, Qt::Key_Backspace);
        EXPECT_EQ(e->text(), QStringLiteral("5"));
    }
    // Pasted text is not filtered; the rebuild reports it.
    edit("edtFIO")->clear();
    // insert() goes around the key filter, so a minus sign gets in.
    // BadWidthsAreReportedWithNoFileTouched shows how the rebuild rejects such text.
    edit("edtFIO")->insert(QStringLiteral("-1"));
    EXPECT_EQ(edit("edtFIO")->text(), QStringLiteral("-1"));
}

// The dialog has no default button: Enter in a box neither closes it nor
// saves, and a typed width waits for "Переделать". Enter on a button presses
// that button; Esc closes without saving.
TEST_F(OptionsDialogTest, EnterInABoxKeepsTheDialogOpen)
{
    OptionsDialog& d = open();
    // Every push button must lack the default flag, else Enter in a box would press it.
    for (const QPushButton* b : d.findChildren<QPushButton*>())
        EXPECT_FALSE(b->isDefault()) << b->objectName().toStdString();
    auto* pages = child<QTabWidget>("pgcOption");
    const char* boxes[] = {"edtDay",
                           "edtFIO",
                           "edtPhone",
                           "edtAdress",
                           "edtJob",
                           "edtEMail",
                           "edtURL",
                           "edtPager",
                           "edtNik"};
    for (const char* name : boxes) {
        SCOPED_TRACE(name);
        QLineEdit* box = edit(name);
        // The box's page is made current so the box can take focus: Day sits on the first page,
        // the widths on the second.
        pages->setCurrentIndex(name == std::string_view("edtDay") ? 0 : 1);
        box->setFocus();
        box->setText(QStringLiteral("42"));
        // Return is the main keyboard's key and Enter the keypad's; neither may close the dialog.
        for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
            QTest::keyClick(box, key);
            EXPECT_TRUE(d.isVisible());
        }
        EXPECT_EQ(box->text(), QStringLiteral("42"));
    }
    // Day is still its unset 0 and the Nik width is still a new book's. So Enter neither applied
    // Day nor started a rebuild, and no settings file exists.
    EXPECT_EQ(window().options().Day, 0);
    EXPECT_EQ(window().book().header().LenNik, kestovar::BookHeader::NewBook().LenNik);
    EXPECT_EQ(ReadAll(folder.file("Kestovar.ini")), QByteArray("<missing>"));

    // Esc closes with Rejected and still writes nothing.
    QTest::keyClick(edit("edtNik"), Qt::Key_Escape);
    EXPECT_FALSE(d.isVisible());
    EXPECT_EQ(d.result(), QDialog::Rejected);
    EXPECT_EQ(ReadAll(folder.file("Kestovar.ini")), QByteArray("<missing>"));

    // On "Ok" itself, Enter presses it.
    open();
    button("btnOk")->setFocus();
    // With focus on "Ok", Return presses it: the dialog closes as Accepted and the settings file
    // now exists.
    QTest::keyClick(button("btnOk"), Qt::Key_Return);
    EXPECT_FALSE(d.isVisible());
    EXPECT_EQ(d.result(), QDialog::Accepted);
    EXPECT_NE(ReadAll(folder.file("Kestovar.ini")), QByteArray("<missing>"));
}

TEST_F(OptionsDialogTest, SpinnersStopAtTheEndsOfTheirRange)
{
    open();
    const struct {
        const char* spinner;
        const char* box;
        int min;
    } cases[] = {{"udDay", "edtDay", 1}, {"udFIO", "edtFIO", 0}, {"udNik", "edtNik", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.spinner);
        UpDown* ud = upDown(c.spinner);
        QLineEdit* e = edit(c.box);
        // Two clicks up from 98 stop at 99; two clicks down from min+1 stop at min. The second
        // click in each direction tests the end of the range.
        ud->setPosition(98);
        QWidget* up = ud->findChild<QWidget*>("up");
        QWidget* down = ud->findChild<QWidget*>("down");
        QTest::mouseClick(up, Qt::LeftButton);
        QTest::mouseClick(up, Qt::LeftButton);
        EXPECT_EQ(e->text(), QStringLiteral("99"));
        ud->setPosition(c.min + 1);
        QTest::mouseClick(down, Qt::LeftButton);
        QTest::mouseClick(down, Qt::LeftButton);
        EXPECT_EQ(e->text(), QString::number(c.min));
        // Typed text moves the spinner only while it is a number in range.
        e->setText(QStringLiteral("50"));
        EXPECT_EQ(ud->position(), 50);
        e->clear();
        EXPECT_EQ(ud->position(), 50);
        QTest::keyClick(e, Qt::Key_Up);
        EXPECT_EQ(e->text(), QStringLiteral("51"));
    }
    // "Ok" takes the last valid position of a box left empty.
    edit("edtDay")->setText(QStringLiteral("40"));
    edit("edtDay")->clear();
    clickOn(button("btnOk"));
    EXPECT_EQ(window().options().Day, 40);
}

// ---------------------------------------------------------------------------
// Colours

struct Colors {
    // prefixes holds the nine caption labels, the birthday caption among them. values holds the
    // ten value labels, with three phone lines.
    std::vector<QColor> prefixes, values;
    QColor birthdayPanel;
    // Indexed by the SettingsColor's integer value, 0 to 9.
    std::array<QColor, 10> keys;
};

// A snapshot of every recoloured element and of the window's ten stored colours, taken to compare
// before and after a colour change.
Colors ColorsOf(MainWindow& w)
{
    Colors c;
    for (QLabel* l : {Child<QLabel>(w, "lbl_Birthday"),
                      Child<QLabel>(w, "lbl_FIO"),
                      Child<QLabel>(w, "lbl_Phones"),
                      Child<QLabel>(w, "lbl_Adress"),
                      Child<QLabel>(w, "lbl_Job"),
                      Child<QLabel>(w, "lbl_Email"),
                      Child<QLabel>(w, "lbl_URL"),
                      Child<QLabel>(w, "lbl_Pager"),
                      Child<QLabel>(w, "lbl_Nik")})
        c.prefixes.push_back(TextColor(l));
    for (QLabel* l : {Child<QLabel>(w, "lblFIO"),
                      Child<QLabel>(w, "lblPhone1"),
                      Child<QLabel>(w, "lblPhone2"),
                      Child<QLabel>(w, "lblPhone3"),
                      Child<QLabel>(w, "lblAdress"),
                      Child<QLabel>(w, "lblJob"),
                      Child<QLabel>(w, "lblEmail"),
                      Child<QLabel>(w, "lblURL"),
                      Child<QLabel>(w, "lblPager"),
                      Child<QLabel>(w, "lblNik")})
        c.values.push_back(TextColor(l));
    // Read apart from the labels, so TheValuesLeaveTheBirthdayPanelAlone can check that the data
    // colour does not reach it.
    c.birthdayPanel = TextColor(Child<QWidget>(w, "pnlBirthday"));
    for (int k = 0; k < 10; ++k)
        c.keys[k] = w.color(Key(k));
    return c;
}

TEST_F(OptionsDialogTest, ThePrefixesIncludeTheBirthdayCaption)
{
    MainWindow& w = window();
    open();
    auto* list = child<QListWidget>("lbColor");
    child<QTabWidget>("pgcOption")->setCurrentIndex(2);
    // Clicking the first entry is enough to enable the colour button.
    clickOn(list->viewport());  // the first entry
    EXPECT_TRUE(button("btnColor")->isEnabled());

    // Entry 7, "префиксы", corresponds to Key::Name.
    QTest::mouseClick(
        list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(7)).center());
    answer = QColor(10, 200, 30);
    clickOn(button("btnColor"));
    ASSERT_EQ(offered.size(), 1u);
    EXPECT_EQ(offered[0], QColor(0, 0, 128)) << "the prefixes' colour is offered first";
    const Colors after = ColorsOf(w);
    for (const QColor& c : after.prefixes)
        EXPECT_EQ(c, *answer);
    // The stored value is the chosen colour's RgbValue, and the value labels keep theirs.
    EXPECT_EQ(w.colorValue(Key::Name), kestovar::RgbValue(10, 200, 30));
    EXPECT_NE(after.values[0], *answer);
}

TEST_F(OptionsDialogTest, TheArrowKeysChooseAnEntryToo)
{
    open();
    auto* list = child<QListWidget>("lbColor");
    child<QTabWidget>("pgcOption")->setCurrentIndex(2);
    list->setFocus();
    list->setCurrentRow(0);
    // Moving the current row with the keyboard selects "фон", Key::BackGround, just as a click
    // would.
    QTest::keyClick(list, Qt::Key_Down);
    ASSERT_EQ(list->currentRow(), 1);
    EXPECT_TRUE(button("btnColor")->isEnabled());
    answer = QColor(1, 2, 3);
    clickOn(button("btnColor"));
    EXPECT_EQ(window().color(Key::BackGround), *answer);
}

TEST_F(OptionsDialogTest, TheValuesLeaveTheBirthdayPanelAlone)
{
    MainWindow& w = window();
    open();
    const Colors before = ColorsOf(w);
    auto* list = child<QListWidget>("lbColor");
    child<QTabWidget>("pgcOption")->setCurrentIndex(2);
    // Entry 8, "данные", corresponds to Key::Contents; its colour starts black.
    QTest::mouseClick(
        list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(8)).center());
    answer = QColor(200, 0, 200);
    clickOn(button("btnColor"));
    ASSERT_EQ(offered.size(), 1u);
    EXPECT_EQ(offered[0], QColor(0, 0, 0));
    const Colors after = ColorsOf(w);
    for (const QColor& c : after.values)
        EXPECT_EQ(c, *answer);
    // Every value label takes the new colour, but the birthday panel's text and the prefixes keep
    // theirs.
    EXPECT_EQ(after.birthdayPanel, before.birthdayPanel);
    EXPECT_EQ(after.prefixes, before.prefixes);
}

TEST_F(OptionsDialogTest, EachEntrySetsItsElementAndCancelChangesNothing)
{
    MainWindow& w = window();
    open();
    auto* list = child<QListWidget>("lbColor");
    child<QTabWidget>("pgcOption")->setCurrentIndex(2);
    // Key i belongs to list row i, in the order checked by Layout.
    const Key keys[] = {Key::Info,
                        Key::BackGround,
                        Key::ListBG,
                        Key::ListText,
                        Key::PanelBG,
                        Key::FindBG,
                        Key::FindText,
                        Key::Name,
                        Key::Contents,
                        Key::Date};
    for (int row = 0; row < 10; ++row) {
        SCOPED_TRACE(row);
        QTest::mouseClick(
            list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(row)).center());
        const Colors before = ColorsOf(w);
        offered.clear();
        // An empty answer is a cancelled colour dialog. The dialog must open once, on the entry's
        // current colour, and leave all colours as they were.
        answer.reset();
        clickOn(button("btnColor"));
        ASSERT_EQ(offered.size(), 1u);
        EXPECT_EQ(offered[0], w.color(keys[row]));
        const Colors same = ColorsOf(w);
        EXPECT_EQ(same.keys, before.keys);
        EXPECT_EQ(same.prefixes, before.prefixes);
        EXPECT_EQ(same.values, before.values);

        // A distinct colour per row; for row 3 it is (60, 100, 195). Only that row's key may take
        // it, and the other nine keep theirs.
        answer = QColor(row * 20, 100, 255 - row * 20);
        clickOn(button("btnColor"));
        EXPECT_EQ(w.color(keys[row]), *answer);
        for (int k = 0; k < 10; ++k) {
            if (Key(k) != keys[row]) {
                EXPECT_EQ(w.color(Key(k)), before.keys[k]) << "key " << k;
            }
        }
    }
}

// ---------------------------------------------------------------------------
// The autorun entry

TEST_F(OptionsDialogTest, TheRadioButtonsAreEnabledExactlyWhileTheEntryExists)
{
    // The first pass has no entry. The second first creates one pointing to another folder, so the
    // box and radios follow the file's existence alone.
    for (bool exists : {false, true}) {
        SCOPED_TRACE(exists);
        if (exists)
            kestovar::platform::CreateAutorun("/elsewhere");
        OptionsDialog& d = open();
        EXPECT_EQ(button("cbBirthday")->isChecked(), exists);
        EXPECT_EQ(button("rbOneBoot")->isEnabled(), exists);
        EXPECT_EQ(button("rbAlwaysBoot")->isEnabled(), exists);
        d.reject();
    }
    // The showing wrote the entry again, for this program folder.
    const QByteArray entry = ReadAll(autorunEntry());
    // The entry was created for "/elsewhere". Finding this folder's path proves the showing
    // rewrote it.
    EXPECT_TRUE(entry.contains(QByteArray::fromStdString(folder.path()))) << entry.toStdString();
}

TEST_F(OptionsDialogTest, TheCheckBoxCreatesAndDeletesTheEntry)
{
    open();
    QAbstractButton* check = button("cbBirthday");
    // Checking the box creates the entry at once. Its command names the program in this folder
    // with the /check argument, and the radios become enabled.
    clickOn(check);
    EXPECT_TRUE(QFile::exists(autorunEntry()));
    EXPECT_TRUE(check->isChecked());
    EXPECT_TRUE(button("rbOneBoot")->isEnabled());
    EXPECT_TRUE(button("rbAlwaysBoot")->isEnabled());
    const QByteArray entry = ReadAll(autorunEntry());
    EXPECT_TRUE(entry.contains(QByteArray::fromStdString(folder.path() + "/Kestovar\" /check")))
        << entry.toStdString();

    // With the entry present, each radio sets Always immediately.
    clickOn(button("rbAlwaysBoot"));
    EXPECT_TRUE(window().options().Always);
    clickOn(button("rbOneBoot"));
    EXPECT_FALSE(window().options().Always);

    // Clearing the box deletes the entry and disables the radios again, without any message box.
    clickOn(check);
    EXPECT_FALSE(QFile::exists(autorunEntry()));
    EXPECT_FALSE(button("rbOneBoot")->isEnabled());
    EXPECT_FALSE(button("rbAlwaysBoot")->isEnabled());
    EXPECT_TRUE(desktop.boxes.empty());
}

// Assistive technology (voice control, a screen reader) switches the boxes
// through their accessibility actions: the toggle, which is no click, and the
// press, a click that comes a moment later. The effect follows either way.
TEST_F(OptionsDialogTest, BoxesSwitchedByAssistiveTechnologyTakeEffect)
{
    open();
    // Asserts that the control offers the toggle action, then performs the action asked for. A
    // failed ASSERT here leaves only the lambda, not the test.
    const auto act = [&](const char* name, const QString& action) {
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(button(name));
        ASSERT_NE(a, nullptr);
        ASSERT_NE(a->actionInterface(), nullptr);
        EXPECT_TRUE(a->actionInterface()->actionNames().contains(
            QAccessibleActionInterface::toggleAction()));
        a->actionInterface()->doAction(action);
    };
    // Waits up to 5 s while processing events, since the press action's click arrives later than
    // the call.
    const auto soon = [](auto condition) { return QTest::qWaitFor(condition, 5000); };
    // A reference into the window's live options, so the waits see changes as they happen.
    const kestovar::Options& options = window().options();
    for (const QString& action :
         {QAccessibleActionInterface::toggleAction(), QAccessibleActionInterface::pressAction()}) {
        SCOPED_TRACE(action.toStdString());
        act("cbBirthday", action);
        ASSERT_TRUE(soon([&] { return QFile::exists(autorunEntry()); }));
        EXPECT_TRUE(button("cbBirthday")->isChecked());
        EXPECT_TRUE(button("rbAlwaysBoot")->isEnabled());

        act("rbAlwaysBoot", action);
        EXPECT_TRUE(soon([&] { return options.Always; }));
        act("rbOneBoot", action);
        EXPECT_TRUE(soon([&] { return !options.Always; }));
        // Each box is switched twice through a pointer to its option; the second switch must bring
        // the option back to where it began.
        for (const auto& [name, member] :
             {std::pair{"cbDeleteAsk", &kestovar::Options::DeleteCheck},
              std::pair{"cbMinimizeTray", &kestovar::Options::Tray}}) {
            SCOPED_TRACE(name);
            const bool& option = options.*member;
            const bool was = option;
            act(name, action);
            EXPECT_TRUE(soon([&] { return option != was; }));
            EXPECT_EQ(button(name)->isChecked(), option);
            act(name, action);
            EXPECT_TRUE(soon([&] { return option == was; }));
        }

        act("cbBirthday", action);
        ASSERT_TRUE(soon([&] { return !QFile::exists(autorunEntry()); }));
        EXPECT_FALSE(button("cbBirthday")->isChecked());
        EXPECT_FALSE(button("rbOneBoot")->isEnabled());
    }
    EXPECT_TRUE(desktop.boxes.empty());
}

TEST_F(OptionsDialogTest, AnEntryThatCannotBeWrittenLeavesTheBoxClear)
{
    // A file where the autostart folder should be.
    QFile blocker(QDir(config.path()).filePath("autostart"));
    // A plain file named autostart stops the autostart folder from being created.
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    open();
    clickOn(button("cbBirthday"));
    // One box with the failure text. The check box is cleared again and the radios stay disabled,
    // so the dialog never shows a birthday check that does not exist.
    ASSERT_EQ(desktop.boxes.size(), 1u);
    EXPECT_EQ(desktop.boxes[0].text, QStringLiteral("Failed to set data for 'Kestovar'."));
    EXPECT_FALSE(button("cbBirthday")->isChecked());
    EXPECT_FALSE(button("rbOneBoot")->isEnabled());
}

// ---------------------------------------------------------------------------
// The rebuild

TEST_F(OptionsDialogTest, ANarrowedNameWidthReloadsTheList)
{
    folder.writeBook({{QStringLiteral("Константинопольский Б")},
                      {QStringLiteral("Константинопольский А")},
                      {QStringLiteral("Аверин")}});
    MainWindow& w = window();
    ASSERT_EQ(w.namesModel()->rowCount(), 3);
    // A record is selected first, so the rebuild must drop the selection: listPos becomes -1.
    Child<QListView>(w, "lbKestovar")->setCurrentIndex(w.namesModel()->index(1));
    open();
    child<QTabWidget>("pgcOption")->setCurrentIndex(1);
    // The name width is narrowed to 10 and a backup is asked for before the rebuild.
    edit("edtFIO")->setText(QStringLiteral("10"));
    clickOn(button("cbBakFile"));
    const QByteArray old = ReadAll(folder.file("Book.dat"));
    clickOn(button("btnConvert"));

    EXPECT_TRUE(desktop.boxes.empty());
    EXPECT_EQ(w.book().header().LenFIO, 10);
    EXPECT_EQ(w.listPos(), -1);
    QStringList names;
    for (int r = 0; r < w.namesModel()->rowCount(); ++r)
        names << w.namesModel()->index(r).data().toString();
    // Cut to 10 characters, both long names become "Константин", and the reloaded list is sorted
    // again with "Аверин" first.
    EXPECT_EQ(names, (QStringList{"Аверин", "Константин", "Константин"}));
    // The search box's limit follows the new name width.
    EXPECT_EQ(Child<QLineEdit>(w, "edtFind")->maxLength(), 10);
    // The backup holds the old Book.dat byte for byte, and the temporary file is gone.
    EXPECT_EQ(ReadAll(folder.file("Book.bak")), old);
    EXPECT_FALSE(QFile::exists(folder.file("~Book.tmp")));
    auto* bar = child<QProgressBar>("prbKestovar");
    EXPECT_EQ(bar->value(), bar->maximum());
    // The bar counts bytes of the old book and ends full.
    EXPECT_EQ(bar->maximum(), old.size());
    // The rebuild does not close the dialog.
    EXPECT_TRUE(w.optionDialog().isVisible());
    // Book.idx lists the records in the order of the reloaded list.
    const QByteArray idx = ReadAll(folder.file("Book.idx"));
    // Six bytes for three records, two per record. The first byte is 2, the position among the
    // written records of "Аверин", which now heads the list.
    ASSERT_EQ(idx.size(), 6);
    EXPECT_EQ(idx[0], 2);
}

TEST_F(OptionsDialogTest, BadWidthsAreReportedWithNoFileTouched)
{
    folder.writeBook({{QStringLiteral("Иванов")}});
    const QByteArray old = ReadAll(folder.file("Book.dat"));
    MainWindow& w = window();
    open();
    // A backup is asked for, so a missing Book.bak shows the rebuild never started.
    clickOn(button("cbBakFile"));
    const struct {
        const char* box;
        QString text;
        kestovar::BoxKind kind;
        QString message;
    } cases[] = {
        {"edtPager", {}, kestovar::BoxKind::Error, "'' is not a valid integer value."},
        {"edtJob", "-5", kestovar::BoxKind::Warning, "Ширина поля должна быть от 0 до 99."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.box);
        desktop.boxes.clear();
        const QString was = edit(c.box)->text();
        edit(c.box)->setText(c.text);
        clickOn(button("btnConvert"));
        ASSERT_EQ(desktop.boxes.size(), 1u);
        EXPECT_EQ(desktop.boxes[0].kind, c.kind);
        EXPECT_EQ(desktop.boxes[0].text, c.message);
        if (c.kind == kestovar::BoxKind::Warning) {
            EXPECT_EQ(desktop.boxes[0].title, QStringLiteral("Warning"));
        }
        // Neither case touches Book.dat, leaves a backup or a temporary file, or reloads the list.
        EXPECT_EQ(ReadAll(folder.file("Book.dat")), old);
        EXPECT_FALSE(QFile::exists(folder.file("Book.bak")));
        EXPECT_FALSE(QFile::exists(folder.file("~Book.tmp")));
        EXPECT_EQ(w.namesModel()->rowCount(), 1);
        // The box gets back its old text, so each case has exactly one bad box.
        edit(c.box)->setText(was);
    }
}

// ---------------------------------------------------------------------------
// The main window opens it

TEST_F(OptionsDialogTest, TheMainWindowOpensItModallyOverItself)
{
    MainWindow& w = window();
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    std::vector<QDialog*> shown;
    std::vector<QPoint> places;
    // Stands in for the modal loop: it records each dialog and where it stood, then answers
    // Rejected so the next way of opening can follow.
    desktop.modal = [&](QDialog& d) {
        shown.push_back(&d);
        places.push_back(d.pos());
        return int(QDialog::Rejected);
    };
    // F9 in the list, the options button and the tray menu's action must all open the same dialog.
    QTest::keyClick(Child<QListView>(w, "lbKestovar"), Qt::Key_F9);
    Child<QPushButton>(w, "bbtnOption")->click();
    Child<QAction>(w, "pmiOptionsT")->trigger();
    ASSERT_EQ(shown.size(), 3u);
    for (QDialog* d : shown)
        EXPECT_EQ(d, &w.optionDialog());
    // The first showing is centred over the window's frame.
    EXPECT_EQ(places[0],
              kestovar::CenteredOver(w.frameGeometry(), shown[0]->frameGeometry().size()));
}

TEST(QtTranslations, QtsOwnTextsSpeakRussian)
{
    // Only Qt's own context: the program's texts are its own.
    ASSERT_TRUE(kestovar::InstallQtTranslations(QLocale(QLocale::Russian, QLocale::Russia)));
    // Before the translators are removed, Qt's QLineEdit context gives a translated Undo.
    EXPECT_NE(QCoreApplication::translate("QLineEdit", "&Undo"), QStringLiteral("&Undo"));
    // Removing every translator on the application restores Qt's English texts, so later tests see
    // no translation.
    for (QTranslator* t : qApp->findChildren<QTranslator*>())
        QCoreApplication::removeTranslator(t);
    EXPECT_EQ(QCoreApplication::translate("QLineEdit", "&Undo"), QStringLiteral("&Undo"));
}

// Qt's own texts and the calendar speak Russian also where the desktop
// speaks another language (the tests run under LC_ALL=C.UTF-8).
TEST(QtTranslations, TheInterfaceIsRussianWhateverTheDesktopSpeaks)
{
    // Only meaningful if the system language is not Russian; the default locale is saved to be
    // restored.
    ASSERT_NE(QLocale::system().language(), QLocale::Russian) << "the test needs another language";
    const QLocale before;
    ASSERT_TRUE(kestovar::UseInterfaceLanguage());

    QLineEdit edit(QStringLiteral("текст"));
    edit.selectAll();
    // The menu texts and the month name are collected first. The default locale and the
    // translators are then put back before comparing, so later tests run under the locale they
    // started with.
    const std::unique_ptr<QMenu> menu(edit.createStandardContextMenu());
    QStringList texts;
    for (const QAction* a : menu->actions()) {
        if (!a->isSeparator())
            texts << a->text().section(QLatin1Char('\t'), 0, 0);  // without the shortcut
    }
    QCalendarWidget calendar;
    // The calendar takes its month name from its own locale, which follows the interface language
    // set above.
    const QString december = calendar.locale().standaloneMonthName(12);

    QLocale::setDefault(before);
    for (QTranslator* t : qApp->findChildren<QTranslator*>())
        QCoreApplication::removeTranslator(t);

    EXPECT_EQ(texts.join(QLatin1Char('|')).toStdString(),
              "&Отменить действие|&Повторить действие|&Вырезать|&Копировать|В&ставить|Удалить|"
              "Выделить всё");
    EXPECT_EQ(december, QStringLiteral("декабрь"));
}

}  // namespace
