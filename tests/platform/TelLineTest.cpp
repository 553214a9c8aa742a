// The "tel:" line device with a handler registered the way a desktop does
// it, in data and configuration folders of the test's own: a desktop file
// that declares x-scheme-handler/tel and is the default for it. Its command
// writes the address it was given to a file, so the test sees that the
// handler really ran and what it received.

#include "platform/TelHandler.h"
#include "platform/qt/Line.h"
#include "platform/qt/TelLine.h"

#include "LineNotices.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTest>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

using namespace kestovar::line;
using kestovar::test::Notice;
using kestovar::test::notices;
namespace fs = std::filesystem;

namespace {

kestovar::test::TempFolder* home = nullptr;

class TelLineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        notices.clear();
        fs::remove(received());
        SetDeviceFinder([] {
            Devices devices;
            if (auto tel = FindTelHandlerDevice())
                devices.push_back(tel);
            return devices;
        });
    }
    void TearDown() override
    {
        if (app)
            lineShutdown(app);
        SetDeviceFinder({});
        fs::remove(*home / "data/applications/test-phone.desktop");
        fs::remove(*home / "config/mimeapps.list");
    }

    static std::string received() { return *home / "received"; }

    static void registerHandler()
    {
        const std::string script = *home / "record.sh";
        std::ofstream(script) << "printf '%s' \"$1\" > " << received() << ".part && mv "
                              << received() << ".part " << received() << "\n";
        std::ofstream(*home / "data/applications/test-phone.desktop")
            << "[Desktop Entry]\nType=Application\nName=Test phone\nExec=/bin/sh " << script
            << " %u\nMimeType=x-scheme-handler/tel;\nNoDisplay=true\n";
        std::ofstream(*home / "config/mimeapps.list")
            << "[Default Applications]\nx-scheme-handler/tel=test-phone.desktop\n";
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
    DWORD devices = 1;
    ASSERT_EQ(lineInitialize(&app, kestovar::test::RecordNotice, nullptr, &devices), 0);
    EXPECT_EQ(devices, 0u);
    EXPECT_FALSE(kestovar::platform::OpenWithTelHandler("tel:123"));
}

TEST_F(TelLineTest, TheHandlerReceivesTheNumber)
{
    registerHandler();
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
    HCALL call = 0;
    const LONG request = lineMakeCall(line, &call, "8,4951234567", 0, &params);
    ASSERT_GT(request, 0);
    ASSERT_TRUE(QTest::qWaitFor([] { return notices.size() >= 2; }, 5000));
    EXPECT_EQ(notices[0], (Notice{0, LINE_REPLY, DWORD_PTR(request), 0}));
    EXPECT_EQ(notices[1], (Notice{call, LINE_CALLSTATE, LINECALLSTATE_CONNECTED, 0}));

    ASSERT_TRUE(QTest::qWaitFor([] { return fs::exists(received()); }, 10000))
        << "the handler did not run";
    std::ostringstream text;
    text << std::ifstream(received()).rdbuf();
    EXPECT_EQ(text.str(), "tel:8,4951234567");

    // The drop leaves the call to the handler; the call goes idle.
    const LONG drop = lineDrop(call, nullptr, 0);
    ASSERT_GT(drop, 0);
    ASSERT_TRUE(QTest::qWaitFor([] { return notices.size() >= 4; }, 5000));
    EXPECT_EQ(notices[2], (Notice{0, LINE_REPLY, DWORD_PTR(drop), 0}));
    EXPECT_EQ(notices[3], (Notice{call, LINE_CALLSTATE, LINECALLSTATE_IDLE, 0}));
    EXPECT_EQ(lineDeallocateCall(call), 0);
}

}  // namespace

int main(int argc, char** argv)
{
    // The desktop's folders are read once per process: these come first.
    kestovar::test::TempFolder folder;
    home = &folder;
    fs::create_directories(folder / "data/applications");
    fs::create_directories(folder / "config");
    fs::create_directories(folder / "none");
    ::setenv("XDG_DATA_HOME", (folder / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (folder / "config").c_str(), 1);
    ::setenv("XDG_DATA_DIRS", (folder / "none").c_str(), 1);
    ::setenv("XDG_CONFIG_DIRS", (folder / "none").c_str(), 1);
    ::unsetenv("XDG_CURRENT_DESKTOP");
    QCoreApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
