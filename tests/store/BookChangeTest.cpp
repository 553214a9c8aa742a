// Adding, editing, deleting and emptying: both files checked byte by byte
// against files spelled out here.

#include "support/BookBytes.h"
#include "BookEntry.h"
#include "ListedNames.h"

#include "store/Book.h"
#include "base/Cp1251.h"
#include "base/Errors.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include <csignal>

#include <sys/resource.h>
#include <sys/stat.h>

using namespace kestovar;
using namespace booktest;

namespace {

class BookChange : public testing::Test {
protected:
    std::string dat() const { return dir.file("Book.dat"); }
    std::string idx() const { return dir.file("Book.idx"); }

    // Writes the two files and loads them; the index must be taken as it is.
    void open(const std::string& datBytes, const std::vector<std::uint16_t>& idxEntries)
    {
        WriteFile(dat(), datBytes);
        WriteFile(idx(), IdxBytes(idxEntries));
        ASSERT_FALSE(book.load().indexRebuilt);
    }
    void open(const std::vector<Contact>& entries, const std::vector<std::uint16_t>& idxEntries)
    {
        open(BookBytes(w, Recs(entries)), idxEntries);
    }

    // The files hold exactly these bytes, and the book in memory and a book
    // loaded from the files anew agree with them.
    void expectFiles(const std::string& datBytes, const std::vector<std::uint16_t>& idxEntries)
    {
        EXPECT_EQ(ReadFile(dat()), datBytes);
        EXPECT_EQ(ReadFile(idx()), IdxBytes(idxEntries));
        EXPECT_EQ(book.index(), idxEntries);
        EXPECT_EQ(book.header().Count, idxEntries.size());
        EXPECT_EQ(dir.entries(), (std::vector<std::string>{"Book.dat", "Book.idx"}));

        Book fresh(dir.path(), CaselessCp1251Order());
        EXPECT_FALSE(fresh.load().indexRebuilt);
        EXPECT_EQ(fresh.index(), book.index());
        EXPECT_EQ(ListedNames(fresh), ListedNames(book));
        // The search, kept in step name by name, finds what it finds after a load.
        for (std::size_t p = 0; p < book.size(); ++p) {
            const std::string key = UpperCase1251(book.nameBytes(p));
            for (const std::string& prefix : {key.substr(0, 1), key}) {
                SCOPED_TRACE(prefix);
                EXPECT_EQ(book.findPrefix(prefix), fresh.findPrefix(prefix));
            }
        }
    }

    Widths w;
    TempFolder dir;
    Book book{dir.path(), CaselessCp1251Order()};
};

}  // namespace

TEST_F(BookChange, AddWritesTheRecordAtTheEndAndItsNumberWhereTheNameGoes)
{
    struct Case {
        const char* what;
        std::vector<Contact> before;
        std::vector<std::uint16_t> idxBefore;
        Contact added;
        std::size_t pos;
        std::vector<std::uint16_t> idxAfter;
    } cases[] = {
        {"to an empty book", {}, {}, {"Петров", "8-916-000"}, 0, {0}},
        {"sorts first: every entry moves up", kFive, kFiveIdx, {"Аарон"}, 0, {5, 2, 4, 0, 1, 3}},
        {"sorts in the middle", kFive, kFiveIdx, {"Иванов"}, 2, {2, 4, 5, 0, 1, 3}},
        {"equal name: after it", kFive, kFiveIdx, {"ПЕТРОВ"}, 3, {2, 4, 0, 5, 1, 3}},
        {"sorts last", kFive, kFiveIdx, {"Яшин"}, 5, {2, 4, 0, 1, 3, 5}},
        {"empty name sorts first", kFive, kFiveIdx, {""}, 0, {5, 2, 4, 0, 1, 3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        open(c.before, c.idxBefore);

        EXPECT_EQ(book.add(c.added.data()), c.pos);

        auto after = c.before;
        after.push_back(c.added);
        // The header on disk counts the new record too.
        expectFiles(BookBytes(w, Recs(after)), c.idxAfter);
        EXPECT_EQ(book.nameBytes(c.pos), Cp(c.added.name));
        Entry rec;
        book.readEntry(c.pos, rec);
        EXPECT_EQ(rec.FIO, c.added.name);
        // The search sees the new name: at its position or at an equal
        // name before it.
        const std::string key = UpperCase1251(Cp(c.added.name));
        if (!key.empty()) {
            const long found = book.findPrefix(key);
            ASSERT_GE(found, 0);
            EXPECT_LE(found, static_cast<long>(c.pos));
            EXPECT_EQ(UpperCase1251(book.nameBytes(static_cast<std::size_t>(found))), key);
        }
    }
}

TEST_F(BookChange, AddToAnEmptyBookWritesRecordZeroAtByte28)
{
    open(HeaderBytes(w, 0), {});
    book.add(Contact{"Петров"}.data());
    const std::string bytes = ReadFile(dat());
    ASSERT_EQ(bytes.size(), 28u + 745u);
    EXPECT_EQ(bytes.substr(26, 2), std::string("\x01\x00", 2));
    EXPECT_EQ(bytes.substr(28, 6), Cp("Петров"));
    EXPECT_EQ(ReadFile(idx()), std::string("\0\0", 2));
}

TEST_F(BookChange, EditKeepsTheSlotAndMovesTheNumberWhereTheNameGoes)
{
    struct Case {
        const char* what;
        std::size_t pos;
        Contact edited;
        std::size_t newPos;
        std::uint16_t recNo;
        std::vector<std::uint16_t> idxAfter;
    } cases[] = {
        {"same name, new phone", 2, {"Петров", "999-99-99"}, 2, 0, kFiveIdx},
        {"new name, same place", 2, {"Пиотровский"}, 2, 0, kFiveIdx},
        {"first renamed to sort last", 0, {"Ящиков", "333"}, 4, 2, {4, 0, 1, 3, 2}},
        {"last renamed to sort first", 4, {"Аардварк"}, 0, 3, {3, 2, 4, 0, 1}},
        {"renamed to an equal name: after it", 0, {"борисов"}, 1, 2, {4, 2, 0, 1, 3}},
        {"birthday unchecked: the date stays",
         3,
         {"Сидоров", "222", 1970, 3, 5, false},
         3,
         1,
         kFiveIdx},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        open(kFive, kFiveIdx);
        struct stat before {};
        ASSERT_EQ(::stat(idx().c_str(), &before), 0);

        EXPECT_EQ(book.edit(c.pos, c.edited.data()), c.newPos);

        auto after = kFive;
        after[c.recNo] = c.edited;
        // The header is not written: Count stays 5 either way here.
        expectFiles(BookBytes(w, Recs(after)), c.idxAfter);
        EXPECT_EQ(book.nameBytes(c.newPos), Cp(c.edited.name));
        Entry rec;
        book.readEntry(c.newPos, rec);
        EXPECT_EQ(rec.FIO, c.edited.name);
        EXPECT_EQ(rec.Birthday, (Date{c.edited.year, c.edited.month, c.edited.day}));
        EXPECT_EQ(rec.BirthdayKnown, c.edited.known);
        // Book.idx is rewritten in place, never replaced.
        struct stat now {};
        ASSERT_EQ(::stat(idx().c_str(), &now), 0);
        EXPECT_EQ(now.st_ino, before.st_ino);
    }
}

TEST_F(BookChange, EditLeavesAStoredCountAlone)
{
    open(BookBytes(w, Recs(kFive), 0), kFiveIdx);  // a stored Count of 0
    book.edit(1, Contact{"Бобров"}.data());
    auto after = kFive;
    after[4] = Contact{"Бобров"};
    EXPECT_EQ(ReadFile(dat()), BookBytes(w, Recs(after), 0));
}

TEST_F(BookChange, RemoveMovesTheLastRecordIntoTheFreedSlot)
{
    const std::vector<Contact> bac = {{"B"}, {"A"}, {"C"}};
    struct Case {
        const char* what;
        std::vector<Contact> before;
        std::vector<std::uint16_t> idxBefore;
        std::size_t pos;
        std::vector<Contact> after;  // record order
        std::vector<std::uint16_t> idxAfter;
    } cases[] = {
        {"B, A, C: A goes, C moves into slot 1", bac, {1, 0, 2}, 0, {{"B"}, {"C"}}, {0, 1}},
        {"the last record of Book.dat: nothing moves",
         kFive,
         kFiveIdx,
         1,
         {kFive[0], kFive[1], kFive[2], kFive[3]},
         {2, 0, 1, 3}},
        {"the last name of the list",
         kFive,
         kFiveIdx,
         4,
         {kFive[0], kFive[1], kFive[2], kFive[4]},
         {2, 3, 0, 1}},
        {"the moved entry stands before the deleted one",
         kFive,
         kFiveIdx,
         2,
         {kFive[4], kFive[1], kFive[2], kFive[3]},
         {2, 0, 1, 3}},
        {"the only entry", {{"Петров"}}, {0}, 0, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        open(c.before, c.idxBefore);

        book.remove(c.pos);

        expectFiles(BookBytes(w, Recs(c.after)), c.idxAfter);
        EXPECT_EQ(book.size(), c.before.size() - 1);
        for (std::size_t p = 0; p < book.size(); ++p) {
            Entry rec;
            book.readEntry(p, rec);
            EXPECT_EQ(Cp(rec.FIO), book.nameBytes(p));
        }
    }
}

TEST_F(BookChange, RenameFirstToLastThenDeleteIt)
{
    open(kFive, kFiveIdx);
    const std::size_t pos = book.edit(0, Contact{"Ящиков", "333"}.data());
    ASSERT_EQ(pos, 4u);
    auto edited = kFive;
    edited[2] = Contact{"Ящиков", "333"};
    expectFiles(BookBytes(w, Recs(edited)), {4, 0, 1, 3, 2});

    book.remove(pos);
    // Record 4 (Борисов) moved into slot 2.
    expectFiles(BookBytes(w, Recs({kFive[0], kFive[1], kFive[4], kFive[3]})), {2, 0, 1, 3});
    EXPECT_EQ(
        ListedNames(book),
        (std::vector<std::string>{Cp("Борисов"), Cp("Петров"), Cp("Сидоров"), Cp("Яковлев")}));
    EXPECT_EQ(book.findPrefix(UpperCase1251(Cp("Ящ"))), -1);
    EXPECT_EQ(book.findPrefix(UpperCase1251(Cp("Я"))), 3);
}

TEST_F(BookChange, ClearKeepsTheHeaderButTheCount)
{
    Widths odd;
    odd.w = {20, 5, 0, 3, 0, 0, 7, 1};
    std::vector<Rec> recs(3);
    recs[0].text[0] = "Zeta";
    recs[1].text[0] = "Alpha";
    recs[2].text[0] = "Mu";
    std::string bytes = BookBytes(odd, recs);
    bytes.replace(0, 4, "Gray");  // a foreign signature
    bytes[25] = '\x07';           // and reserved byte
    WriteFile(dat(), bytes);
    WriteFile(idx(), IdxBytes({1, 2, 0}));
    ASSERT_FALSE(book.load().indexRebuilt);
    ASSERT_EQ(::chmod(dat().c_str(), 0640), 0);

    book.clear();

    std::string empty = HeaderBytes(odd, 0, 7);
    empty.replace(0, 4, "Gray");
    EXPECT_EQ(ReadFile(dat()), empty);
    EXPECT_EQ(ReadFile(idx()), "");
    EXPECT_EQ(book.size(), 0u);
    EXPECT_EQ(book.header().Count, 0);
    EXPECT_EQ(book.findPrefix("A"), -1);
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"Book.dat", "Book.idx"}));
    struct stat st {};
    ASSERT_EQ(::stat(dat().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);

    // Adding starts again with record 0.
    Entry rec;
    rec.FIO = "Omega";
    EXPECT_EQ(book.add(rec), 0u);
    Rec omega;
    omega.text[0] = "Omega";
    omega.year = 1899;
    omega.month = 12;
    omega.day = 30;
    omega.known = 0;
    std::string one = HeaderBytes(odd, 1, 7) + RecordBytes(odd, omega);
    one.replace(0, 4, "Gray");
    EXPECT_EQ(ReadFile(dat()), one);
    EXPECT_EQ(ReadFile(idx()), IdxBytes({0}));
}

// A book that the load refused stays as it is, also when the user then
// empties "the book" that the window shows.
TEST_F(BookChange, ClearLeavesABookThatTheLoadRefused)
{
    const std::string shortBook = "BaseFileKest";
    WriteFile(dat(), shortBook);
    EXPECT_EQ(ErrorOf([&] { book.load(); }), "Read beyond end of file");
    EXPECT_EQ(ErrorOf([&] { book.clear(); }), "Read beyond end of file");
    EXPECT_EQ(ReadFile(dat()), shortBook);
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"Book.dat"});
}

TEST_F(BookChange, FullBookRefusesToAddAndKeepsEveryEntryMovable)
{
    // All widths 0: each record is its 7 birthday bytes.
    Widths none;
    none.w = {0, 0, 0, 0, 0, 0, 0, 0};
    const std::size_t full = 65535;
    std::string bytes = HeaderBytes(none, static_cast<std::uint16_t>(full));
    std::vector<std::uint16_t> order(full);
    for (std::size_t r = 0; r < full; ++r) {
        Rec rec;
        rec.day = static_cast<std::uint16_t>(1 + r % 28);
        bytes += RecordBytes(none, rec);
        order[r] = static_cast<std::uint16_t>(r);
    }
    open(bytes, order);
    ASSERT_EQ(book.size(), full);

    Entry rec;
    EXPECT_EQ(ErrorOf([&] { book.add(rec); }), "Книга заполнена: в ней уже 65535 записей.");
    EXPECT_EQ(ReadFile(dat()), bytes);
    EXPECT_EQ(ReadFile(idx()), IdxBytes(order));
    EXPECT_EQ(book.size(), full);

    // Delete the first entry: record 65534 moves into slot 0, its entry at
    // the end of the index says 0.
    book.remove(0);
    std::string shorter = HeaderBytes(none, static_cast<std::uint16_t>(full - 1)) +
                          bytes.substr(28 + 7 * (full - 1), 7) +
                          bytes.substr(28 + 7, 7 * (full - 2));
    std::vector<std::uint16_t> shorterOrder(order.begin() + 1, order.end());
    shorterOrder.back() = 0;
    expectFiles(shorter, shorterOrder);

    // The book takes one more, and then it is full again.
    EXPECT_EQ(book.add(rec), full - 1);
    EXPECT_EQ(ReadFile(dat()).size(), 28 + 7 * full);
    EXPECT_EQ(book.recordAt(full - 1), full - 1);
    EXPECT_EQ(ErrorOf([&] { book.add(rec); }), "Книга заполнена: в ней уже 65535 записей.");
}

const std::string kChanged =
    "Книга изменена другой программой: список обновлён, повторите действие.";

// Files changed behind the book's back: the change writes nothing to
// Book.dat, the book is reloaded from the files (whose index the load
// repairs as usual) and says so.
TEST_F(BookChange, FilesOutOfStepWithTheListAreLeftAlone)
{
    const std::string five = BookBytes(w, Recs(kFive));
    const std::string extra = RecordBytes(w, Contact{"Лишний"}.rec());
    struct Case {
        const char* what;
        char op;  // 'a'dd, 'e'dit, 'r'emove
        std::string datBytes;
        std::string idxBytes;
    } cases[] = {
        {"index names another record at the position", 'r', five, IdxBytes({4, 2, 0, 1, 3})},
        {"index lacks the last record's number", 'r', five, IdxBytes({2, 4, 0, 1, 1})},
        {"index shorter", 'r', five, IdxBytes({2, 4, 0, 1})},
        {"index empty", 'r', five, ""},
        {"Book.dat holds one more record", 'r', five + extra, IdxBytes(kFiveIdx)},
        {"Book.dat holds one record less",
         'r',
         five.substr(0, five.size() - 745),
         IdxBytes(kFiveIdx)},
        {"add: Book.dat holds one more record", 'a', five + extra, IdxBytes(kFiveIdx)},
        {"add: Book.dat holds one record less",
         'a',
         five.substr(0, five.size() - 745),
         IdxBytes(kFiveIdx)},
        {"edit: Book.dat holds one record less",
         'e',
         five.substr(0, five.size() - 745),
         IdxBytes(kFiveIdx)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        open(kFive, kFiveIdx);
        // Changed behind the book's back.
        WriteFile(dat(), c.datBytes);
        WriteFile(idx(), c.idxBytes);

        const std::string error = ErrorOf([&] {
            if (c.op == 'a')
                book.add(Contact{"Новиков"}.data());
            else if (c.op == 'e')
                book.edit(0, Contact{"Яшин"}.data());
            else
                book.remove(0);
        });
        EXPECT_EQ(error, kChanged);
        EXPECT_EQ(ReadFile(dat()), c.datBytes);
        Book fresh(dir.path(), CaselessCp1251Order());
        EXPECT_FALSE(fresh.load().indexRebuilt);
        EXPECT_EQ(book.index(), fresh.index());
        EXPECT_EQ(ListedNames(book), ListedNames(fresh));
    }
}

// Two books open on one folder (two windows, or a sync tool replacing the
// files): what one changes, the other notices before it writes, also when
// the count, the size and the index bytes come out as they were.
TEST_F(BookChange, AStaleListChangesNothing)
{
    const std::vector<Contact> named = {
        {"Андреев"}, {"Борисов"}, {"Григорьев"}, {"Дмитриев"}, {"Егоров"}};
    struct Case {
        const char* what;
        std::function<void(Book&)> other;  // what the other book does meanwhile
        std::function<void(Book&)> mine;
    } cases[] = {
        {"delete what the other deleted and replaced",
         [](Book& b) {
             b.remove(2);
             b.add(Contact{"Гусев"}.data());
         },
         [](Book& b) { b.remove(2); }},
        {"delete after the other cleared",
         [](Book& b) { b.clear(); },
         [](Book& b) { b.remove(0); }},
        {"edit what the other edited",
         [](Book& b) { b.edit(4, Contact{"Антонов"}.data()); },
         [](Book& b) {
             b.edit(4, Contact{"Егоров", "1"}.data());
         }},
        {"add after the other added",
         [](Book& b) { b.add(Contact{"Жуков"}.data()); },
         [](Book& b) { b.add(Contact{"Зайцев"}.data()); }},
        {"add after the other deleted",
         [](Book& b) { b.remove(0); },
         [](Book& b) { b.add(Contact{"Зайцев"}.data()); }},
        {"clear after the other added",
         [](Book& b) { b.add(Contact{"Жуков"}.data()); },
         [](Book& b) { b.clear(); }},
        {"the files replaced by copies",
         [&](Book&) {
             const std::string d = ReadFile(dat()), i = ReadFile(idx());
             std::filesystem::remove(dat());
             std::filesystem::remove(idx());
             WriteFile(dat(), d);
             WriteFile(idx(), i);
         },
         [](Book& b) { b.remove(0); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        open(named, {0, 1, 2, 3, 4});
        Book other(dir.path(), CaselessCp1251Order());
        other.load();
        c.other(other);
        const std::string datBytes = ReadFile(dat()), idxBytes = ReadFile(idx());

        EXPECT_EQ(ErrorOf([&] { c.mine(book); }), kChanged);
        EXPECT_EQ(ReadFile(dat()), datBytes);
        EXPECT_EQ(ReadFile(idx()), idxBytes);
        // The list shows the files now, and the next change goes through.
        EXPECT_EQ(ListedNames(book), ListedNames(other));
        EXPECT_EQ(book.index(), other.index());
        if (book.size() > 0) {
            EXPECT_EQ(ErrorOf([&] { book.remove(0); }), "");
        }
    }
}

// A load that stopped at an unreadable record lists the records before it;
// adding, editing and deleting would write over or move records it has not
// seen, so they name the damaged record and write nothing. Emptying the
// book stays possible.
TEST_F(BookChange, ADamagedRecordIsNamedAndBlocksAddAndDelete)
{
    Rec bad = Contact{"Плохая Дата"}.rec();
    bad.day = 0;
    const std::string bytes = BookBytes(w,
                                        {Contact{"Петров"}.rec(),
                                         Contact{"Сидоров"}.rec(),
                                         Contact{"Абрамов"}.rec(),
                                         bad,
                                         Contact{"Борисов"}.rec()});
    WriteFile(dat(), bytes);
    EXPECT_EQ(ErrorOf([&] { book.load(); }), "Invalid argument to date encode");
    ASSERT_EQ(book.size(), 3u);
    const std::string kDamaged =
        "Запись № 4 в Book.dat повреждена: книгу нельзя изменить, пока запись не исправлена.";
    EXPECT_EQ(ErrorOf([&] { book.add(Contact{"Новиков"}.data()); }), kDamaged);
    EXPECT_EQ(ErrorOf([&] { book.remove(0); }), kDamaged);
    EXPECT_EQ(ReadFile(dat()), bytes);
    EXPECT_EQ(book.size(), 3u);

    EXPECT_EQ(ErrorOf([&] { book.edit(0, Contact{"Абрамов", "1"}.data()); }), kDamaged);
    EXPECT_EQ(ReadFile(dat()), bytes);
    book.clear();
    EXPECT_EQ(book.add(Contact{"Новиков"}.data()), 0u);
}

// A disk that fills up in the middle of the new record: the part that fitted
// is cut off again before the error is reported.
TEST_F(BookChange, AFailedAppendLeavesOnlyWholeRecords)
{
    open(kFive, kFiveIdx);
    const std::string before = ReadFile(dat());
    // A file size limit stands in for the full disk: the write stops part-way.
    struct rlimit old {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    const auto previous = ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit low = old;
    low.rlim_cur = before.size() + 300;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &low), 0);
    const std::string error = ErrorOf([&] { book.add(Contact{"Яшин"}.data()); });
    ::setrlimit(RLIMIT_FSIZE, &old);
    ::signal(SIGXFSZ, previous);

    EXPECT_FALSE(error.empty());
    EXPECT_EQ(ReadFile(dat()), before);
    EXPECT_EQ(book.index(), kFiveIdx);
    EXPECT_EQ(book.add(Contact{"Яшин"}.data()), 5u);
}

// Book.dat and Book.idx as links into another folder (a synced one): the
// index rebuilt at the load, the changes and the emptying all reach the
// linked files, and the links stay links.
TEST_F(BookChange, LinkedFilesStayLinked)
{
    ASSERT_EQ(::mkdir(dir.file("sync").c_str(), 0755), 0);
    WriteFile(dir.file("sync/Book.dat"), BookBytes(w, Recs(kFive)));
    WriteFile(dir.file("sync/Book.idx"), IdxBytes({0, 1, 2, 3, 4}));  // out of order
    ASSERT_EQ(::symlink("sync/Book.dat", dat().c_str()), 0);
    ASSERT_EQ(::symlink("sync/Book.idx", idx().c_str()), 0);
    const auto isLink = [](const std::string& path) {
        struct stat st {};
        return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
    };

    EXPECT_TRUE(book.load().indexRebuilt);
    EXPECT_EQ(ReadFile(dir.file("sync/Book.idx")), IdxBytes(kFiveIdx));
    book.add(Contact{"Яшин"}.data());
    book.remove(0);
    EXPECT_EQ(ReadFile(dir.file("sync/Book.dat")).size(), 28 + 5 * w.length());
    book.clear();
    EXPECT_EQ(ReadFile(dir.file("sync/Book.dat")), BookBytes(w, {}));
    EXPECT_EQ(ReadFile(dir.file("sync/Book.idx")), "");
    EXPECT_TRUE(isLink(dat()));
    EXPECT_TRUE(isLink(idx()));
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"Book.dat", "Book.idx", "sync"}));
}

TEST_F(BookChange, TextThatTheRecordCannotHoldWritesNothing)
{
    open(kFive, kFiveIdx);
    const std::string datBytes = ReadFile(dat());
    Entry tooLong = Contact{"Петров"}.data();
    tooLong.Phone2 = std::string(16, '1');  // phones are 15 wide
    Entry badDate = Contact{"Петров"}.data();
    badDate.Birthday = Date{2001, 2, 29};
    for (const Entry& rec : {tooLong, badDate}) {
        EXPECT_FALSE(ErrorOf([&] { book.add(rec); }).empty());
        EXPECT_FALSE(ErrorOf([&] { book.edit(2, rec); }).empty());
        EXPECT_EQ(ReadFile(dat()), datBytes);
        EXPECT_EQ(ReadFile(idx()), IdxBytes(kFiveIdx));
        EXPECT_EQ(book.size(), 5u);
    }
}

// A deletion stopped after its mark reached the disk: the load finishes it,
// keeping aside what the freed slot held unless it holds the copy already.
// A Book.idx whose mark does not fit Book.dat is not obeyed: nothing is cut.
TEST_F(BookChange, LoadFinishesADeletionStoppedBeforeTheCut)
{
    const Rec b = Contact{"B"}.rec(), a = Contact{"A"}.rec(), c = Contact{"C"}.rec();
    Rec cOther = c;
    cOther.text[1] = "1";
    const std::string aBytes = RecordBytes(w, a), cBytes = RecordBytes(w, c);
    const std::string torn = cBytes.substr(0, 300) + aBytes.substr(300);
    const auto threeSize = static_cast<std::uint32_t>(28 + 3 * w.length());
    // Deleting A (record 1) of B, A, C: C moves into slot 1; the index of
    // the book after it is B 0, C 1.
    const std::string marked = MarkBytes(MarkKind::Deletion, {0, 1}, 1, threeSize, cBytes);
    const std::string bookOf = HeaderBytes(w, 3);
    struct Case {
        const char* what;
        std::string datBytes;
        std::string idxBytes;
        std::string datAfter;
        std::vector<std::uint16_t> idxAfter;
        bool finished;
    } cases[] = {
        {"copy in place",
         bookOf + RecordBytes(w, b) + cBytes + cBytes,
         marked,
         bookOf + RecordBytes(w, b) + cBytes,
         {0, 1},
         true},
        {"stopped before the copy",
         bookOf + RecordBytes(w, b) + aBytes + cBytes,
         marked,
         bookOf + RecordBytes(w, b) + cBytes,
         {0, 1},
         true},
        {"copy torn",
         bookOf + RecordBytes(w, b) + torn + cBytes,
         marked,
         bookOf + RecordBytes(w, b) + cBytes,
         {0, 1},
         true},
        {"no mark",
         bookOf + RecordBytes(w, b) + cBytes + cBytes,
         IdxBytes({0, 1}),
         bookOf + RecordBytes(w, b) + cBytes + cBytes,
         {0, 1, 2},
         false},
        {"a mark without its checks",
         bookOf + RecordBytes(w, b) + cBytes + cBytes,
         IdxBytes({0, 1, 1, 0xFFFF}),
         bookOf + RecordBytes(w, b) + cBytes + cBytes,
         {0, 1, 2},
         false},
        {"the last record is not the one the mark covers",
         bookOf + RecordBytes(w, b) + aBytes + RecordBytes(w, cOther),
         marked,
         bookOf + RecordBytes(w, b) + aBytes + RecordBytes(w, cOther),
         {1, 0, 2},
         false},
        {"a mark for a longer book",
         bookOf + RecordBytes(w, b) + aBytes + cBytes,
         MarkBytes(MarkKind::Deletion,
                   {0, 1},
                   1,
                   threeSize + static_cast<std::uint32_t>(w.length()),
                   cBytes),
         bookOf + RecordBytes(w, b) + aBytes + cBytes,
         {1, 0, 2},
         false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        WriteFile(dat(), k.datBytes);
        WriteFile(idx(), k.idxBytes);
        const auto report = book.load();
        EXPECT_EQ(report.deletionFinished, k.finished);
        EXPECT_TRUE(report.indexRebuilt);
        EXPECT_EQ(ReadFile(dat()), k.datAfter);
        EXPECT_EQ(ReadFile(idx()), IdxBytes(k.idxAfter));
        EXPECT_EQ(book.index(), k.idxAfter);
        // What the freed slot held is the entry the user deleted.
        EXPECT_EQ(dir.entries(), (std::vector<std::string>{"Book.dat", "Book.idx"}));
        EXPECT_EQ(Book::Notice(report), std::nullopt);
    }
}

// An edit stopped after its journal, the new record at the end of Book.dat,
// passes the mark's check: the load copies it into its slot and cuts it off. A journal that fails the check
// never reached the disk whole, so the slot was never touched: the journal
// goes aside and the book stays as it was.
TEST_F(BookChange, LoadFinishesAnEditStoppedAfterItsJournal)
{
    const Rec b = Contact{"B"}.rec(), a = Contact{"A"}.rec(), c = Contact{"C"}.rec();
    // A longer name than the one it replaces.
    const Rec renamed = Contact{"Dmitriev", "7", 1999, 12, 31}.rec();
    const std::string journal = RecordBytes(w, renamed), aBytes = RecordBytes(w, a);
    const std::string halfDone = journal.substr(0, 400) + aBytes.substr(400);
    // Editing A (record 1) of B, A, C into Dmitriev: the index of the edited
    // book (B 0, C 2, Dmitriev 1), the slot 1, and Book.dat with the journal.
    const auto withJournal = static_cast<std::uint32_t>(28 + 4 * w.length());
    const std::string marked = MarkBytes(MarkKind::Edit, {0, 2, 1}, 1, withJournal, journal);
    const std::string before = BookBytes(w, {b, a, c}), after = BookBytes(w, {b, renamed, c});
    const std::vector<std::uint16_t> editedIdx{0, 2, 1}, oldIdx{1, 0, 2};
    const std::vector<std::string> editedList{"B", "C", "Dmitriev"}, oldList{"A", "B", "C"};
    const std::string tornJournal = journal.substr(0, 300) + aBytes.substr(300);

    struct Case {
        const char* what;
        std::string datBytes;
        std::string idxBytes;
        std::string datAfter;
        std::vector<std::uint16_t> idxAfter;
        std::vector<std::string> listAfter;
        std::string kept;  // Book.dat.tail
        Book::TailCause cause;
    } cases[] = {
        {"slot untouched",
         before + journal,
         marked,
         after,
         editedIdx,
         editedList,
         "",
         Book::TailCause::Incomplete},
        {"slot torn",
         before.substr(0, 28 + w.length()) + halfDone + RecordBytes(w, c) + journal,
         marked,
         after,
         editedIdx,
         editedList,
         "",
         Book::TailCause::Incomplete},
        {"slot written",
         after + journal,
         marked,
         after,
         editedIdx,
         editedList,
         "",
         Book::TailCause::Incomplete},
        {"journal incomplete",
         before + journal.substr(0, 500),
         marked,
         before,
         oldIdx,
         oldList,
         journal.substr(0, 500),
         Book::TailCause::Incomplete},
        {"journal zero-filled",
         before + std::string(w.length(), '\0'),
         marked,
         before,
         oldIdx,
         oldList,
         std::string(w.length(), '\0'),
         Book::TailCause::Damaged},
        {"journal torn",
         before + tornJournal,
         marked,
         before,
         oldIdx,
         oldList,
         tornJournal,
         Book::TailCause::Journal},
        // Another program's Book.dat with one more record: the mark is not
        // obeyed and every record is listed.
        {"a mark for another book",
         before + journal + aBytes,
         marked,
         before + journal + aBytes,
         {1, 4, 0, 2, 3},
         {"A", "A", "B", "C", "Dmitriev"},
         "",
         Book::TailCause::Incomplete},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        std::filesystem::remove(dir.file("Book.dat.tail"));
        WriteFile(dat(), k.datBytes);
        WriteFile(idx(), k.idxBytes);
        const auto report = book.load();
        EXPECT_EQ(ReadFile(dat()), k.datAfter);
        EXPECT_EQ(ReadFile(idx()), IdxBytes(k.idxAfter));
        EXPECT_EQ(book.index(), k.idxAfter);
        EXPECT_EQ(ListedNames(book), k.listAfter);
        EXPECT_EQ(book.findPrefix(UpperCase1251(k.listAfter[2])), 2);
        EXPECT_EQ(Exists(dir.file("Book.dat.tail")), !k.kept.empty());
        if (!k.kept.empty()) {
            EXPECT_EQ(ReadFile(dir.file("Book.dat.tail")), k.kept);
            EXPECT_NE(Book::Notice(report), std::nullopt);
            if (!report.tailKeptIn.empty()) {
                EXPECT_EQ(report.tailCause, k.cause);
            }
        }
    }
}

// An append cut short inside its write (a crash before the flush, a full
// disk) leaves an incomplete last record. The load keeps its bytes aside,
// each time in a file of its own, cuts them off, says so once, and the book
// can be changed again.
TEST_F(BookChange, LoadCutsAnIncompleteLastRecordOffAndKeepsItsBytes)
{
    const std::string torn = RecordBytes(w, Contact{"Обрывков"}.rec()).substr(0, 300);
    const std::string five = BookBytes(w, Recs(kFive));
    for (const char* kept : {"Book.dat.tail", "Book.dat.tail.2"}) {
        SCOPED_TRACE(kept);
        WriteFile(dat(), five + torn);
        WriteFile(idx(), IdxBytes(kFiveIdx));
        const auto report = book.load();
        EXPECT_EQ(report.tailKeptIn, dir.file(kept));
        EXPECT_EQ(Book::Notice(report),
                  "Последняя запись Book.dat была записана не полностью: её байты перенесены в "
                  "файл " +
                      std::string(kept) + ", все целые записи открыты.");
        EXPECT_FALSE(report.indexRebuilt);
        EXPECT_EQ(ReadFile(dir.file(kept)), torn);
        EXPECT_EQ(ReadFile(dat()), five);
        EXPECT_EQ(book.index(), kFiveIdx);
    }
    EXPECT_EQ(ReadFile(dir.file("Book.dat.tail")), torn);

    // A second load has nothing to repair.
    const auto again = book.load();
    EXPECT_EQ(again.tailKeptIn, "");
    EXPECT_EQ(Book::Notice(again), std::nullopt);

    EXPECT_EQ(book.add(Contact{"Яшин"}.data()), 5u);
    std::filesystem::remove(dir.file("Book.dat.tail"));
    std::filesystem::remove(dir.file("Book.dat.tail.2"));
    expectFiles(BookBytes(w, Recs({kFive[0], kFive[1], kFive[2], kFive[3], kFive[4], {"Яшин"}})),
                {2, 4, 0, 1, 3, 5});
}
