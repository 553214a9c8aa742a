// The sync account in "Sync.account": kept as given, read as a person may
// have edited it, refused when it names no address book, replaced whole,
// and removed with the state of its syncs but nothing else.

#include "AccountText.h"
#include "OldOrNew.h"

#include "base/Errors.h"
#include "base/ProgramFiles.h"
#include "support/BookBytes.h"
#include "support/TempFolder.h"
#include "sync/Account.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using namespace kestovar;
using namespace kestovar::sync;
using booktest::ErrorOf;
using booktest::ReadFile;
using booktest::WriteFile;

const std::string kNoBook =
    "Файл учётной записи синхронизации Sync.account не называет адресную книгу. Настройте "
    "синхронизацию снова: kestovar-sync setup.";

class AccountTest : public testing::Test {
protected:
    std::string path() const { return ProgramFiles(folder_.path()).syncAccount(); }
    test::TempFolder folder_;
};

TEST_F(AccountTest, IsKeptAsGiven)
{
    EXPECT_EQ(LoadAccount(folder_.path()), std::nullopt);
    const Account accounts[] = {
        {"https://cloud.example.org/remote.php/dav/",
         "https://cloud.example.org/remote.php/dav/addressbooks/users/ivan/contacts/",
         "ivan",
         PasswordPlace::Keyring},
        {"http://localhost:5232/",
         "http://localhost:5232/Иван Петров/книга/?view=a=b",
         "Иван Петров",
         PasswordPlace::File},
        {"", "b", "", PasswordPlace::File},
    };
    for (const Account& a : accounts) {
        SCOPED_TRACE(a.bookUrl);
        SaveAccount(folder_.path(), a);
        EXPECT_EQ(LoadAccount(folder_.path()), a);
        EXPECT_EQ(folder_.entries(), std::vector<std::string>{"Sync.account"});
    }
}

// An address from a server's answer cannot add a line (a "Password=" of its
// own, say): a value with a control character is refused, the old file kept.
TEST_F(AccountTest, AValueWithALineBreakIsRefused)
{
    const Account good{"https://a/", "https://a/book/", "ivan", PasswordPlace::Keyring};
    SaveAccount(folder_.path(), good);
    for (const Account& bad : {Account{"https://a/", "https://a/b/\nPassword=File", "ivan"},
                               Account{"https://a/\r", "https://a/b/", "ivan"},
                               Account{"https://a/",
                                       "https://a/b/",
                                       "iv\x7F"
                                       "an"}}) {
        EXPECT_THROW(SaveAccount(folder_.path(), bad), KestovarError) << bad.bookUrl;
        EXPECT_EQ(LoadAccount(folder_.path()), good);
    }
}

// A file written by hand: lines in any order, unknown keys and other lines
// left alone; without an address book it is no account.
TEST_F(AccountTest, IsReadAsAPersonMayHaveWrittenIt)
{
    const struct {
        const char* text;
        std::optional<Account> account;  // nothing: refused
    } cases[] = {
        {"Book=http://h/b/\n", Account{"", "http://h/b/", "", PasswordPlace::Keyring}},
        {"# mine\nUser=ivan\nColour=red\nPassword=File\nBook=http://h/b/",
         Account{"", "http://h/b/", "ivan", PasswordPlace::File}},
        {"Book=http://h/b/\nPassword=file\n",
         Account{"", "http://h/b/", "", PasswordPlace::Keyring}},
        {"Server=http://h/\nUser=ivan\n", std::nullopt},
        {"Server=http://h/\nBook=\nUser=ivan\n", std::nullopt},
        {"", std::nullopt},
        {"Book http://h/b/\n", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        WriteFile(path(), c.text);
        if (c.account) {
            EXPECT_EQ(LoadAccount(folder_.path()), c.account);
        } else {
            EXPECT_EQ(ErrorOf([&] { LoadAccount(folder_.path()); }), kNoBook);
        }
    }
}

TEST_F(AccountTest, IsReplacedWhole)
{
    const Account old{"http://h/", "http://h/old/", "ivan", PasswordPlace::Keyring};
    const Account next{"http://h/", "http://h/new/", "maria", PasswordPlace::File};
    synctest::ExpectOldOrNewAfterEveryFailure(
        [&] { SaveAccount(folder_.path(), old); },
        [&] { SaveAccount(folder_.path(), next); },
        [&]() -> std::string {
            try {
                const auto now = LoadAccount(folder_.path());
                return !now ? "none" : *now == old ? "old" : *now == next ? "new" : "another";
            } catch (const std::exception& e) {
                return e.what();
            }
        });
}

// The account goes with the state of its syncs; the book, the settings, the
// conflicts and the password file (the command's to remove) stay as they
// are. Nothing there to remove is no error.
TEST_F(AccountTest, IsRemovedWithItsStateAlone)
{
    RemoveAccount(folder_.path());
    const ProgramFiles files(folder_.path());
    const std::vector<std::string> kept = {files.bookDat(),
                                           files.bookIdx(),
                                           files.bookIds(),
                                           files.settings(),
                                           files.syncPassword(),
                                           files.syncConflicts()};
    for (const std::string& path : kept)
        WriteFile(path, "contents of " + path);
    SaveAccount(folder_.path(), {"http://h/", "http://h/b/", "ivan", PasswordPlace::File});
    WriteFile(files.syncState(), "state");

    RemoveAccount(folder_.path());
    EXPECT_EQ(LoadAccount(folder_.path()), std::nullopt);
    EXPECT_FALSE(booktest::Exists(files.syncState()));
    for (const std::string& path : kept)
        EXPECT_EQ(ReadFile(path), "contents of " + path);
    EXPECT_EQ(
        folder_.entries(),
        (std::vector<std::string>{
            "Book.dat", "Book.ids", "Book.idx", "Conflicts.vcf", "Kestovar.ini", "Sync.password"}));
    RemoveAccount(folder_.path());
}

}  // namespace
