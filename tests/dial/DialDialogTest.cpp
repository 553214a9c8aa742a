// The dial dialog without a screen, on a simulated line: the list from the
// main window's telephone labels, the number box, the checks before
// dialling, and the call followed through the line's notifications.

#include "dial/ui/DialDialog.h"
#include "platform/qt/SimulatedLine.h"

#include "support/Child.h"
#include "support/FakeDesktop.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>

#include <memory>
#include <string>
#include <vector>

using namespace kestovar::line;
using apptest::Child;

namespace {

// Each test gets a fresh simulated line, an owner window holding three telephone labels, and a
// fake desktop that supplies the line devices and records each message box instead of showing it.
class DialDialogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The devices must be in place before a dialog is built, since a dialog has a line handle
        // as soon as it is constructed, as the second dialog in
        // NotificationsReachTheDialogThatOpenedTheLine shows without being shown.
        desktop.lines = {sim};
        for (int i = 0; i < 3; ++i) {
            // The labels are children of owner, which deletes them; they are named lblPhone1 to
            // lblPhone3.
            phone[i] = new QLabel(&owner);
            phone[i]->setObjectName(QStringLiteral("lblPhone%1").arg(i + 1));
        }
    }
    // desktop is declared last and so destroyed first; resetting the dialog here lets it close its
    // line while desktop still exists.
    void TearDown() override { dialog.reset(); }

    // Labels are set before the dialog is constructed; an empty string leaves that label blank,
    // and blank labels give no row.
    DialDialog& open(const QString& p1 = {}, const QString& p2 = {}, const QString& p3 = {})
    {
        phone[0]->setText(p1);
        phone[1]->setText(p2);
        phone[2]->setText(p3);
        // Any earlier dialog is destroyed when the new one replaces it.
        dialog = std::make_unique<DialDialog>(&owner);
        dialog->show();
        return *dialog;
    }

    // The line's notifications reach the dialog.
    static void deliver()
    {
        // Posted events are delivered in three rounds so that events posted while handling earlier
        // ones are delivered as well; a longer chain would stay queued.
        for (int i = 0; i < 3; ++i)
            QCoreApplication::sendPostedEvents();
    }

    // Types a number and presses "Набрать"; the notifications follow.
    void dial(const QString& number)
    {
        Child<QLineEdit>(*dialog, "edtPhone")->setText(number);
        Child<QPushButton>(*dialog, "btnRing")->click();
        deliver();
    }

    QStringList rows() const
    {
        QStringList r;
        // count is read on every pass.
        for (int i = 0; i < Child<QListWidget>(*dialog, "lbPhones")->count(); ++i)
            r << Child<QListWidget>(*dialog, "lbPhones")->item(i)->text();
        return r;
    }

    // Shared with desktop.lines, so the test can drive the line's notifications and inspect the
    // calls the dialog made.
    std::shared_ptr<SimulatedLine> sim = std::make_shared<SimulatedLine>();
    QWidget owner;
    QLabel* phone[3] = {};
    std::unique_ptr<DialDialog> dialog;
    apptest::FakeDesktop desktop;  // the line devices; answers the message boxes
};

TEST_F(DialDialogTest, Layout)
{
    DialDialog& d = open();
    EXPECT_EQ(d.objectName(), QStringLiteral("frmRing"));
    EXPECT_EQ(d.windowTitle(), QStringLiteral("Телефон"));
    EXPECT_EQ(d.size(), QSize(185, 119));
    // The window has no close button in its title bar; Escape and "Закрыть" remain.
    EXPECT_FALSE(d.windowFlags() & Qt::WindowCloseButtonHint);
    const struct {
        const char* name;
        QRect place;
    } controls[] = {
        {"lblPhone", {8, 16, 57, 13}},
        {"edtPhone", {80, 13, 97, 21}},
        {"lbPhones", {80, 38, 97, 55}},
        {"btnRing", {8, 38, 65, 23}},
        {"BitBtnOk", {8, 69, 65, 23}},
        {"StatusBar", {0, 100, 185, 19}},
    };
    for (const auto& c : controls) {
        SCOPED_TRACE(c.name);
        const auto* w = d.findChild<QWidget*>(QString::fromLatin1(c.name));
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->geometry(), c.place);
    }
    EXPECT_TRUE(Child<QLabel>(d, "lblPhone")->font().bold());
    EXPECT_EQ(Child<QLabel>(d, "lblPhone")->text(), QStringLiteral("Телефон:"));
    EXPECT_EQ(Child<QPushButton>(d, "btnRing")->text(), QStringLiteral("Набрать"));
    EXPECT_EQ(Child<QPushButton>(d, "BitBtnOk")->text(), QStringLiteral("Закрыть"));
    EXPECT_EQ(Child<QLineEdit>(d, "edtPhone")->maxLength(), 15);
    // After opening, focus starts in the list.
    EXPECT_EQ(d.focusWidget(), Child<QListWidget>(d, "lbPhones"));
    // Tab order: list, box, "Набрать", "Закрыть".
    const auto nextTab = [](QWidget* w) {
        // Labels and the status bar take no Tab focus and are skipped.
        do
            w = w->nextInFocusChain();
        while (!(w->focusPolicy() & Qt::TabFocus));
        return w;
    };
    EXPECT_EQ(nextTab(Child<QListWidget>(d, "lbPhones")), Child<QLineEdit>(d, "edtPhone"));
    EXPECT_EQ(nextTab(Child<QLineEdit>(d, "edtPhone")), Child<QPushButton>(d, "btnRing"));
    EXPECT_EQ(nextTab(Child<QPushButton>(d, "btnRing")), Child<QPushButton>(d, "BitBtnOk"));
    EXPECT_TRUE(d.status().isEmpty()) << "a line was opened";
    // A nonzero handle means the dialog opened a line when it was built.
    EXPECT_NE(d.lineHandle(), 0u);
}

TEST_F(DialDialogTest, WithoutAnyDeviceDiallingFails)
{
    // With no device, opening already reports "Error!!" and leaves both handles zero; dialling
    // then fails in the status bar, not in a message box, and the button stays enabled for another
    // try.
    desktop.lines.clear();
    DialDialog& d = open(QStringLiteral("123"));
    EXPECT_EQ(d.status(), QStringLiteral("Error!!"));
    EXPECT_EQ(d.lineHandle(), 0u);
    EXPECT_EQ(d.appHandle(), 0u);
    dial(QStringLiteral("123"));
    EXPECT_EQ(d.status(), QStringLiteral("Error in lineMakeCall"));
    EXPECT_TRUE(Child<QPushButton>(d, "btnRing")->isEnabled());
    EXPECT_TRUE(desktop.boxes.empty());
}

TEST_F(DialDialogTest, TheListShowsTheEntrysTelephones)
{
    // The middle label is blank, so the list has two rows, not three.
    DialDialog& d = open(QStringLiteral("(495) 123-45-67"), QString(), QStringLiteral("дом"));
    EXPECT_EQ(rows(), (QStringList{QStringLiteral("(495) 123-45-67"), QStringLiteral("дом")}));
    EXPECT_EQ(Child<QListWidget>(d, "lbPhones")
                  ->visualItemRect(Child<QListWidget>(d, "lbPhones")->item(0))
                  .height(),
              13);

    // A row with brackets, spaces and dashes gives its digits alone.
    QTest::mouseClick(Child<QListWidget>(d, "lbPhones")->viewport(),
                      Qt::LeftButton,
                      {},
                      Child<QListWidget>(d, "lbPhones")
                          ->visualItemRect(Child<QListWidget>(d, "lbPhones")->item(0))
                          .center());
    // Brackets, spaces and dashes are dropped: "(495) 123-45-67" becomes "4951234567".
    EXPECT_EQ(Child<QLineEdit>(d, "edtPhone")->text(), QStringLiteral("4951234567"));
    // A row without a digit empties the box.
    QTest::mouseClick(Child<QListWidget>(d, "lbPhones")->viewport(),
                      Qt::LeftButton,
                      {},
                      Child<QListWidget>(d, "lbPhones")
                          ->visualItemRect(Child<QListWidget>(d, "lbPhones")->item(1))
                          .center());
    EXPECT_TRUE(Child<QLineEdit>(d, "edtPhone")->text().isEmpty());
    // The arrow keys pick rows as clicks do.
    QTest::keyClick(Child<QListWidget>(d, "lbPhones"), Qt::Key_Up);
    EXPECT_EQ(Child<QLineEdit>(d, "edtPhone")->text(), QStringLiteral("4951234567"));
    // The caption empties the box.
    QTest::mouseClick(Child<QLabel>(d, "lblPhone"), Qt::LeftButton);
    EXPECT_TRUE(Child<QLineEdit>(d, "edtPhone")->text().isEmpty());

    // Each activation lists the labels anew.
    phone[1]->setText(QStringLiteral("8,800"));
    d.FormActivate();
    EXPECT_EQ(rows().size(), 3);
}

TEST_F(DialDialogTest, AnEntryWithoutTelephonesStillDialsATypedNumber)
{
    DialDialog& d = open();
    EXPECT_EQ(Child<QListWidget>(d, "lbPhones")->count(), 0);
    // A comma is accepted when typed and passed to the line unchanged.
    QTest::keyClicks(Child<QLineEdit>(d, "edtPhone"), QStringLiteral("12,34"));
    Child<QPushButton>(d, "btnRing")->click();
    ASSERT_EQ(sim->calls().size(), 1u);
    EXPECT_EQ(sim->calls()[0].number, "12,34");
    // The button stays disabled while the call is under way.
    EXPECT_FALSE(Child<QPushButton>(d, "btnRing")->isEnabled());
}

TEST_F(DialDialogTest, EnterInTheBoxOrTheListGoesToTheButton)
{
    DialDialog& d = open(QStringLiteral("555"));
    for (QWidget* from : {static_cast<QWidget*>(Child<QLineEdit>(d, "edtPhone")),
                          static_cast<QWidget*>(Child<QListWidget>(d, "lbPhones"))}) {
        SCOPED_TRACE(from->objectName().toStdString());
        // The box is refilled each round, so each Enter starts from the same number.
        Child<QLineEdit>(d, "edtPhone")->setText(QStringLiteral("555"));
        from->setFocus();
        QTest::keyClick(from, Qt::Key_Return);
        EXPECT_EQ(d.focusWidget(), Child<QPushButton>(d, "btnRing"));
        EXPECT_TRUE(sim->calls().empty()) << "Enter does not dial";
        EXPECT_TRUE(d.isVisible());
    }
    // A second Enter presses it.
    QTest::keyClick(Child<QPushButton>(d, "btnRing"), Qt::Key_Return);
    ASSERT_EQ(sim->calls().size(), 1u);
    EXPECT_EQ(sim->calls()[0].number, "555");
}

TEST_F(DialDialogTest, NumbersThatCannotBeDialledAreRefused)
{
    // This label holds 1 + 9 + 21 = 31 digits, one more than the 30 allowed.
    DialDialog& d = open(QStringLiteral("7 (123456789) 012345678901234567890"));
    const struct {
        QString typed;
        const char* warning;
    } cases[] = {
        {QString(), "Введите сначало номер телефона!"},
        {QStringLiteral("+"), "Введите сначало номер телефона!"},
        {QStringLiteral("7+912"), "Ошибка! Недопустимые символы."},
        {QStringLiteral("++7912"), "Ошибка! Недопустимые символы."},
        {QStringLiteral("12-34"), "Ошибка! Недопустимые символы."},
        {QStringLiteral("12 34"), "Ошибка! Недопустимые символы."},
        {QStringLiteral("12a"), "Ошибка! Недопустимые символы."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        desktop.boxes.clear();
        Child<QLineEdit>(d, "edtPhone")->clear();
        QTest::keyClicks(Child<QLineEdit>(d, "edtPhone"), c.typed);  // any character can be typed
        EXPECT_EQ(Child<QLineEdit>(d, "edtPhone")->text(), c.typed);
        Child<QPushButton>(d, "btnRing")->click();
        ASSERT_EQ(desktop.boxes.size(), 1u);
        EXPECT_EQ(desktop.boxes[0].kind, kestovar::BoxKind::Warning);
        EXPECT_EQ(desktop.boxes[0].title, QStringLiteral("Warning"));
        EXPECT_EQ(desktop.boxes[0].text, QString::fromUtf8(c.warning));
        EXPECT_EQ(desktop.boxes[0].buttons, kestovar::BoxButtons(kestovar::BoxButton::Ok));
    }
    EXPECT_TRUE(sim->calls().empty());

    // Typing stops at 15 characters; a longer number from the list is kept
    // whole, and refused whole rather than cut.
    Child<QLineEdit>(d, "edtPhone")->clear();
    // Seventeen characters are typed; the box's limit of 15 keeps the first 15.
    QTest::keyClicks(Child<QLineEdit>(d, "edtPhone"), QStringLiteral("12345678901234567"));
    EXPECT_EQ(Child<QLineEdit>(d, "edtPhone")->text(), QStringLiteral("123456789012345"));
    QTest::mouseClick(Child<QListWidget>(d, "lbPhones")->viewport(),
                      Qt::LeftButton,
                      {},
                      Child<QListWidget>(d, "lbPhones")
                          ->visualItemRect(Child<QListWidget>(d, "lbPhones")->item(0))
                          .center());
    EXPECT_EQ(Child<QLineEdit>(d, "edtPhone")->text().size(), 31);
    desktop.boxes.clear();
    Child<QPushButton>(d, "btnRing")->click();
    ASSERT_EQ(desktop.boxes.size(), 1u);
    EXPECT_EQ(desktop.boxes[0].text, QStringLiteral("Номер слишком длинный: не более 30 цифр."));
    // One digit off, and it goes.
    QTest::keyClick(Child<QLineEdit>(d, "edtPhone"), Qt::Key_Backspace);
    Child<QPushButton>(d, "btnRing")->click();
    ASSERT_EQ(sim->calls().size(), 1u);
    EXPECT_EQ(sim->calls()[0].number, "712345678901234567890123456789");
}

// An international number keeps its "+", from a list row or typed, on a
// line that dials it; a line that cannot refuses it rather than calling the
// national number that is left without the "+".
TEST_F(DialDialogTest, InternationalNumbersKeepTheirPlus)
{
    // Thirty digits after the "+" still go.
    const QString thirty(30, QLatin1Char('7'));
    // Row 0 gives "+749512345"; row 1 is "+" and thirty digits, which passes the 30-digit limit
    // because the "+" is not counted.
    DialDialog& d = open(QStringLiteral("+7 (495) 123-45"), QStringLiteral("+") + thirty);
    auto* box = Child<QLineEdit>(d, "edtPhone");
    auto* list = Child<QListWidget>(d, "lbPhones");
    const auto pick = [&](int row) {
        QTest::mouseClick(
            list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(row)).center());
    };
    pick(0);
    EXPECT_EQ(box->text(), QStringLiteral("+749512345"));

    // With plus set the simulated line takes numbers that begin with "+".
    sim->plus = true;
    // Each call connects and is hung up before the next.
    const auto ring = [&] {
        Child<QPushButton>(d, "btnRing")->click();
        deliver();
        sim->report(LINECALLSTATE_CONNECTED);
        deliver();
    };
    ring();
    box->clear();
    QTest::keyClicks(box, QStringLiteral("+44,20"));
    ring();
    pick(1);
    ring();
    ASSERT_EQ(sim->calls().size(), 3u);
    EXPECT_EQ(sim->calls()[0].number, "+749512345");
    EXPECT_EQ(sim->calls()[1].number, "+44,20");
    EXPECT_EQ(sim->calls()[2].number, "+" + thirty.toStdString());
    EXPECT_TRUE(desktop.boxes.empty());

    // With plus cleared, the line refuses the number: no call is recorded, the status shows the
    // failure, and no message box appears.
    sim->plus = false;
    dial(QStringLiteral("+749512345"));
    EXPECT_EQ(d.status(), QStringLiteral("Error in lineMakeCall"));
    EXPECT_EQ(sim->calls().size(), 3u);
    EXPECT_TRUE(Child<QPushButton>(d, "btnRing")->isEnabled());
}

// A line that hands its calls over to another program (the desktop's
// handler of "tel:" addresses): what the handler was given, and a status
// that says so once the call has gone idle.
class HandOverLine : public LineDevice {
public:
    // Every number handed over, in order.
    std::vector<std::string> numbers;
    // The reply and the CONNECTED state are emitted at once, before makeCall returns.
    void makeCall(DWORD call, const std::string& number) override
    {
        numbers.push_back(number);
        emit callReplied(call, true);
        emit callState(call, LINECALLSTATE_CONNECTED, 0);
    }
    // Dropping succeeds at once and the call goes straight to idle.
    bool drop(DWORD call) override
    {
        emit dropReplied(call, true);
        emit callState(call, LINECALLSTATE_IDLE, 0);
        return true;
    }
    void release(DWORD) override {}
    bool takesPlus() const override { return true; }
    bool handsCallsOver() const override { return true; }
};

TEST_F(DialDialogTest, AHandOverIsShownInTheStatusBar)
{
    auto handOver = std::make_shared<HandOverLine>();
    // The hand-over line is the only device, so the dialog opened next uses it.
    desktop.lines = {handOver};
    DialDialog& d = open();
    dial(QStringLiteral("+74951234567"));
    EXPECT_EQ(handOver->numbers, std::vector<std::string>{"+74951234567"});
    EXPECT_EQ(d.status(), QStringLiteral("Номер передан"));
    EXPECT_TRUE(Child<QPushButton>(d, "btnRing")->isEnabled());

    // A line that places the call itself says nothing of the kind.
    desktop.lines = {sim};
    // Built after desktop.lines is set back to sim, so this dialog opens the simulated line.
    DialDialog placed(&owner);
    Child<QLineEdit>(placed, "edtPhone")->setText(QStringLiteral("123"));
    Child<QPushButton>(placed, "btnRing")->click();
    deliver();
    sim->report(LINECALLSTATE_CONNECTED);
    deliver();
    ASSERT_TRUE(sim->calls().at(0).released);
    EXPECT_TRUE(placed.status().isEmpty());
}

// The line's notifications go to the dialog that opened it, also when
// another dial dialog was opened after it.
TEST_F(DialDialogTest, NotificationsReachTheDialogThatOpenedTheLine)
{
    DialDialog& first = open();
    auto other = std::make_shared<SimulatedLine>();
    // Swapping the devices gives the second dialog a different line from the first.
    desktop.lines = {other};
    DialDialog second(&owner);
    ASSERT_NE(second.lineHandle(), 0u);
    const QString secondStatus = second.status();

    dial(QStringLiteral("123"));
    // The report comes from the first dialog's line, so only the first dialog's status and button
    // may change.
    sim->report(LINECALLSTATE_PROCEEDING);
    deliver();
    EXPECT_EQ(first.status(), QStringLiteral("Набираем номер"));
    EXPECT_EQ(second.status(), secondStatus);
    EXPECT_FALSE(Child<QPushButton>(first, "btnRing")->isEnabled());
    EXPECT_TRUE(Child<QPushButton>(second, "btnRing")->isEnabled());
}

TEST_F(DialDialogTest, AConnectedCallIsDroppedAndNotDialledAgain)
{
    DialDialog& d = open();
    // With holdReplies set, the call's reply waits until reply() is called.
    sim->holdReplies = true;
    dial(QStringLiteral("123"));
    EXPECT_FALSE(Child<QPushButton>(d, "btnRing")->isEnabled());
    EXPECT_EQ(d.callHandle(), 0u) << "the handle is valid once the reply came";
    // A status set by hand shows that the reply clears it.
    d.setStatus(QStringLiteral("x"));
    sim->reply(true);
    deliver();
    EXPECT_NE(d.callHandle(), 0u);
    EXPECT_TRUE(d.status().isEmpty());

    const struct {
        DWORD state;
        const char* status;
    } steps[] = {
        {LINECALLSTATE_DIALING, "Звоним"},
        {LINECALLSTATE_PROCEEDING, "Набираем номер"},
    };
    for (const auto& s : steps) {
        sim->report(s.state);
        deliver();
        EXPECT_EQ(d.status(), QString::fromUtf8(s.status));
    }
    // Focus is moved away from the list so that the later check shows the hang-up returns it
    // there.
    Child<QLineEdit>(d, "edtPhone")->setFocus();
    sim->report(LINECALLSTATE_CONNECTED);
    deliver();
    // The reply to the hang-up empties the status; the call goes idle and
    // is freed. The far end's hang-up dials nothing again.
    ASSERT_EQ(sim->calls().size(), 1u);
    EXPECT_TRUE(sim->calls()[0].dropped);
    EXPECT_TRUE(sim->calls()[0].released);
    EXPECT_TRUE(Child<QPushButton>(d, "btnRing")->isEnabled());
    EXPECT_EQ(d.focusWidget(), Child<QListWidget>(d, "lbPhones"));
    EXPECT_TRUE(d.status().isEmpty());
    EXPECT_TRUE(desktop.boxes.empty());
}

TEST_F(DialDialogTest, ABusyNumberIsDialledAgainUntilItConnects)
{
    DialDialog& d = open();
    sim->holdReplies = true;
    dial(QStringLiteral("4951234567"));
    sim->reply(true);
    deliver();
    sim->report(LINECALLSTATE_BUSY);
    deliver();
    EXPECT_EQ(d.status(), QStringLiteral("Занято"));

    // Each round: busy disconnect, then idle; the dialog frees the ended call and dials the same
    // number again, so after round n there are n calls.
    for (int attempt = 2; attempt <= 3; ++attempt) {
        SCOPED_TRACE(attempt);
        sim->report(LINECALLSTATE_DISCONNECTED, LINEDISCONNECTMODE_BUSY);
        sim->report(LINECALLSTATE_IDLE);
        deliver();
        EXPECT_EQ(d.status(), QStringLiteral("Disconnected: Занято"));
        ASSERT_EQ(sim->calls().size(), static_cast<size_t>(attempt));
        EXPECT_EQ(sim->calls().back().number, "4951234567");
        EXPECT_TRUE(sim->calls()[attempt - 2].released) << "the ended call is freed";
        sim->reply(true);
        deliver();
    }
    // Other ends of a call that never connected also dial again.
    sim->report(LINECALLSTATE_DISCONNECTED, LINEDISCONNECTMODE_NORMAL);
    deliver();
    EXPECT_EQ(d.status(), QStringLiteral("Disconnected: normal"));
    EXPECT_EQ(sim->calls().size(), 4u);
    sim->reply(true);
    // An unknown disconnect mode has no text, so the status ends after "Disconnected: ".
    sim->report(LINECALLSTATE_DISCONNECTED, LINEDISCONNECTMODE_UNKNOWN);
    deliver();
    EXPECT_EQ(d.status(), QStringLiteral("Disconnected: "));
    EXPECT_EQ(sim->calls().size(), 5u);

    sim->reply(true);
    // Once connected the call is dropped and not redialled, so the count stays at 5.
    sim->report(LINECALLSTATE_CONNECTED);
    deliver();
    EXPECT_EQ(sim->calls().size(), 5u);
    EXPECT_TRUE(sim->calls().back().dropped);
}

TEST_F(DialDialogTest, AFailedReplyEnablesTheButton)
{
    DialDialog& d = open();
    // failCalls makes the line reply with failure; the dialog frees the call and leaves the call
    // handle zero.
    sim->failCalls = true;
    dial(QStringLiteral("123"));
    EXPECT_EQ(d.status(), QStringLiteral("Reply error"));
    EXPECT_TRUE(Child<QPushButton>(d, "btnRing")->isEnabled());
    EXPECT_EQ(d.callHandle(), 0u);
    ASSERT_EQ(sim->calls().size(), 1u);
    EXPECT_TRUE(sim->calls()[0].released);
}

TEST_F(DialDialogTest, AFailedDropIsShown)
{
    DialDialog& d = open();
    // Refused at once.
    sim->refuseDrops = true;
    dial(QStringLiteral("123"));
    sim->report(LINECALLSTATE_CONNECTED);
    deliver();
    EXPECT_EQ(d.status(), QStringLiteral("Error in lineDrop"));
    EXPECT_TRUE(Child<QPushButton>(d, "btnRing")->isEnabled());

    // Failed later.
    sim->refuseDrops = false;
    // failDrops accepts the drop but replies with failure, which shows as "Reply error".
    sim->failDrops = true;
    dial(QStringLiteral("456"));
    sim->report(LINECALLSTATE_CONNECTED);
    deliver();
    EXPECT_EQ(d.status(), QStringLiteral("Reply error"));
    EXPECT_TRUE(Child<QPushButton>(d, "btnRing")->isEnabled());
    EXPECT_EQ(sim->calls().size(), 2u);
}

TEST_F(DialDialogTest, ClosingDuringACallEndsIt)
{
    DialDialog& d = open();
    dial(QStringLiteral("123"));
    sim->report(LINECALLSTATE_PROCEEDING);
    // Escape rejects the dialog while the call is still proceeding.
    QTest::keyClick(&d, Qt::Key_Escape);
    EXPECT_EQ(d.result(), int(QDialog::Rejected));
    EXPECT_FALSE(d.isVisible());
    // Destroying the dialog closes its line, which frees the call.
    dialog.reset();
    ASSERT_EQ(sim->calls().size(), 1u);
    EXPECT_TRUE(sim->calls()[0].released) << "closing the line hangs up";
    // Whatever the line still says reaches nobody and dials nothing.
    sim->report(LINECALLSTATE_DISCONNECTED, LINEDISCONNECTMODE_BUSY);
    deliver();
    EXPECT_EQ(sim->calls().size(), 1u);
}

}  // namespace
