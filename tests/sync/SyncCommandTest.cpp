// kestovar-sync end to end: the book on this computer, an address book on a
// real server, and a phone (vdirsyncer) changing the same address book.
// What each side changes reaches the other, field by field; conflicts,
// deletions against edits, what the book cannot hold, the guard against
// mass deletion, and a server that refuses, is not there or is no CardDAV
// server.

#include "SyncCommandFixture.h"

#include "ScriptedServer.h"

#include "sync/SyncState.h"

#include <sys/stat.h>

namespace {

using namespace kestovar;
using namespace kestovar::synctest;
using booktest::ReadFile;

TEST_P(SyncCommand, FirstSyncBringsEachSideWhatTheOtherHas)
{
    writeBook({Person("Иванов Иван Иванович", "111"), Person("Петров Пётр", "222")});
    phone.write("a.vcf", PhoneCard("a", "Сидоров", "Сидор", {"333"}));
    // The same person on both sides: joined, not doubled.
    phone.write("b.vcf", PhoneCard("b", "Петров", "Пётр", {"222"}, "EMAIL:petrov@example.org\r\n"));
    phone.sync();

    const Outcome set = setup(server.password());
    ASSERT_EQ(set.code, 0) << set.out << set.err;
    EXPECT_TRUE(Has(set.out, "Синхронизация настроена: адресная книга " + relay.through(bookUrl)))
        << set.out;
    EXPECT_TRUE(Has(set.out, "пароль сохранён в файле")) << set.out;
    // The password only in the owner's file, never in the account.
    struct stat st {};
    ASSERT_EQ(::stat((program / "Sync.password").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(ReadFile(program / "Sync.password"), server.password());
    if (!server.password().empty()) {
        EXPECT_FALSE(Has(ReadFile(program / "Sync.account"), server.password()));
    }

    const std::string out = sync();
    EXPECT_TRUE(Has(out, Changes(1, 1, 0, 1, 0, 0) + "Конфликтов: 0.")) << out;

    const std::multiset<std::string> people = {
        "Иванов Иван Иванович|111", "Петров Пётр|222", "Сидоров Сидор|333"};
    EXPECT_EQ(bookPeople(), people);
    EXPECT_EQ(entry("Петров Пётр").Email, "petrov@example.org");
    phone.sync();
    EXPECT_EQ(phone.people(), people);
    EXPECT_EQ(phone.all().size(), 3u);
    const std::string made = phone.card("Иванов Иван Иванович");
    EXPECT_EQ(Values(made, "TEL"), std::vector<std::string>{"111"}) << made;
    expectSettled();

    const Outcome status = run({"status"});
    EXPECT_EQ(status.code, 0);
    EXPECT_TRUE(Has(status.out, "Записей в согласии с сервером: 3.")) << status.out;
}

}  // namespace

INSTANTIATE_TEST_SUITE_P(Servers, SyncCommand,
                         testing::Values(DavServerKind::Radicale, DavServerKind::Xandikos),
                         KindName);
