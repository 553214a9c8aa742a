// The two-way sync against a server in memory: what travels each way, the
// merge, conflicts, deletions, the guard against mass deletion, and syncs
// cut short at random that the next one finishes without a duplicate.

#include "FakeServer.h"

#include "base/ProgramFiles.h"
#include "store/Book.h"
#include "store/Rebuild.h"
#include "support/BookBytes.h"
#include "support/FileFaults.h"
#include "sync/SyncEngine.h"
#include "sync/SyncState.h"
#include "vcard/VCardMapping.h"
#include "vcard/VCardReader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <set>

namespace {

using namespace kestovar;
using namespace kestovar::sync;
using booktest::Cp;
using synctest::FakeServer;

// A fixed day handed to the card mapping and to every sync, so what a card maps to does not depend
// on when the tests run.
const Date kToday{2026, 12, 13};

// Builds a vCard 3.0 text with CRLF line ends: N is "family;given;;;" and FN is "given family". A
// TEL line is added only for a non-empty phone, and extra is inserted verbatim before END:VCARD,
// so it must carry its own CRLF line ends.
std::string Card(const std::string& uid, const std::string& family, const std::string& given,
                 const std::string& phone, const std::string& extra = "")
{
    std::string c = "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:" + uid + "\r\nN:" + family + ";" + given +
                    ";;;\r\nFN:" + given + " " + family + "\r\n";
    if (!phone.empty())
        c += "TEL;TYPE=CELL:" + phone + "\r\n";
    return c + extra + "END:VCARD\r\n";
}

// What a card maps to.
Entry CardEntry(const std::string& text)
{
    // The check that exactly one card was read is recorded first; if none was read, at(0) then
    // throws instead of reading past an empty list.
    const vcard::File file = vcard::Read(text);
    EXPECT_EQ(file.cards.size(), 1u);
    // Only the mapped entry is kept from the mapping's result.
    return vcard::MapCard(file.cards.at(0), kToday).rec;
}

class SyncEngineTest : public ::testing::Test {
protected:
    // Replaces the book file in the program folder with a book made from these records, without
    // going through Book.
    void writeBook(const std::vector<booktest::Rec>& recs)
    {
        booktest::WriteFile(ProgramFiles(dir()).bookDat(), booktest::BookBytes({}, recs));
    }
    static booktest::Rec Person(std::string_view name, std::string_view phone)
    {
        booktest::Rec r = booktest::Named(name);
        // The tests read field 1 back as Phone1, so Person("Иванов Иван", "111") appears in
        // bookPeople as "Иванов Иван|111".
        r.text[1] = Cp(phone);
        return r;
    }
    const std::string& dir() const { return folder_.path(); }

    // Every helper opens and loads its own Book, so each check sees what is on disk, not an object
    // kept across syncs.
    Book open()
    {
        Book book(dir(), CaselessCp1251Order());
        book.load();
        return book;
    }
    // Runs one whole sync of a freshly loaded book against the fake server's "/book/" collection,
    // with the fixed day; force is passed through.
    Summary sync(bool force = false)
    {
        Book book = open();
        SyncOptions options;
        options.force = force;
        options.today = kToday;
        return SyncBook(dir(), "/book/", server, book, options, false);
    }
    // "name|phone" of every entry of the book.
    std::multiset<std::string> bookPeople()
    {
        Book book = open();
        // A multiset keeps duplicates, so a person doubled on one side makes bookPeople and
        // serverPeople differ, and the size checks catch it.
        std::multiset<std::string> people;
        for (std::size_t pos = 0; pos < book.size(); ++pos) {
            Entry e;
            book.readEntry(pos, e);
            people.insert(e.FIO + "|" + e.Phone1);
        }
        return people;
    }
    std::multiset<std::string> serverPeople()
    {
        // Each card is mapped the way a sync would map it, so comparing the result with bookPeople
        // checks that both sides hold the same people, each the same number of times.
        std::multiset<std::string> people;
        for (const auto& [href, card] : server.cards) {
            const Entry e = CardEntry(card.text);
            people.insert(e.FIO + "|" + e.Phone1);
        }
        return people;
    }
    // Returns the first entry whose FIO matches exactly. If none matches, the test is marked
    // failed and an empty Entry is returned, so the caller's checks fail rather than crash.
    Entry bookEntry(std::string_view name)
    {
        Book book = open();
        for (std::size_t pos = 0; pos < book.size(); ++pos) {
            Entry e;
            book.readEntry(pos, e);
            if (e.FIO == name)
                return e;
        }
        ADD_FAILURE() << "no entry " << name;
        return {};
    }
    // Changes the entry of that name in the book, as the window does.
    template <class Change> void editInBook(std::string_view name, Change change)
    {
        Book book = open();
        for (std::size_t pos = 0; pos < book.size(); ++pos) {
            Entry e;
            book.readEntry(pos, e);
            if (e.FIO == name) {
                change(e);
                book.edit(pos, e);
                return;
            }
        }
        ADD_FAILURE() << "no entry " << name;
    }
    void removeFromBook(std::string_view name)
    {
        Book book = open();
        for (std::size_t pos = 0; pos < book.size(); ++pos)
            if (book.nameBytes(pos) == Cp(name)) {
                book.remove(pos);
                return;
            }
        ADD_FAILURE() << "no entry " << name;
    }
    std::string hrefOf(std::string_view name)
    {
        // With two cards of one name, the first in the map's order wins.
        for (const auto& [href, card] : server.cards)
            if (CardEntry(card.text).FIO == name)
                return href;
        ADD_FAILURE() << "no card " << name;
        return {};
    }
    // True only when the summary counts no addition, change or deletion on either side and no
    // conflict.
    static bool NoChange(const Summary& s)
    {
        return s.book.added + s.book.changed + s.book.deleted + s.server.added + s.server.changed +
                   s.server.deleted + s.conflicts ==
               0;
    }

    kestovar::test::TempFolder folder_;
    FakeServer server;
};

TEST_F(SyncEngineTest, FirstSyncJoinsBothSidesAndTheNextAsksOnlyForChanges)
{
    // Петров is on both sides with the same phone, so the first sync joins the two: each side
    // gains one person, three in all.
    writeBook({Person("Иванов Иван", "111"), Person("Петров Пётр", "222")});
    server.store("/book/a.vcf", Card("a", "Сидоров", "Сидор", "333"));
    // The same person on both sides is joined, not doubled.
    server.store("/book/b.vcf", Card("b", "Петров", "Пётр", "222"));

    const Summary first = sync();
    EXPECT_EQ(first.book.added, 1u);
    EXPECT_EQ(first.server.added, 1u);
    EXPECT_EQ(first.conflicts, 0u);
    EXPECT_EQ(bookPeople(), serverPeople());
    EXPECT_EQ(bookPeople().size(), 3u);

    // Counters are taken after the first sync; unchanged counts after the second show it fetched
    // and put nothing.
    const long fetches = server.fetches, puts = server.puts;
    const Summary second = sync();
    EXPECT_TRUE(NoChange(second));
    EXPECT_EQ(server.fetches, fetches);
    EXPECT_EQ(server.puts, puts);
}

TEST_F(SyncEngineTest, EditsOnEachSideTravelAndDifferentFieldsMerge)
{
    writeBook({Person("Иванов Иван", "111")});
    sync();
    const std::string href = hrefOf("Иванов Иван");

    // The phone changes the address, the desktop the telephone.
    std::string card = server.cards[href].text;
    // The address goes before END:VCARD so the card stays whole. The server changes the address
    // and the desktop the phone, so the two differ in fields and merge with one change on each
    // side.
    card.insert(card.find("END:VCARD"), "ADR;TYPE=HOME:;;Ленина 1;Москва;;;\r\n");
    server.store(href, card);
    editInBook("Иванов Иван", [](Entry& e) { e.Phone1 = "999"; });

    const Summary s = sync();
    EXPECT_EQ(s.conflicts, 0u);
    EXPECT_EQ(s.book.changed, 1u);
    EXPECT_EQ(s.server.changed, 1u);
    const Entry here = bookEntry("Иванов Иван");
    EXPECT_EQ(here.Phone1, "999");
    EXPECT_NE(here.Adress.find("Ленина 1"), std::string::npos);
    const Entry there = CardEntry(server.cards[href].text);
    EXPECT_EQ(there.Phone1, "999");
    EXPECT_EQ(there.Adress, here.Adress);
    // A third sync with nothing to do shows the merged result was recorded as both sides' common
    // state.
    EXPECT_TRUE(NoChange(sync()));
}

TEST_F(SyncEngineTest, TheSameFieldChangedOnBothSidesKeepsTheDesktopsAndSavesTheServers)
{
    writeBook({Person("Иванов Иван", "111")});
    sync();
    const std::string href = hrefOf("Иванов Иван");
    std::string card = server.cards[href].text;
    // The server changes 111 to 222 and the desktop to 333: the same field on both sides. The
    // desktop's 333 goes to both sides and 222 is written to the conflicts file.
    card.replace(card.find("111"), 3, "222");
    server.store(href, card);
    editInBook("Иванов Иван", [](Entry& e) { e.Phone1 = "333"; });

    const Summary s = sync();
    EXPECT_EQ(s.conflicts, 1u);
    EXPECT_EQ(bookEntry("Иванов Иван").Phone1, "333");
    EXPECT_EQ(CardEntry(server.cards[href].text).Phone1, "333");
    const std::string conflicts = booktest::ReadFile(ProgramFiles(dir()).syncConflicts());
    EXPECT_NE(conflicts.find("222"), std::string::npos);

    // A second conflict is appended, the first kept.
    card = server.cards[href].text;
    card.replace(card.find("333"), 3, "444");
    server.store(href, card);
    editInBook("Иванов Иван", [](Entry& e) { e.Phone1 = "555"; });
    sync();
    const std::string both = booktest::ReadFile(ProgramFiles(dir()).syncConflicts());
    // The first file is still the prefix and 444 is found only after it, so the second conflict
    // was appended rather than rewritten.
    EXPECT_EQ(both.substr(0, conflicts.size()), conflicts);
    EXPECT_NE(both.find("444", conflicts.size()), std::string::npos);
}

TEST_F(SyncEngineTest, DeletionsTravelAndAnEditWinsOverADeletion)
{
    writeBook({Person("Антонов", "1"),
               Person("Борисов", "2"),
               Person("Васильев", "3"),
               Person("Григорьев", "4")});
    sync();
    // Deleted on one side, unchanged on the other: gone on both.
    removeFromBook("Антонов");
    server.erase(hrefOf("Борисов"));
    // Deleted on one side, edited on the other: back on both, edited.
    const std::string href = hrefOf("Васильев");
    std::string card = server.cards[href].text;
    // Searching ":3\r\n" hits the TEL value itself, not some other '3' in the card.
    card.replace(card.find(":3\r\n"), 4, ":33\r\n");
    server.store(href, card);
    removeFromBook("Васильев");
    editInBook("Григорьев", [](Entry& e) { e.Phone1 = "44"; });
    // Антонов deleted here and Борисов on the server go from both sides. Васильев (deleted here,
    // edited there) and Григорьев (edited here, deleted there) come back edited, so each side
    // counts one deletion.
    server.erase(hrefOf("Григорьев"));

    const Summary s = sync();
    EXPECT_EQ(s.server.deleted, 1u);
    EXPECT_EQ(s.book.deleted, 1u);
    EXPECT_EQ(bookPeople(), (std::multiset<std::string>{"Васильев|33", "Григорьев|44"}));
    EXPECT_EQ(serverPeople(), bookPeople());
    EXPECT_TRUE(NoChange(sync()));
}

// The cards a sync makes come after the token it listed from. On a server
// that lists only the difference between two states, one of them deleted
// before the next sync is in neither state: the sync must not stay behind
// its own writes.
TEST_F(SyncEngineTest, ACardMadeByTheSyncAndDeletedOnThePhoneLeavesTheBook)
{
    for (const bool differences : {false, true}) {
        SCOPED_TRACE(differences ? "differences" : "a change log");
        // A fresh server and an emptied program folder make the second pass start like the first,
        // with no sync state left over.
        server = FakeServer();
        server.listsDifferences = differences;
        for (const std::string& name : booktest::Entries(dir()))
            std::filesystem::remove(dir() + "/" + name);
        writeBook({Person("Антонов", "1"), Person("Борисов", "2")});
        server.store("/book/v.vcf", Card("v", "Васильев", "Василий", "3"));
        sync();
        server.erase(hrefOf("Борисов"));
        // Борисов's card was made by the first sync and Васильев's came from the server, so the
        // book loses two entries.
        server.erase(hrefOf("Васильев Василий"));

        const Summary s = sync();
        EXPECT_EQ(s.book.deleted, 2u);
        EXPECT_EQ(bookPeople(), (std::multiset<std::string>{"Антонов|1"}));
        EXPECT_EQ(serverPeople(), bookPeople());
        EXPECT_TRUE(NoChange(sync()));
    }
}

// A sync whose state never reached the disk (killed after changing both
// sides): the next one finds what it did, also where an edit brought back
// what the other side had deleted, and doubles nothing.
TEST_F(SyncEngineTest, AnEditAgainstADeletionCutShortIsFinishedWithoutADuplicate)
{
    writeBook({Person("Борисов", "2"), Person("Васильев", "3")});
    // A card the phone made: the sync's card for it would have another
    // address.
    server.store("/book/a.vcf", Card("a", "Антонов", "", "1"));
    sync();
    // Edited here, deleted on the server: the card comes back.
    editInBook("Антонов", [](Entry& e) { e.Phone1 = "11"; });
    server.erase("/book/a.vcf");
    // Deleted here, edited on the server: the entry comes back.
    removeFromBook("Борисов");
    const std::string href = hrefOf("Борисов");
    std::string card = server.cards[href].text;
    card.replace(card.find(":2\r\n"), 4, ":22\r\n");
    server.store(href, card);

    // The state saved before the sync is written back after it, so the next sync starts as if that
    // sync's state never reached the disk, although both sides were already changed.
    const std::string state = booktest::ReadFile(ProgramFiles(dir()).syncState());
    sync();
    booktest::WriteFile(ProgramFiles(dir()).syncState(), state);

    sync();
    // Each person is expected once with the edited values: the card made again for Антонов and the
    // entry made again for Борисов are recognised instead of made a second time.
    const std::multiset<std::string> people = {"Антонов|11", "Борисов|22", "Васильев|3"};
    EXPECT_EQ(bookPeople(), people);
    EXPECT_EQ(serverPeople(), people);
    EXPECT_TRUE(NoChange(sync()));
}

TEST_F(SyncEngineTest, ADesktopEditKeepsWhatTheBookCannotHold)
{
    // Longer than the book can hold; after the first sync the entry's address is expected at 99
    // bytes.
    const std::string longStreet(150, 'x');
    // Lines the book cannot carry: a third and a fourth telephone, a Greek city name outside the
    // book's code page, a PHOTO folded onto a line that starts with a space, grouped item1 lines
    // and categories.
    const std::string extra =
        "TEL;TYPE=WORK:2\r\nTEL;TYPE=HOME:3\r\nTEL;TYPE=FAX:4444\r\n"
        "ADR:;;" +
        longStreet +
        ";Αθήνα;;;\r\n"
        "NOTE:Заметка\r\nPHOTO;ENCODING=b;TYPE=JPEG:/9j/4AAQSkZJRgABAQ\r\n"
        " EASABIAAD\r\nitem1.EMAIL:a@b.c\r\nitem1.X-ABLabel:другое\r\nCATEGORIES:друзья\r\n";
    server.store("/book/p.vcf", Card("p", "Иванов", "Иван", "1", extra));
    sync();
    EXPECT_EQ(bookEntry("Иванов Иван").Adress.size(), 99u);

    editInBook("Иванов Иван", [](Entry& e) { e.Phone1 = "5"; });
    sync();
    const std::string& card = server.cards["/book/p.vcf"].text;
    // After a desktop edit of the phone alone, each of these, and the whole long street, must
    // still be in the server's card.
    for (const char* kept : {"TEL;TYPE=FAX:4444",
                             "NOTE:Заметка",
                             "EASABIAAD",
                             "item1.X-ABLabel",
                             "CATEGORIES:друзья",
                             "Αθήνα",
                             "UID:p"})
        EXPECT_NE(card.find(kept), std::string::npos) << kept << " lost from\n" << card;
    EXPECT_NE(card.find(longStreet), std::string::npos);
    EXPECT_EQ(CardEntry(card).Phone1, "5");
}

TEST_F(SyncEngineTest, AnEntryTheUserChangesWhileTheServerIsAskedIsLeftForTheNextSync)
{
    writeBook({Person("Иванов", "1"), Person("Петров", "2")});
    sync();
    // The phone changes both; the window's user edits one of them meanwhile.
    for (const char* name : {"Иванов", "Петров"}) {
        const std::string href = hrefOf(name);
        std::string card = server.cards[href].text;
        card.insert(card.find("END:VCARD"), "EMAIL:new@example.org\r\n");
        server.store(href, card);
    }
    // The sync is driven step by step so the book can change between push and applyToBook.
    Book book = open();
    Sync sync(dir(), "/book/", server, SyncOptions{false, kToday});
    sync.prepare(ReadBookSide(book));
    sync.push();
    for (std::size_t pos = 0; pos < book.size(); ++pos)
        if (book.nameBytes(pos) == Cp("Петров")) {
            Entry e;
            book.readEntry(pos, e);
            e.Phone1 = "22";
            book.edit(pos, e);
        }
    // Only Иванов takes the server's email. Петров, edited after prepare read the book, is left as
    // the user made it, so one book change is counted.
    const Summary applied = sync.applyToBook(book);
    EXPECT_EQ(applied.book.changed, 1u);
    EXPECT_EQ(bookEntry("Иванов").Email, "new@example.org");
    EXPECT_EQ(bookEntry("Петров").Email, "");
    EXPECT_EQ(bookEntry("Петров").Phone1, "22");

    // The next sync brings the server's change and takes the user's.
    this->sync();
    EXPECT_EQ(bookEntry("Петров").Email, "new@example.org");
    EXPECT_EQ(CardEntry(server.cards[hrefOf("Петров")].text).Phone1, "22");
    EXPECT_TRUE(NoChange(this->sync()));
}

TEST_F(SyncEngineTest, ARebuildWithNarrowerFieldsSendsNothingBack)
{
    const std::string street(80, 's');
    server.store("/book/p.vcf", Card("p", "Иванов", "Иван", "1", "ADR:;;" + street + ";;;;\r\n"));
    sync();
    // Book.dat now holds the full street; the rebuild cuts it to 40.
    RebuildBook(dir(), FieldWidths{99, 15, 40, 99, 99, 99, 99, 99}, false);
    const long puts = server.puts;
    EXPECT_TRUE(NoChange(sync()));
    EXPECT_EQ(server.puts, puts);
    EXPECT_EQ(bookEntry("Иванов Иван").Adress, street.substr(0, 40));

    editInBook("Иванов Иван", [](Entry& e) { e.Phone1 = "2"; });
    sync();
    EXPECT_NE(server.cards["/book/p.vcf"].text.find(street), std::string::npos);
    EXPECT_EQ(CardEntry(server.cards["/book/p.vcf"].text).Phone1, "2");
}

TEST_F(SyncEngineTest, APutAnsweredWithoutAnETagIsNoChangeNextTime)
{
    // PUTs are answered without an ETag; the third sync must neither fetch nor put.
    server.etagsOnPut = false;
    writeBook({Person("Иванов", "1")});
    sync();
    sync();  // sees its own card, by its texts
    const long puts = server.puts, fetches = server.fetches;
    EXPECT_TRUE(NoChange(sync()));
    EXPECT_EQ(server.puts, puts);
    EXPECT_EQ(server.fetches, fetches);
}

TEST_F(SyncEngineTest, AServerWithoutTokensIsListedWholeEachTime)
{
    // Without tokens each sync lists the whole collection; the erased card is still found as a
    // deletion.
    server.tokens = false;
    writeBook({Person("Иванов", "1"), Person("Петров", "2")});
    sync();
    server.erase(hrefOf("Петров"));
    const Summary s = sync();
    EXPECT_EQ(s.book.deleted, 1u);
    EXPECT_EQ(bookPeople(), serverPeople());
    EXPECT_TRUE(NoChange(sync()));
}

TEST_F(SyncEngineTest, DeletingMoreThanHalfOfTenStopsUnlessForced)
{
    std::vector<booktest::Rec> people;
    for (int i = 0; i < 12; ++i)
        people.push_back(Person("Человек " + std::to_string(i), std::to_string(i)));
    writeBook(people);
    // 12 people are synced, then 7 of them are erased on the server.
    sync();
    for (int i = 0; i < 7; ++i)
        server.erase(hrefOf("Человек " + std::to_string(i)));

    // The refused sync leaves the book with all 12 entries; the forced one deletes the 7.
    EXPECT_THROW(sync(), MassDeletionError);
    EXPECT_EQ(bookPeople().size(), 12u);
    EXPECT_EQ(sync(true).book.deleted, 7u);
    EXPECT_EQ(bookPeople(), serverPeople());

    // Six of twelve is not more than half.
    for (int i = 7; i < 10; ++i)
        removeFromBook("Человек " + std::to_string(i));
    EXPECT_EQ(sync().server.deleted, 3u);
}

TEST_F(SyncEngineTest, SyncsCutShortAtRandomAreFinishedByTheNextWithoutDuplicates)
{
    // A fixed seed makes the forty rounds the same on every run.
    std::mt19937 random(20261213);
    writeBook({Person("Первый", "1"), Person("Второй", "2"), Person("Третий", "3")});
    sync();
    int serial = 0;
    int cut = 0;
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // Some changes on each side.
        const std::string name = "Новый " + std::to_string(++serial);
        // Each round adds a new person on the server or in the book, sometimes adds a nickname to
        // a random card, and sometimes removes a book entry, only while more than three remain.
        if (random() % 2)
            server.store("/book/n" + std::to_string(serial) + ".vcf",
                         Card("n" + std::to_string(serial), name, "", std::to_string(serial)));
        else {
            Book book = open();
            Entry e;
            e.FIO = name;
            e.Phone1 = std::to_string(serial);
            book.add(e);
        }
        if (!server.cards.empty() && random() % 2) {
            // random() % size picks a position, and std::next walks the map to it.
            auto it = std::next(server.cards.begin(), random() % server.cards.size());
            std::string card = it->second.text;
            card.insert(card.find("END:VCARD"), "NICKNAME:n" + std::to_string(serial) + "\r\n");
            server.store(it->first, card);
        }
        {
            Book book = open();
            if (book.size() > 3 && random() % 3 == 0)
                book.remove(random() % book.size());
        }

        // A sync that the server or the disk cuts short.
        if (random() % 2) {
            // Either the fake server is given a random count of 0 to 5 calls with its call counter
            // reset, or disk writes fail from a random write between 1 and 12. Both are undone
            // right after the try.
            server.failAfter = static_cast<long>(random() % 6);
            server.calls = 0;
        } else {
            fault::FailFromWrite(static_cast<long>(random() % 12) + 1);
        }
        // A cut sync may throw; that is counted, not treated as a failure.
        try {
            sync();
        } catch (const std::exception&) {
            ++cut;
        }
        server.failAfter = -1;
        fault::FailFromWrite(0);

        // An uncut sync must then bring both sides level, with no person twice, and a third sync
        // must find nothing to do. ASSERT stops the test at the first bad round.
        sync();
        ASSERT_EQ(bookPeople(), serverPeople());
        const auto people = bookPeople();
        // The set is smaller than the multiset exactly when some person appears twice.
        ASSERT_EQ(std::set<std::string>(people.begin(), people.end()).size(), people.size());
        ASSERT_TRUE(NoChange(sync()));
    }
    // Most rounds really were cut short (a late fault may find nothing left to do).
    EXPECT_GT(cut, 20);
}

}  // namespace
