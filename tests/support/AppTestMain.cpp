// The window tests run in one QApplication. Any warning Qt reports while they
// run fails the test that caused it: a bad connection, a layout complaint or
// a painter misuse shows up here rather than on a user's terminal.

#include <gtest/gtest.h>

#include "widgets/Desktop.h"
#include "widgets/Dialogs.h"

#include <QApplication>

#include <cstdlib>

namespace {

QtMessageHandler previousHandler = nullptr;

// The desktop of the window tests: Qt's, without the machine's modems and
// telephone handlers.
class NoLinesDesktop : public kestovar::QtDesktop {
public:
    kestovar::line::Devices lineDevices() override { return {}; }
};

// What the screenless platform says about window features it lacks (a dialog
// asking for a fixed size, for one) is no fault of the program.
bool Expected(const QString& message)
{
    return message.startsWith(QLatin1String("This plugin does not support"));
}

void FailOnWarning(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    // Outside a test (the start of the application, with its notes about the
    // environment) messages are only printed.
    const bool inTest = ::testing::UnitTest::GetInstance()->current_test_info() != nullptr;
    if (type == QtDebugMsg || type == QtInfoMsg || !inTest || Expected(message)) {
        if (previousHandler)
            previousHandler(type, context, message);
        return;
    }
    ADD_FAILURE() << "Unexpected Qt message: " << message.toLocal8Bit().constData();
    if (type == QtFatalMsg)
        std::abort();
}

}  // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // Also when the test list is read at build time, outside CTest.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    previousHandler = qInstallMessageHandler(FailOnWarning);
    QApplication app(argc, argv);
    // As the interactive program names itself.
    QApplication::setApplicationName(QString::fromLatin1(kestovar::kApplicationTitle));
    // No window test reaches the machine's modems or telephone handlers.
    NoLinesDesktop desktop;
    kestovar::Desktop::install(&desktop);
    const int result = RUN_ALL_TESTS();
    kestovar::Desktop::install(nullptr);
    return result;
}
