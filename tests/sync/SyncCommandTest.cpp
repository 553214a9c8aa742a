// kestovar-sync end to end: the book on this computer, an address book on a
// real server, and a phone (vdirsyncer) changing the same address book.
// What each side changes reaches the other, field by field; conflicts,
// deletions against edits, what the book cannot hold, the guard against
// mass deletion, and a server that refuses, is not there or is no CardDAV
// server.

#include "SyncCommandFixture.h"

#include "ScriptedServer.h"

#include "platform/SingleInstance.h"
#include "support/EnvOverride.h"
#include "sync/SyncState.h"

#include <functional>
#include <tuple>

#include <fcntl.h>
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

// Four people synced; then each side changes them before the next sync.
TEST_P(SyncCommand, ChangesMeetFieldByField)
{
    std::vector<booktest::Rec> recs;
    for (const auto& [name, tel, mail] : {std::tuple{"Адамов Адам", "101", "a@example.org"},
                                          std::tuple{"Борисов Борис", "202", "b@example.org"},
                                          std::tuple{"Васильев Василий", "303", "c@example.org"},
                                          std::tuple{"Глебов Глеб", "404", "d@example.org"}}) {
        booktest::Rec r = Person(name, tel);
        r.text[6] = mail;
        recs.push_back(r);
    }
    writeBook(recs);
    setUpAccount();
    sync();
    phone.sync();

    // One side only.
    editInBook("Адамов Адам", [](Entry& e) { e.Phone1 = "1010"; });
    phone.edit("Борисов Борис", "EMAIL", "b@example.org", "b2@example.org");
    // The same field on both sides: the desktop's value wins.
    editInBook("Васильев Василий", [](Entry& e) { e.Phone1 = "3031"; });
    phone.edit("Васильев Василий", "TEL", "303", "3032");
    // Different fields on both sides: both kept.
    editInBook("Глебов Глеб", [](Entry& e) { e.Email = "d2@example.org"; });
    phone.edit("Глебов Глеб", "TEL", "404", "4042");
    phone.sync();

    const std::string out = sync();
    EXPECT_TRUE(Has(out, Changes(0, 2, 0, 0, 3, 0) + "Конфликтов: 1.\n")) << out;
    EXPECT_TRUE(Has(out, "Конфликт: «Васильев Василий»")) << out;

    // The server's version of the conflict's card, and only that, aside.
    const std::string conflicts = ReadFile(program / "Conflicts.vcf");
    EXPECT_EQ(Values(conflicts, "BEGIN").size(), 1u) << conflicts;
    EXPECT_EQ(CardPerson(conflicts), "Васильев Василий|3032") << conflicts;

    const std::multiset<std::string> people = {
        "Адамов Адам|1010", "Борисов Борис|202", "Васильев Василий|3031", "Глебов Глеб|4042"};
    EXPECT_EQ(bookPeople(), people);
    EXPECT_EQ(entry("Борисов Борис").Email, "b2@example.org");
    EXPECT_EQ(entry("Глебов Глеб").Email, "d2@example.org");
    phone.sync();
    EXPECT_EQ(phone.people(), people);
    EXPECT_EQ(Values(phone.card("Глебов Глеб"), "EMAIL"),
              std::vector<std::string>{"d2@example.org"});
    EXPECT_EQ(Values(phone.card("Борисов Борис"), "EMAIL"),
              std::vector<std::string>{"b2@example.org"});
    expectSettled();
    // A settled sync adds nothing to the conflicts.
    EXPECT_EQ(ReadFile(program / "Conflicts.vcf"), conflicts);
}

TEST_P(SyncCommand, DeletionsTravelAndAnEditWinsOverADeletion)
{
    writeBook({Person("Адамов Адам", "101"),
               Person("Борисов Борис", "202"),
               Person("Васильев Василий", "303"),
               Person("Глебов Глеб", "404"),
               Person("Дмитриев Дмитрий", "505")});
    setUpAccount();
    sync();
    phone.sync();

    removeFromBook("Адамов Адам");
    phone.remove("Борисов Борис");
    // Edited here, deleted on the phone: the card comes back.
    editInBook("Васильев Василий", [](Entry& e) { e.Phone1 = "3030"; });
    phone.remove("Васильев Василий");
    // Deleted here, edited on the phone: the entry comes back.
    removeFromBook("Глебов Глеб");
    phone.edit("Глебов Глеб", "TEL", "404", "4040");
    phone.sync();

    const std::string out = sync();
    EXPECT_TRUE(Has(out, Changes(1, 0, 1, 1, 0, 1) + "Конфликтов: 0.")) << out;
    const std::multiset<std::string> people = {
        "Васильев Василий|3030", "Глебов Глеб|4040", "Дмитриев Дмитрий|505"};
    EXPECT_EQ(bookPeople(), people);
    expectInStep();
}

// A card has more than the book keeps: its photo, a fourth telephone, a
// note, a second e-mail. An edit on the desktop leaves all of it.
TEST_P(SyncCommand, WhatTheBookDoesNotKeepStaysOnTheServer)
{
    // Base64 that servers check: 600 bytes of a JPEG's start, over 15 lines.
    std::string photo;
    for (int i = 0; i < 40; ++i)
        photo += "/9j/4AAQSkZJRgABAQEASABIAAD/";
    std::string folded = "PHOTO;ENCODING=b;TYPE=JPEG:";
    for (std::size_t at = 0; at < photo.size(); at += 60)
        folded += (at ? "\r\n " : "") + photo.substr(at, 60);
    phone.write("p.vcf",
                PhoneCard("p",
                          "Павлов",
                          "Павел",
                          {"111", "222", "333", "444"},
                          folded + "\r\nNOTE:Знакомый с дачи\r\nEMAIL:p1@example.org\r\n"
                                   "EMAIL:p2@example.org\r\n"));
    phone.sync();
    writeBook({});
    setUpAccount();
    sync();
    EXPECT_EQ(bookPeople(), std::multiset<std::string>{"Павлов Павел|111,222,333"});

    editInBook("Павлов Павел", [](Entry& e) {
        e.Adress = "Тверская, 1";
        e.Phone2 = "2222";
    });
    const std::string out = sync();
    EXPECT_TRUE(Has(out, Changes(0, 0, 0, 0, 1, 0))) << out;
    phone.sync();
    const std::string card = phone.card("Павлов Павел");
    EXPECT_EQ(Values(card, "PHOTO"), std::vector<std::string>{photo}) << card;
    EXPECT_EQ(Values(card, "TEL"), (std::vector<std::string>{"111", "2222", "333", "444"})) << card;
    EXPECT_EQ(Values(card, "NOTE"), std::vector<std::string>{"Знакомый с дачи"}) << card;
    EXPECT_EQ(Values(card, "EMAIL"), (std::vector<std::string>{"p1@example.org", "p2@example.org"}))
        << card;
    EXPECT_TRUE(Has(Values(card, "ADR").at(0), "Тверская\\, 1")) << card;
    expectSettled();
}

// Letters outside the book's code page and values longer than their fields
// reach the book cut or with "?", and are never written back unless the
// user changes that field.
TEST_P(SyncCommand, TextsTheBookCannotHoldComeBackUnchanged)
{
    booktest::Widths widths;
    widths.w = {99, 15, 20, 10, 99, 99, 99, 99};  // the address 20, the position 10
    writeBook({}, widths);
    phone.write("k.vcf",
                PhoneCard("k",
                          "Өмірзақова",
                          "Әлия",
                          {"+7 (727) 123-45-67 доб. 890"},
                          "ADR;TYPE=HOME:;;улица Абылай хана, дом 125, кв. 7;Алматы;;050000;"
                          "Казахстан\r\nTITLE:Главный бухгалтер\r\nNICKNAME:Ґеня\r\n"));
    phone.write("g.vcf", PhoneCard("g", "Παπαδόπουλος", "Γιώργος", {"555"}, "TITLE:Ηθοποιός\r\n"));
    phone.sync();
    setUpAccount();
    sync();
    phone.sync();
    const std::string kazakh = phone.card("Өмірзақова Әлия");
    const std::string greek = phone.card("Παπαδόπουλος Γιώργος");

    const Entry k = entry("?мірза?ова ?лия");
    EXPECT_EQ(k.Phone1, "+7 (727) 123-45");
    EXPECT_EQ(k.Adress, "улица Абылай хана, д");
    EXPECT_EQ(k.Job, "Главный бу");
    EXPECT_EQ(k.Nik, "Ґеня");  // a letter the code page has
    EXPECT_EQ(entry("???????????? ???????").Job, "????????");

    editInBook("?мірза?ова ?лия", [](Entry& e) { e.Email = "aliya@example.kz"; });
    editInBook("???????????? ???????", [](Entry& e) { e.Phone2 = "556"; });
    const std::string out = sync();
    EXPECT_TRUE(Has(out, Changes(0, 0, 0, 0, 2, 0))) << out;
    phone.sync();

    // Every line as before but the one the desktop changed (a server may
    // put them in another order).
    auto without = [](const std::string& card, const std::string& name) {
        std::multiset<std::string> lines;
        for (const CardLine& l : CardLines(card))
            if (l.name != name)
                lines.insert(l.name + ";" + l.params + ":" + l.value);
        return lines;
    };
    const std::string kazakhNow = phone.card("Өмірзақова Әлия");
    EXPECT_EQ(without(kazakhNow, "EMAIL"), without(kazakh, "EMAIL")) << kazakhNow;
    EXPECT_EQ(Values(kazakhNow, "EMAIL"), std::vector<std::string>{"aliya@example.kz"});
    const std::string greekNow = phone.card("Παπαδόπουλος Γιώργος");
    EXPECT_EQ(without(greekNow, "TEL"), without(greek, "TEL")) << greekNow;
    EXPECT_EQ(Values(greekNow, "TEL"), (std::vector<std::string>{"555", "556"}));
    expectSettled();
}

// The server no longer knows the sync's token: everything is listed, and
// what went meanwhile is found gone all the same.
TEST_P(SyncCommand, AStaleTokenListsEverything)
{
    writeBook({Person("Адамов Адам", "101"), Person("Борисов Борис", "202")});
    setUpAccount();
    sync();
    phone.sync();

    phone.edit("Адамов Адам", "TEL", "101", "1010");
    phone.remove("Борисов Борис");
    phone.write("c.vcf", PhoneCard("c", "Васильев", "Василий", {"303"}));
    phone.sync();
    // A token of the server's form that it never gave.
    sync::SyncState state = sync::LoadSyncState(program.path());
    ASSERT_FALSE(state.token.empty());
    char& last = state.token.back();
    last = last == '0' ? '1' : '0';
    booktest::WriteFile(program / "Sync.state", sync::EncodeSyncState(state));

    const std::size_t before = relay.seen().size();
    const std::string out = sync();
    EXPECT_TRUE(Has(out, Changes(1, 1, 1, 0, 0, 0))) << out;
    // The server refused the token, and the sync listed from nothing.
    const std::vector<std::string> seen = relay.seen();
    const auto stale = std::find_if(seen.begin() + before, seen.end(), [&](const std::string& r) {
        return Has(r, "<D:sync-token>" + state.token + "</D:sync-token>");
    });
    EXPECT_TRUE(std::any_of(stale, seen.end(), [](const std::string& r) {
        return Has(r, "<D:sync-token></D:sync-token>");
    }));
    EXPECT_EQ(bookPeople(),
              (std::multiset<std::string>{"Адамов Адам|1010", "Васильев Василий|303"}));
    expectInStep();
}

// More than half of a book of ten deleted on one side: the sync stops and
// changes nothing until it is told to go on.
TEST_P(SyncCommand, AMassDeletionWaitsForForce)
{
    std::vector<booktest::Rec> recs;
    for (int i = 0; i < 10; ++i)
        recs.push_back(Person("Человек " + std::to_string(i), std::to_string(100 + i)));
    writeBook(recs);
    setUpAccount();
    sync();
    phone.sync();

    struct Case {
        const char* side;
        std::function<void(int)> remove;
        const char* message;
        std::string forced;  // what --force does
    };
    const std::vector<Case> cases = {
        {"phone",
         [&](int i) { phone.remove("Человек " + std::to_string(i)); },
         "Синхронизация удалила бы 6 из 10 записей книги и 0 из 10 карточек на сервере. "
         "Ничего не изменено.",
         Changes(0, 0, 6, 0, 0, 0)},
        {"desktop",
         [&](int i) { removeFromBook("Человек " + std::to_string(i)); },
         "Синхронизация удалила бы 0 из 4 записей книги и 6 из 10 карточек на сервере. "
         "Ничего не изменено.",
         Changes(0, 0, 0, 0, 0, 6)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.side);
        // Back to ten on both sides.
        for (int i = 0; i < 10; ++i)
            if (!bookPeople().contains("Человек " + std::to_string(i) + "|" +
                                       std::to_string(100 + i)))
                addToBook("Человек " + std::to_string(i), std::to_string(100 + i));
        sync();
        phone.sync();
        ASSERT_EQ(bookPeople().size(), 10u);
        ASSERT_EQ(phone.people().size(), 10u);

        for (int i = 0; i < 6; ++i)
            c.remove(i);
        phone.sync();
        const Files files = desktop();
        const auto cards = serverCards();
        const Outcome stopped = run({});
        EXPECT_EQ(stopped.code, 1);
        EXPECT_EQ(stopped.err,
                  std::string("kestovar-sync: ") + c.message +
                      " Если так и задумано, подтвердите удаление "
                      "(kestovar-sync --force).\n");
        EXPECT_EQ(desktop(), files);
        EXPECT_EQ(serverCards(), cards);

        const std::string out = sync({"--force"});
        EXPECT_TRUE(Has(out, c.forced)) << out;
        expectInStep();
        EXPECT_EQ(bookPeople().size(), 4u);
    }
}

// --dry-run tells what a sync would do and does nothing of it.
TEST_P(SyncCommand, ADryRunChangesNothing)
{
    writeBook({Person("Адамов Адам", "101"),
               Person("Борисов Борис", "202"),
               Person("Васильев Василий", "303")});
    setUpAccount();
    sync();
    phone.sync();
    editInBook("Адамов Адам", [](Entry& e) { e.Phone1 = "1010"; });
    addToBook("Глебов Глеб", "404");
    phone.remove("Борисов Борис");
    phone.edit("Васильев Василий", "TEL", "303", "3030");
    phone.sync();

    const Files files = desktop();
    const auto cards = serverCards();
    const Outcome dry = run({"--dry-run"});
    EXPECT_EQ(dry.code, 0) << dry.err;
    EXPECT_EQ(dry.out,
              "Синхронизация сделала бы (ничего не изменено):\n" + Changes(0, 1, 1, 1, 1, 0) +
                  "Конфликтов: 0.\n");
    EXPECT_EQ(desktop(), files);
    EXPECT_EQ(serverCards(), cards);

    // The sync itself does just that.
    EXPECT_EQ(sync(), Changes(0, 1, 1, 1, 1, 0) + "Конфликтов: 0.\n");
    expectInStep();
}

// A sync that cannot be done says why in one Russian line, ends with 1 and
// changes nothing on either side, though both have changes waiting.
TEST_P(SyncCommand, AFailedSyncSaysWhyAndChangesNothing)
{
    writeBook({Person("Адамов Адам", "101"), Person("Борисов Борис", "202")});
    setUpAccount();
    sync();
    phone.sync();
    editInBook("Адамов Адам", [](Entry& e) { e.Phone1 = "1010"; });
    phone.edit("Борисов Борис", "TEL", "202", "2020");
    phone.sync();

    ScriptedServer web([](const Received&) {
        return Answer(
            200, "Content-Type: text/html\r\n", "<html><body>Добро пожаловать</body></html>");
    });
    const std::string password = ReadFile(program / "Sync.password");
    auto storePassword = [&](const std::string& p) {
        const std::string path = program / "Sync.password";
        std::filesystem::remove(path);
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, p.data(), p.size()), static_cast<ssize_t>(p.size()));
        ::close(fd);
    };
    std::optional<test::EnvOverride> env;
    platform::InstanceClaim claim;
    const std::string book = relay.through(bookUrl);

    const std::string host = "«127.0.0.1:" + std::to_string(relay.port()) + "»";
    struct Case {
        const char* what;
        std::function<void()> make;
        std::string message;
        std::function<void()> undo;
        bool bookAbsent = false;  // not on the server (any more)
    };
    const std::vector<Case> cases = {
        {"the program runs",
         [&] {
             env.emplace("XDG_RUNTIME_DIR", runtime.path());
             claim = platform::ClaimInstance(platform::FindRendezvous(),
                                             std::chrono::milliseconds(1000));
             ASSERT_EQ(claim.outcome, platform::InstanceClaim::Outcome::Primary);
         },
         "Кестовар запущен. Синхронизируйте из окна программы: пункт «Синхронизировать» в "
         "контекстном меню списка.",
         [&] {
             ::close(claim.listenFd);
             ::close(claim.lockFd);
             env.reset();
         }},
        {"a wrong password",
         [&] { storePassword(radicale() ? "не тот" : password); },
         radicale() ? "Неверное имя пользователя или пароль." : "",
         [&] { storePassword(password); }},
        {"no CardDAV server at the address",
         [&] { relay.forwardTo(web.port()); },
         "По адресу «" + book +
             "» не найден сервер адресных книг CardDAV. Проверьте адрес сервера.",
         [&] { relay.forwardTo(server.port()); }},
        {"the address book deleted",
         [&] {
             const auto http = sync::MakeCurlHttp({server.user(), server.password()});
             const sync::HttpResponse r = http->send({"DELETE", bookUrl, {}, ""});
             ASSERT_LT(r.status, 300) << r.status << r.body;
         },
         "Адресная книга на сервере не найдена: «" + book +
             "». Возможно, её удалили или переименовали.",
         [] {},
         true},
        {"nothing listening at the address",
         [&] { relay.close(); },
         "Не удалось соединиться с сервером " + host +
             ": соединение отклонено или сервер недоступен.",
         [] {},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.message.empty())
            continue;  // the server asks for no password
        std::vector<std::pair<std::string, std::string>> cards;
        if (!c.bookAbsent)
            cards = serverCards();
        c.make();
        const Files files = desktop();
        const Outcome r = run({});
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "kestovar-sync: " + c.message + "\n");
        EXPECT_EQ(desktop(), files);
        if (c.bookAbsent)
            EXPECT_THROW(serverCards(), sync::BookNotFoundError);  // not made again
        else
            EXPECT_EQ(serverCards(), cards);
        c.undo();
    }
}

// A set-up that finds no address book says why and leaves the folder as it
// was: empty, or with the account that worked before.
TEST_P(SyncCommand, AFailedSetUpSaysWhyAndKeepsWhatWasThere)
{
    ScriptedServer web([](const Received&) {
        return Answer(
            200, "Content-Type: text/html\r\n", "<html><body>Добро пожаловать</body></html>");
    });
    Relay nowhere(server.port());
    nowhere.close();
    const std::string closed = nowhere.through(bookUrl);
    struct Case {
        const char* what;
        std::string url, password, message;
    };
    const std::vector<Case> cases = {
        {"a wrong password",
         relay.through(bookUrl),
         "не тот",
         radicale() ? "Неверное имя пользователя или пароль." : ""},
        {"nothing listening",
         closed,
         server.password(),
         "Не удалось соединиться с сервером «127.0.0.1:" + std::to_string(nowhere.port()) +
             "»: соединение отклонено или сервер недоступен."},
        {"a web site",
         web.url("/"),
         server.password(),
         "По адресу «" + web.url("/") +
             "» не найден сервер адресных книг CardDAV. Проверьте адрес сервера."},
        {"no web address",
         "ftp://127.0.0.1/",
         server.password(),
         "адрес сервера должен начинаться с https:// (или http://)"},
    };
    for (const bool before : {false, true}) {
        SCOPED_TRACE(before ? "over an account" : "in an empty folder");
        if (before)
            setUpAccount();
        const Files files = desktop();
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            if (c.message.empty())
                continue;  // the server asks for no password
            const Outcome r = run({"setup", c.url, "--user", userName()}, c.password + "\n");
            EXPECT_EQ(r.code, 1);
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err, "kestovar-sync: " + c.message + "\n");
            EXPECT_EQ(desktop(), files);
        }
    }
    // The account that was there still works.
    sync();
}

}  // namespace

INSTANTIATE_TEST_SUITE_P(Servers, SyncCommand,
                         testing::Values(DavServerKind::Radicale, DavServerKind::Xandikos),
                         KindName);
