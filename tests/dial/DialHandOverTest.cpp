// The dial dialog on the desktop's handler of "tel:" addresses, with a
// handler of the test's own registered as a desktop does it: an entry's
// international number reaches the handler with its "+", and the status bar
// says that the number was handed over.

#include "dial/ui/DialDialog.h"
#include "platform/TelHandler.h"
#include "platform/qt/TelLine.h"

#include "support/Child.h"
#include "support/FakeDesktop.h"
#include "support/TelHandler.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>

#include <filesystem>

using apptest::Child;

namespace {

kestovar::test::TelHandlerHome* home = nullptr;

TEST(DialHandOverTest, TheHandlerReceivesTheNumberWithItsPlus)
{
    home->registerHandler();
    // The desktop's associations are watched for changes; they take a moment.
    ASSERT_TRUE(QTest::qWaitFor(
        [] { return kestovar::platform::FindTelHandler() == "test-phone.desktop"; }, 10000));
    apptest::FakeDesktop desktop;
    desktop.lines = {kestovar::line::FindTelHandlerDevice()};
    ASSERT_NE(desktop.lines[0], nullptr);

    QWidget owner;
    auto* phone1 = new QLabel(QStringLiteral("+7 (495) 123-45"), &owner);
    phone1->setObjectName(QStringLiteral("lblPhone1"));
    DialDialog dialog(&owner);
    dialog.show();
    auto* list = Child<QListWidget>(dialog, "lbPhones");
    ASSERT_EQ(list->count(), 1);
    QTest::mouseClick(
        list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(0)).center());
    Child<QPushButton>(dialog, "btnRing")->click();

    ASSERT_TRUE(QTest::qWaitFor([] { return std::filesystem::exists(home->received()); }, 10000))
        << "the handler did not run";
    EXPECT_EQ(home->receivedAddress(), "tel:+749512345");
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return dialog.status() == QStringLiteral("Номер передан"); }, 5000))
        << dialog.status().toStdString();
    EXPECT_TRUE(Child<QPushButton>(dialog, "btnRing")->isEnabled());
    EXPECT_TRUE(desktop.boxes.empty());
    home->unregisterHandler();
}

}  // namespace

int main(int argc, char** argv)
{
    // The desktop's folders come first: they are read once per process.
    kestovar::test::TempFolder folder;
    kestovar::test::TelHandlerHome handlerHome(folder.path());
    home = &handlerHome;
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
