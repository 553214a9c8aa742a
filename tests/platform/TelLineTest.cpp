// The "tel:" line device with a handler registered the way a desktop does
// it (support/TelHandler.h): the handler really runs, and receives the
// number as the line was given it.

#include "platform/TelHandler.h"
#include "platform/qt/Line.h"
#include "platform/qt/TelLine.h"

#include "LineNotices.h"
#include "support/TelHandler.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTest>

#include <filesystem>
#include <memory>
#include <string>

using namespace kestovar::line;
using kestovar::test::Notice;
using kestovar::test::notices;
namespace fs = std::filesystem;

namespace {

// Set in main before any test runs and used by every SetUp and TearDown, so one handler home
// serves the whole run.
kestovar::test::TelHandlerHome* home = nullptr;

class TelLineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        notices.clear();
        // A file left from an earlier test would satisfy the wait for the handler's output before
        // the handler had run.
        fs::remove(home->received());
        // The finder lists the tel device only while a handler is found, so lineInitialize reports
        // either 0 or 1 device.
        SetDeviceFinder([] {
            Devices devices;
            if (auto tel = FindTelHandlerDevice())
                devices.push_back(tel);
            return devices;
        });
    }
    void TearDown() override
    {
        // app is still 0 when lineInitialize was never reached, and then there is nothing to shut
        // down.
        if (app)
            lineShutdown(app);
        SetDeviceFinder({});
        // The next test starts with no handler, which is what NoHandlerNoLine waits for.
        home->unregisterHandler();
    }

    // The desktop's associations are watched for changes; they take a moment.
    static bool handlerIs(const std::string& id)
    {
        return QTest::qWaitFor([&] { return kestovar::platform::FindTelHandler() == id; }, 10000);
    }

    HLINEAPP app = 0;
};

TEST_F(TelLineTest, NoHandlerNoLine)
{
    ASSERT_TRUE(handlerIs(""));
    // Starts at 1 so that the expected 0 shows lineInitialize wrote the count.
    DWORD devices = 1;
    ASSERT_EQ(lineInitialize(&app, kestovar::test::RecordNotice, nullptr, &devices), 0);
    EXPECT_EQ(devices, 0u);
    EXPECT_FALSE(kestovar::platform::OpenWithTelHandler("tel:123"));
}

TEST_F(TelLineTest, TheHandlerReceivesTheNumber)
{
    home->registerHandler();
    ASSERT_TRUE(handlerIs("test-phone.desktop"));

    DWORD devices = 0;
    ASSERT_EQ(lineInitialize(&app, kestovar::test::RecordNotice, nullptr, &devices), 0);
    ASSERT_EQ(devices, 1u);
    LINECALLPARAMS params{};
    params.dwTotalSize = sizeof params;
    params.dwBearerMode = LINEBEARERMODE_VOICE;
    HLINE line = 0;
    ASSERT_EQ(
        lineOpen(
            app, LINEMAPPER, &line, kHighestApiVersion, 0, 0, LINECALLPRIVILEGE_NONE, 0, &params),
        0);
    EXPECT_TRUE(lineHandsCallsOver(line));

    // A national number with a pause, and an international one with its "+".
    for (const char* number : {"8,4951234567", "+74951234567"}) {
        SCOPED_TRACE(number);
        notices.clear();
        fs::remove(home->received());
        HCALL call = 0;
        const LONG request = lineMakeCall(line, &call, number, 0, &params);
        ASSERT_GT(request, 0);
        // The reply to the request comes first, carrying its positive id and result 0; then the
        // call's connected state.
        ASSERT_TRUE(QTest::qWaitFor([] { return notices.size() >= 2; }, 5000));
        EXPECT_EQ(notices[0], (Notice{0, LINE_REPLY, DWORD_PTR(request), 0}));
        EXPECT_EQ(notices[1], (Notice{call, LINE_CALLSTATE, LINECALLSTATE_CONNECTED, 0}));

        // The handler runs on its own, so its received file appears some time after the connected
        // notice.
        ASSERT_TRUE(QTest::qWaitFor([] { return fs::exists(home->received()); }, 10000))
            << "the handler did not run";
        // The number reaches the handler exactly as it was dialled, pause comma and "+" included,
        // after "tel:".
        EXPECT_EQ(home->receivedAddress(), std::string("tel:") + number);

        // The drop leaves the call to the handler; the call goes idle.
        const LONG drop = lineDrop(call, nullptr, 0);
        ASSERT_GT(drop, 0);
        ASSERT_TRUE(QTest::qWaitFor([] { return notices.size() >= 4; }, 5000));
        EXPECT_EQ(notices[2], (Notice{0, LINE_REPLY, DWORD_PTR(drop), 0}));
        EXPECT_EQ(notices[3], (Notice{call, LINE_CALLSTATE, LINECALLSTATE_IDLE, 0}));
        EXPECT_EQ(lineDeallocateCall(call), 0);
    }

    // A "+" is the number's first character or none.
    HCALL call = 0;
    // "+" in the middle, a doubled "+", and a "+" with no digits.
    for (const char* number : {"7+495", "++7495", "+"}) {
        SCOPED_TRACE(number);
        // These are refused at once with an error instead of a request id, so no notices follow.
        EXPECT_EQ(lineMakeCall(line, &call, number, 0, &params), LINEERR_INVALADDRESS);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    // Declared before handlerHome, so the folder is removed only after the handler home inside it
    // is destroyed.
    kestovar::test::TempFolder folder;
    kestovar::test::TelHandlerHome handlerHome(folder.path());
    home = &handlerHome;
    // QTest::qWaitFor runs the Qt event loop while it waits, and that loop needs an application
    // object.
    QCoreApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
