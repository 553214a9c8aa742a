// The main window's sync with a real CardDAV server (Radicale): once at the
// start, in the background, and from the list's context menu.

#include "app/ui/MainWindow.h"
#include "app/ui/NamesModel.h"
#include "sync/DavClient.h"
#include "sync/Http.h"

#include "support/BookFixture.h"
#include "support/Child.h"
#include "support/DavServer.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QFile>
#include <QMenu>
#include <QTest>

#include <memory>

using apptest::Child;
using booktest::Contact;
using kestovar::test::DavServer;
using kestovar::test::DavServerKind;

namespace {

class MainWindowSyncTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // createBook returns the book's URL; putCard appends card names to it, and the account
        // file records it as Book.
        bookUrl_ = server_.createBook("contacts");
        // The test's own client carries the server's credentials, so it can write and count cards
        // apart from the window.
        http_ = kestovar::sync::MakeCurlHttp({server_.user(), server_.password()});
        // The account as the set-up leaves it, with the password in the
        // owner-only file.
        folder_.writeFile(
            "Sync.account",
            QByteArray::fromStdString("Server=" + server_.baseUrl() + "\nBook=" + bookUrl_ +
                                      "\nUser=" + server_.user() + "\nPassword=File\n"));
        folder_.writeFile("Sync.password", QByteArray::fromStdString(server_.password()));
        // The permissions are narrowed right after writing, so the file is owner-only before any
        // window reads it.
        QFile(folder_.file("Sync.password")).setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    }

    void putCard(const std::string& name, const std::string& text)
    {
        // PUTs the vCard text under bookUrl_ + name. A status of 300 or more fails the test,
        // though ASSERT inside this helper returns only from the helper and not from the test
        // body.
        const auto r =
            http_->send({"PUT", bookUrl_ + name, {{"Content-Type", "text/vcard"}}, text});
        ASSERT_LT(r.status, 300) << r.status;
    }
    std::size_t cardsOnServer()
    {
        // Counts the cards the server reports as changed since an empty token, which these tests
        // compare with the number of cards they expect in the book.
        kestovar::sync::DavClient client(*http_, bookUrl_);
        return client.changes("").changed.size();
    }
    QStringList names() const
    {
        QStringList out;
        for (int r = 0; r < window_->namesModel()->rowCount(); ++r)
            out << window_->namesModel()->index(r).data().toString();
        return out;
    }
    // The window shows a running sync only through its title, so the tests poll the title for that
    // word stem.
    bool syncing() const { return window_->windowTitle().contains(QStringLiteral("синхрониз")); }

    DavServer server_{DavServerKind::Radicale};
    std::string bookUrl_;
    std::unique_ptr<kestovar::sync::Http> http_;
    booktest::ProgramFolder folder_;
    std::unique_ptr<MainWindow> window_;
};

TEST_F(MainWindowSyncTest, SyncsAtItsStartAndFromTheMenu)
{
    folder_.writeBook({Contact(QStringLiteral("Иванов Иван"), QStringLiteral("111"))});
    putCard("p.vcf",
            "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:p\r\nN:Петров;Пётр;;;\r\nFN:Пётр "
            "Петров\r\nTEL:222\r\nEND:VCARD\r\n");

    window_ = std::make_unique<MainWindow>(folder_.path());
    window_->show();
    // Waits up to 60 s for three things: the load, the end of the start-up sync, and both the
    // local and the server's card in the list. On timeout it prints the listed names and the
    // server's log.
    ASSERT_TRUE(QTest::qWaitFor(
        [this] { return window_->bookLoaded() && !syncing() && names().size() == 2; }, 60000))
        << names().join(',').toStdString() << "\n"
        << server_.log();
    EXPECT_EQ(names(), QStringList({"Иванов Иван", "Петров Пётр"}));
    // The start-up sync uploaded the local contact, so the server now holds both cards.
    EXPECT_EQ(cardsOnServer(), 2u);

    // The item shows once an account is set up.
    QMenu* menu = Child<QMenu>(*window_, "pmKestovar");
    // Emitting the signal directly runs the menu's show-time update, which decides the item's
    // visibility, without opening the menu.
    menu->aboutToShow();
    QAction* item = Child<QAction>(*window_, "pmiSync");
    EXPECT_TRUE(item->isVisible());
    EXPECT_EQ(item->text(), QStringLiteral("Синхронизировать"));

    // A card from the phone comes in through the menu, the window going on
    // meanwhile.
    putCard(
        "s.vcf",
        "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:s\r\nN:Сидоров;Сидор;;;\r\nFN:Сидор Сидоров\r\nEND:VCARD\r\n");
    // Starts a sync; the wait below needs the sync wording gone from the title and the third name
    // listed.
    item->trigger();
    ASSERT_TRUE(QTest::qWaitFor([this] { return !syncing() && names().size() == 3; }, 60000))
        << names().join(',').toStdString();
    // Once the sync has finished, the item is usable again.
    EXPECT_TRUE(item->isEnabled());
}

}  // namespace
