// Rebuilding the book with new widths, on books written byte by byte: the
// expected books are written the same way, with the values cut by hand.

#include "support/Unprivileged.h"
#include "support/BookBytes.h"
#include "ListedNames.h"

#include "store/Book.h"
#include "store/Rebuild.h"
#include "base/Errors.h"
#include "support/FileFaults.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <utility>
#include <vector>

using namespace kestovar;
using namespace booktest;

namespace {

// Each test gets a fresh folder, and the helpers name Book.dat, Book.idx and Book.bak inside it.
// Many tests compare dir.entries() against an exact list, so any file a rebuild leaves behind,
// such as a backup or a temporary file, fails them.
class Rebuild : public testing::Test {
protected:
    std::string dat() const { return dir.file("Book.dat"); }
    std::string idx() const { return dir.file("Book.idx"); }
    std::string bak() const { return dir.file("Book.bak"); }

    TempFolder dir;
};

// Builds a whole record. Named sets the name, and rest fills the nine other text slots. The
// birthday words default to 1970-03-05 with the known flag at 1. Slots that rest does not name
// hold empty views.
Rec Full(std::string_view name, std::array<std::string_view, 9> rest, std::uint16_t year = 1970,
         std::uint16_t month = 3, std::uint16_t day = 5, std::uint8_t known = 1)
{
    Rec r = Named(name);
    // Slot 0 already holds the name from Named, so rest[i] lands one slot further on, in text[i +
    // 1].
    for (std::size_t i = 0; i < rest.size(); ++i)
        r.text[i + 1] = Cp(rest[i]);
    r.year = year;
    r.month = month;
    r.day = day;
    r.known = known;
    return r;
}

// The eight widths in book order, as the cases below use them: the first cuts the name, the second
// all three phone slots, and the seventh the pager slot (text[8]).
Widths W(std::array<std::uint8_t, 8> w)
{
    Widths out;
    out.w = w;
    return out;
}

// lstat looks at the path itself rather than at what a link leads to. A missing path gives false.
bool IsLink(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// Runs the rebuild in a child process that is killed at its first report of
// progress in pass (1: the backup, 2: the new book): half of a new file
// written, nothing renamed. True when it died so.
bool RebuildKilledInPass(const std::string& folder, const FieldWidths& widths, int pass)
{
    // The child process runs a rebuild with a backup and watches its progress reports. It kills
    // itself with SIGKILL as soon as it sees the first report of the wanted pass. A rebuild that
    // finishes or throws before that reaches _exit(1). _exit leaves the process without running
    // exit handlers, so the parent sees a plain exit and returns false.
    const pid_t child = ::fork();
    if (child == 0) {
        int seen = 0;
        std::uint64_t last = 0;
        try {
            RebuildBook(folder, widths, true, [&](std::uint64_t pos, std::uint64_t) {
                // A new pass is counted at the first report, and again whenever pos drops below
                // the last one. For example, reports of 100, 5000 and 90000 followed by 200 move
                // seen from 1 to 2 at the 200.
                if (seen == 0 || pos < last)
                    ++seen;
                last = pos;
                if (seen == pass)
                    ::raise(SIGKILL);
            });
        } catch (...) {
        }
        ::_exit(1);
    }
    // The result is true only when the fork worked, this child was reaped, and it died of SIGKILL
    // rather than exiting.
    int status = 0;
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFSIGNALED(status) &&
           WTERMSIG(status) == SIGKILL;
}

// Enough records for several reports of progress in each pass.
std::vector<Rec> ManyRecords()
{
    // There are 1000 short records, so each pass over the old book reports progress more than
    // once. The kill therefore lands part-way through a file.
    std::vector<Rec> recs;
    for (int i = 0; i < 1000; ++i)
        recs.push_back(Full("Запись " + std::to_string(i), {"", "", "", "", "", "", "", "", ""}));
    return recs;
}

}  // namespace

// With unchanged widths, every byte comes back as it was: the name that fills its slot, the odd
// birthday words, and the header byte after the widths. The index file is untouched. With backup
// off, no Book.bak appears.
TEST_F(Rebuild, TheSameWidthsRewriteEveryRecordByteForByte)
{
    const Widths w = W({30, 12, 40, 0, 25, 20, 15, 8});
    std::vector<Rec> recs = {
        // Slots filled to the last byte have no terminator.
        Full("Константинопольский Александр",
             {"+7-495-12345",
              "112",
              "",
              "Москва",
              "",
              "a@b.ru",
              "x.ru",
              "123456789012345",
              "Костик12"}),
        Full("Петров", {"1", "2", "3", "", "", "", "", "", "ник"}, 2000, 2, 29, 0),
        Full("", {"", "", "", "", "", "", "", "", ""}, 1, 1, 1, 1),
        // Birthday words that form no date are carried as they are.
        Full("Сидоров", {"", "", "", "", "", "", "", "", ""}, 0, 0, 0, 7),
    };
    // Cp gives one byte per Cyrillic letter. The 29-letter name plus "ч" fills the 30-byte slot,
    // leaving no room for a terminator.
    recs[0].text[0] += Cp("ч");  // exactly 30 bytes
    ASSERT_EQ(recs[0].text[0].size(), 30u);
    std::string bytes = BookBytes(w, recs);
    // The 28-byte header is laid out as a 17-byte signature, then eight widths (bytes 17–24), then
    // this byte, then a two-byte count. That layout is visible in the expected header of
    // BookWithoutRecordsGetsTheNewWidthsOnly.
    bytes[25] = 'R';  // the reserved byte is kept whatever it holds
    WriteFile(dat(), bytes);
    WriteFile(idx(), IdxBytes({2, 0, 1, 3}));

    // No progress callback is given, and the backup flag is false.
    RebuildBook(dir.path(), w.w, false);

    EXPECT_EQ(ReadFile(dat()), bytes);
    EXPECT_EQ(ReadFile(idx()), IdxBytes({2, 0, 1, 3}));
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"Book.dat", "Book.idx"}));
}

// Each case writes a book at its starting widths and then applies the steps in turn. Each step
// rebuilds the book left by the step before. The expected book of each step is written from
// hand-cut values at that step's widths.
TEST_F(Rebuild, NewWidthsCutAndMoveEveryField)
{
    struct Step {
        Widths widths;
        std::vector<Rec> expected;
    };
    struct Case {
        const char* what;
        Widths from;
        std::vector<Rec> recs;
        std::vector<Step> steps;
    };
    const Rec ivanov = Full("Иванов Иван Иванович",
                            {"8-495-1234567",
                             "112",
                             "8 800 2000600",
                             "Тверская, 1",
                             "инженер",
                             "ivanov@mail.ru",
                             "ivanov.ru",
                             "1234567",
                             "Ваня"},
                            1985,
                            12,
                            31,
                            1);
    const Rec nobody = Full("Алексеенко", {"", "", "", "", "", "", "", "", ""}, 2001, 6, 15, 0);
    // Copies a record with one text slot replaced. The cases use it to state the hand-cut value of
    // a single field.
    auto with = [](Rec r, std::size_t field, std::string_view utf8) {
        r.text[field] = Cp(utf8);
        return r;
    };

    // Worked cuts for the name and phone cases. With a name width of 10, "Иванов Иван Иванович"
    // keeps "Иванов Ива" (6 + 1 + 3 bytes). With a phone width of 5, "8-495-1234567" becomes
    // "8-495" and "8 800 2000600" becomes "8 800", while "112" fits and stays.
    const Case cases[] = {
        {"LenFIO 99 to 10 cuts names; a name of 10 letters or fewer stays whole",
         Widths{},
         {ivanov, nobody, Named("Петров"), Named("Константинопольский")},
         {{W({10, 15, 99, 99, 99, 99, 99, 99}),
           {with(ivanov, 0, "Иванов Ива"), nobody, Named("Петров"), Named("Константин")}}}},
        {"LenPager 0 drops the pagers; back to 15 they stay empty",
         Widths{},
         {ivanov, nobody},
         {{W({99, 15, 99, 99, 99, 99, 0, 99}), {with(ivanov, 8, ""), nobody}},
          {W({99, 15, 99, 99, 99, 99, 15, 99}), {with(ivanov, 8, ""), nobody}}}},
        {"narrower phones cut all three",
         Widths{},
         {ivanov, nobody},
         {{W({99, 5, 99, 99, 99, 99, 99, 99}),
           {with(with(with(ivanov, 1, "8-495"), 3, "8 800"), 2, "112"), nobody}}}},
        {"wider fields keep every value",
         W({6, 3, 7, 7, 14, 9, 7, 4}),
         {Full("Иванов",
               {"8-4",
                "112",
                "8 8",
                "Тверска",
                "инженер",
                "ivanov@mail.ru",
                "ivanov.ru",
                "1234567",
                "Ваня"})},
         {{W({99, 99, 99, 99, 99, 99, 99, 99}),
           {Full("Иванов",
                 {"8-4",
                  "112",
                  "8 8",
                  "Тверска",
                  "инженер",
                  "ivanov@mail.ru",
                  "ivanov.ru",
                  "1234567",
                  "Ваня"})}}}},
        {"all widths 0 leave the birthdays alone",
         Widths{},
         {ivanov, nobody},
         {{W({0, 0, 0, 0, 0, 0, 0, 0}),
           {Full("", {"", "", "", "", "", "", "", "", ""}, 1985, 12, 31, 1),
            Full("", {"", "", "", "", "", "", "", "", ""}, 2001, 6, 15, 0)}}}},
    };

    // All cases reuse the same folder. Each case overwrites Book.dat and never writes Book.idx.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile(dat(), BookBytes(c.from, c.recs));
        for (const Step& step : c.steps) {
            RebuildBook(dir.path(), step.widths.w, false);
            EXPECT_EQ(ReadFile(dat()), BookBytes(step.widths, step.expected));
        }
        // After every case the folder holds Book.dat alone. The rebuild creates no index, no
        // backup (the flag is off) and no leftover temporary file.
        EXPECT_EQ(dir.entries(), std::vector<std::string>{"Book.dat"});
    }
}

TEST_F(Rebuild, BookWithoutRecordsGetsTheNewWidthsOnly)
{
    // The header claims a count of 3 and sets the byte after the widths to 0x5A. It is followed by
    // no records.
    std::string old = HeaderBytes(Widths{}, 3, 0x5A);  // a Count that no record backs
    // The first 17 bytes, the signature, are replaced. The expected result shows that the rebuild
    // copies them back unchanged.
    old.replace(0, 17, "OtherSignature 17");
    WriteFile(dat(), old);
    WriteFile(bak(), "an older backup");
    int reports = 0;

    RebuildBook(dir.path(), {20, 10, 30, 0, 5, 6, 7, 8}, true, [&](std::uint64_t, std::uint64_t) {
        ++reports;
    });

    // The expected header has the same signature, the eight new widths, and the kept 0x5A byte.
    // The count of 3 becomes two zero bytes, matching the records actually present. With no
    // records, no backup is written even though one was asked for, and progress is never reported.
    const std::string expected = std::string("OtherSignature 17") +
                                 std::string{20, 10, 30, 0, 5, 6, 7, 8} + "\x5A" +
                                 std::string(2, '\0');
    EXPECT_EQ(ReadFile(dat()), expected);
    EXPECT_EQ(ReadFile(bak()), "an older backup");
    EXPECT_EQ(reports, 0);
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"Book.bak", "Book.dat"}));
}

TEST_F(Rebuild, BackupIsTheOldBookByteForByte)
{
    // Enough records for the progress to move in several steps.
    std::vector<Rec> recs;
    for (int i = 0; i < 1000; ++i)
        recs.push_back(Full("Запись " + std::to_string(i), {"", "", "", "", "", "", "", "", ""}));
    const std::string old = BookBytes(Widths{}, recs);
    const Widths narrow = W({20, 15, 10, 10, 10, 10, 10, 10});
    const std::string rebuilt = BookBytes(narrow, recs);

    // The same folder serves both settings. Book.dat and the older Book.bak are rewritten before
    // each run.
    for (const bool backup : {false, true}) {
        SCOPED_TRACE(backup ? "with backup" : "without");
        WriteFile(dat(), old);
        WriteFile(bak(), "an older backup");
        std::vector<std::pair<std::uint64_t, std::uint64_t>> progress;

        RebuildBook(dir.path(), narrow.w, backup, [&](std::uint64_t pos, std::uint64_t total) {
            progress.emplace_back(pos, total);
        });

        EXPECT_EQ(ReadFile(dat()), rebuilt);
        EXPECT_EQ(ReadFile(bak()), backup ? old : "an older backup");
        EXPECT_EQ(dir.entries(), (std::vector<std::string>{"Book.bak", "Book.dat"}));

        // Up to the size of the old book once per pass: twice with a backup.
        std::vector<std::uint64_t> passEnds;
        std::uint64_t last = 0;
        // Every report carries the old book's size as its total, and each pos lies past the
        // 28-byte header. A drop in pos closes a pass. The value just before the drop is that
        // pass's end.
        for (const auto& [pos, total] : progress) {
            EXPECT_EQ(total, old.size());
            EXPECT_GT(pos, 28u);
            if (pos < last)
                passEnds.push_back(last);
            last = pos;
        }
        passEnds.push_back(last);
        // Each pass ends exactly at the old size. There is one pass without a backup and two with
        // one: the copy, then the new book.
        EXPECT_EQ(passEnds, std::vector<std::uint64_t>(backup ? 2 : 1, old.size()));
        // Requiring more than two reports per pass shows that progress moves in several steps, not
        // only at the end.
        EXPECT_GT(progress.size(), backup ? 4u : 2u);
    }
}

TEST_F(Rebuild, WidthBoxesAreCheckedBeforeAnyFileIsOpened)
{
    using Boxes = std::array<std::string, 8>;
    // Accepted forms include leading zeros, a leading space, a plus sign and "-0".
    EXPECT_EQ(ParseWidths({"99", "15", "0", "7", "05", " 9", "+3", "-0"}),
              (FieldWidths{99, 15, 0, 7, 5, 9, 3, 0}));

    // Bad text gives the conversion message: an empty box, letters, a trailing space, non-Latin
    // letters, or a lone minus. Numbers outside 0–99 give the range message, and so does a
    // twenty-digit value too large to hold.
    const std::pair<Boxes, std::string> refused[] = {
        {{"99", "", "99", "99", "99", "99", "99", "99"}, "'' is not a valid integer value"},
        {{"99", "15", "1a", "", "99", "99", "99", "99"}, "'1a' is not a valid integer value"},
        {{"99", "15", "99", "99", "99", "99", "99", "9 "}, "'9 ' is not a valid integer value"},
        {{"99", "15", "99", "99", "99", "99", "ёж", "99"}, "'ёж' is not a valid integer value"},
        {{"-", "15", "99", "99", "99", "99", "99", "99"}, "'-' is not a valid integer value"},
        {{"99", "-5", "99", "99", "99", "99", "99", "99"}, "Ширина поля должна быть от 0 до 99."},
        {{"99", "15", "99", "99", "99", "99", "99", "100"}, "Ширина поля должна быть от 0 до 99."},
        {{"99", "15", "99", "99", "99", "99", "99", "99999999999999999999"},
         "Ширина поля должна быть от 0 до 99."},
    };
    const std::string old = BookBytes(Widths{}, {Named("Петров")});
    WriteFile(dat(), old);
    for (const auto& [boxes, message] : refused) {
        SCOPED_TRACE(message);
        // ParseWidths is evaluated as an argument, before RebuildBook is entered. Its exception
        // therefore leaves Book.dat and the folder exactly as they were.
        EXPECT_EQ(ErrorOf([&] { RebuildBook(dir.path(), ParseWidths(boxes), true); }), message);
        EXPECT_EQ(ReadFile(dat()), old);
        EXPECT_EQ(dir.entries(), std::vector<std::string>{"Book.dat"});
    }
    // Boxes are checked in order, and the first bad box decides the error. "-1" first gives a
    // range error even with empty boxes after it. An empty first box gives a conversion error
    // before the "-1" is reached.
    EXPECT_THROW(ParseWidths({"-1", "", "", "", "", "", "", ""}), WidthRangeError);
    EXPECT_THROW(ParseWidths({"", "-1", "", "", "", "", "", ""}), ConvertError);
}

// The book cannot be rebuilt when it is missing, shorter than the 28-byte header, ends in a
// partial record, or has its last record cut by one byte. Each case reports its error, and no
// backup or temporary file is left, although a backup was requested.
TEST_F(Rebuild, BookThatCannotBeRebuiltIsLeftAsItWas)
{
    const std::string two = BookBytes(Widths{}, {Named("Петров"), Named("Сидоров")});
    const struct {
        const char* what;
        bool exists;
        std::string bytes;
        const char* error;
    } cases[] = {
        {"no Book.dat", false, "", "File not found"},
        {"shorter than its header", true, two.substr(0, 27), "Read beyond end of file"},
        {"an incomplete last record", true, two + std::string(100, 'x'), "Read beyond end of file"},
        {"a record cut short", true, two.substr(0, two.size() - 1), "Read beyond end of file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // This removes the previous case's book, so the "no Book.dat" case really starts without
        // one.
        std::remove(dat().c_str());
        if (c.exists)
            WriteFile(dat(), c.bytes);
        EXPECT_EQ(ErrorOf([&] {
                      RebuildBook(dir.path(), {10, 5, 5, 5, 5, 5, 5, 5}, true);
                  }),
                  c.error);
        EXPECT_EQ(dir.entries(),
                  c.exists ? std::vector<std::string>{"Book.dat"} : std::vector<std::string>{});
        if (c.exists) {
            EXPECT_EQ(ReadFile(dat()), c.bytes);
        }
    }

    // A read-only folder, and a read-only book in a writable one.
    for (const bool folderReadOnly : {true, false}) {
        SCOPED_TRACE(folderReadOnly ? "read-only folder" : "read-only Book.dat");
        WriteFile(dat(), two);
        // One iteration uses a writable file in a read-only folder. The other uses a read-only
        // file in a writable folder.
        ASSERT_EQ(::chmod(dat().c_str(), folderReadOnly ? 0666 : 0444), 0);
        ASSERT_EQ(::chmod(dir.path().c_str(), folderReadOnly ? 0555 : 0777), 0);
        const std::string outcome = testuser::RunUnprivileged([&] {
            return ErrorOf([&] { RebuildBook(dir.path(), {10, 5, 5, 5, 5, 5, 5, 5}, true); });
        });
        // The folder is made writable again before the checks, so the next iteration can rewrite
        // Book.dat there.
        ASSERT_EQ(::chmod(dir.path().c_str(), 0700), 0);
        EXPECT_EQ(outcome, "File access denied");
        EXPECT_EQ(ReadFile(dat()), two);
        EXPECT_EQ(dir.entries(), std::vector<std::string>{"Book.dat"});
    }
}

TEST_F(Rebuild, LoadPutsTheIndexInStepWithNamesThatTheCutReordered)
{
    // Like the collations of natural languages, this order ignores hyphens:
    // "Кимов" sorts before "Ким-Ян", but cut to four letters "Ким-" sorts
    // before "Кимо".
    const NameLess plain = CaselessCp1251Order();
    // The custom order drops hyphens before comparing. The stored index {2, 1, 0} (Абрамов, Кимов,
    // Ким-Ян) is valid under it, since "Кимов" compares as less than "КимЯн". The first load
    // therefore keeps the index.
    const NameLess less = [plain](std::u16string_view a, std::u16string_view b) {
        std::u16string x(a), y(b);
        std::erase(x, u'-');
        std::erase(y, u'-');
        return plain(x, y);
    };
    WriteFile(dat(), BookBytes(Widths{}, {Named("Ким-Ян"), Named("Кимов"), Named("Абрамов")}));
    WriteFile(idx(), IdxBytes({2, 1, 0}));
    {
        Book book(dir.path(), less);
        ASSERT_FALSE(book.load().indexRebuilt);
    }

    // Names are cut to four bytes, giving "Ким-", "Кимо" and "Абра". Without the hyphen, "Ким" is
    // less than "Кимо", so the old index now lists record 1 before record 0 out of order.
    RebuildBook(dir.path(), {4, 15, 99, 99, 99, 99, 99, 99}, false);
    EXPECT_EQ(ReadFile(idx()), IdxBytes({2, 1, 0}));  // the rebuild leaves it
    Book book(dir.path(), less);
    // The load finds the stored order broken, sorts again, and writes {2, 0, 1} back to Book.idx.
    EXPECT_TRUE(book.load().indexRebuilt);
    EXPECT_EQ(ListedNames(book), (std::vector<std::string>{Cp("Абра"), Cp("Ким-"), Cp("Кимо")}));
    EXPECT_EQ(ReadFile(idx()), IdxBytes({2, 0, 1}));
    EXPECT_EQ(book.header().LenFIO, 4);

    // A cut that keeps the order (equal names may stand either way) keeps the index.
    RebuildBook(dir.path(), {3, 15, 99, 99, 99, 99, 99, 99}, false);
    EXPECT_FALSE(book.load().indexRebuilt);
    EXPECT_EQ(ListedNames(book), (std::vector<std::string>{Cp("Абр"), Cp("Ким"), Cp("Ким")}));
    EXPECT_EQ(ReadFile(idx()), IdxBytes({2, 0, 1}));
}

// A user whose Book.dat and Book.bak are links into a synced folder keeps them
// so: the files the links lead to are replaced, in their folder, with their
// permission bits; nothing is left beside them. Also when that folder is on
// another file system, where no rename from the program folder reaches.
TEST_F(Rebuild, LinkedBookAndBackupStayLinks)
{
    const std::vector<Rec> recs = {Named("Петров"), Full("Константинопольский", {"112"})};
    const std::string old = BookBytes(Widths{}, recs);
    const Widths narrow = W({10, 15, 99, 99, 99, 99, 99, 99});
    const std::string rebuilt = BookBytes(narrow, {Named("Петров"), Full("Константин", {"112"})});

    // When the system offers no second file system, the path is empty and that case is not added.
    TempFolder sync;
    const TempFolder elsewhere = TempFolder::OnAnotherFileSystem();
    struct Case {
        std::string what, datTarget, bakTarget;
        bool bakExists;
    };
    // In the third case, Book.dat links to real.dat inside the program folder. Book.bak is a plain
    // file there, so no link is made for it.
    std::vector<Case> cases = {
        {"links into another folder", sync.file("mine.dat"), sync.file("mine.bak"), true},
        {"a backup not made yet", sync.file("mine.dat"), sync.file("mine.bak"), false},
        {"a link within the program folder, and no link for Book.bak",
         dir.file("real.dat"),
         dir.file("Book.bak"),
         true},
    };
    if (!elsewhere.path().empty())
        cases.push_back(
            {"another file system", elsewhere.file("mine.dat"), elsewhere.file("mine.bak"), true});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // All paths from the previous case are removed first. std::remove on a link removes the
        // link, not its target.
        for (const std::string& f : {dat(), bak(), dir.file("real.dat"), c.datTarget, c.bakTarget})
            std::remove(f.c_str());
        WriteFile(c.datTarget, old);
        // The target's permission bits are set to 0640 here. They are checked after the rebuild to
        // show that the new file takes them over.
        ASSERT_EQ(::chmod(c.datTarget.c_str(), 0640), 0);
        if (c.bakExists)
            WriteFile(c.bakTarget, "an older backup");
        ASSERT_EQ(::symlink(c.datTarget.c_str(), dat().c_str()), 0);
        if (c.bakTarget != bak()) {
            ASSERT_EQ(::symlink(c.bakTarget.c_str(), bak().c_str()), 0);
        }

        RebuildBook(dir.path(), narrow.w, true);

        EXPECT_TRUE(IsLink(dat()));
        EXPECT_EQ(ReadFile(c.datTarget), rebuilt);
        EXPECT_EQ(ReadFile(c.bakTarget), old);
        struct stat st {};
        ASSERT_EQ(::stat(c.datTarget.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0640u);
        if (c.bakTarget != bak()) {
            EXPECT_TRUE(IsLink(bak()));
        }

        // The target's folder is the path up to its last '/'. For the in-folder case that is the
        // program folder, where real.dat must be the only extra entry. Otherwise each folder must
        // hold exactly its two names, with no temporary file left.
        const std::string targetFolder = c.datTarget.substr(0, c.datTarget.find_last_of('/'));
        if (targetFolder == dir.path()) {
            EXPECT_EQ(dir.entries(),
                      (std::vector<std::string>{"Book.bak", "Book.dat", "real.dat"}));
        } else {
            EXPECT_EQ(dir.entries(), (std::vector<std::string>{"Book.bak", "Book.dat"}));
            EXPECT_EQ(Entries(targetFolder), (std::vector<std::string>{"mine.bak", "mine.dat"}));
        }
    }
}

// Stopped at any of its file calls, by a failure or a crash, a rebuild through
// links leaves each file the old one or the new one, the links in place, and
// no temporary file beside the files they lead to.
TEST_F(Rebuild, ALinkedRebuildStoppedAnywhereLeavesNothingBehind)
{
    const std::vector<Rec> recs = ManyRecords();
    const std::string old = BookBytes(Widths{}, recs);
    const Widths narrow = W({20, 15, 10, 10, 10, 10, 10, 10});
    const std::string rebuilt = BookBytes(narrow, recs);
    TempFolder sync;
    // Both names in the program folder are links into sync, under the same file names.
    ASSERT_EQ(::symlink(sync.file("Book.dat").c_str(), dat().c_str()), 0);
    ASSERT_EQ(::symlink(sync.file("Book.bak").c_str(), bak().c_str()), 0);
    const auto setUp = [&] {
        WriteFile(sync.file("Book.dat"), old);
        WriteFile(sync.file("Book.bak"), "an older backup");
    };

    setUp();
    // With the setting at 0, the rebuild runs to its end, as the next assertion checks.
    // WritesSoFar then gives the number of file calls, which bounds the loop below.
    fault::FailAtWrite(0);
    RebuildBook(dir.path(), narrow.w, true);
    const long calls = fault::WritesSoFar();
    ASSERT_EQ(ReadFile(sync.file("Book.dat")), rebuilt);

    // Every file call is tried in two ways: failing that one call (FailAtWrite), and the crash
    // mode (FailFromWrite).
    for (long k = 1; k <= calls; ++k) {
        for (const bool crash : {false, true}) {
            SCOPED_TRACE(testing::Message()
                         << (crash ? "crash at call " : "failure at call ") << k);
            setUp();
            if (crash)
                fault::FailFromWrite(k);
            else
                fault::FailAtWrite(k);
            const std::string error = ErrorOf([&] { RebuildBook(dir.path(), narrow.w, true); });
            // The setting goes back to 0, the value the counting run succeeded with, before the
            // checks and the next setUp touch the files.
            fault::FailAtWrite(0);
            EXPECT_EQ(error, "I/O error 5");

            const std::string datBytes = ReadFile(sync.file("Book.dat"));
            // Each file must be whole, either its old or its new content: the book old or rebuilt,
            // and the backup the older one or the old book.
            EXPECT_TRUE(datBytes == old || datBytes == rebuilt);
            const std::string bakBytes = ReadFile(sync.file("Book.bak"));
            EXPECT_TRUE(bakBytes == "an older backup" || bakBytes == old);
            EXPECT_TRUE(IsLink(dat()) && IsLink(bak()));
            EXPECT_EQ(dir.entries(), (std::vector<std::string>{"Book.bak", "Book.dat"}));
            EXPECT_EQ(Entries(sync.path()), (std::vector<std::string>{"Book.bak", "Book.dat"}));
        }
    }
}

// A ~Book.tmp that is there before a rebuild is a killed one's: it is not
// written through when it is a link, and goes.
TEST_F(Rebuild, AStaleTemporaryFileIsNotFollowed)
{
    const std::string old = BookBytes(Widths{}, {Named("Петров")});
    TempFolder outside;
    WriteFile(outside.file("precious"), "not the book's");
    WriteFile(dat(), old);
    // This ~Book.tmp is a link to a file outside the folder. The rebuild must neither write into
    // that file nor leave the link.
    ASSERT_EQ(::symlink(outside.file("precious").c_str(), dir.file("~Book.tmp").c_str()), 0);

    RebuildBook(dir.path(), {10, 15, 99, 99, 99, 99, 99, 99}, true);

    EXPECT_EQ(ReadFile(outside.file("precious")), "not the book's");
    EXPECT_EQ(ReadFile(dat()), BookBytes(W({10, 15, 99, 99, 99, 99, 99, 99}), {Named("Петров")}));
    EXPECT_EQ(ReadFile(bak()), old);
    // Book.dat and Book.bak come out as regular files, with the stale link gone from the folder.
    EXPECT_FALSE(IsLink(dat()));
    EXPECT_FALSE(IsLink(bak()));
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"Book.bak", "Book.dat"}));
}

// A rebuild killed half-way leaves its temporary file, up to the size of the
// book: in the program folder, or beside the file that a link leads to. The
// next start of the window removes it, and the book is the old one.
TEST_F(Rebuild, WhatAKilledRebuildLeftIsRemovedAtTheNextStart)
{
    const std::vector<Rec> recs = ManyRecords();
    const std::string old = BookBytes(Widths{}, recs);
    const FieldWidths narrow = {20, 15, 10, 10, 10, 10, 10, 10};
    TempFolder sync;

    for (const bool linked : {false, true}) {
        for (const int pass : {1, 2}) {
            SCOPED_TRACE(testing::Message()
                         << (linked ? "linked" : "plain") << ", killed in pass " << pass);
            // Files from the previous iteration are cleared, including links, which std::remove
            // takes away without touching their targets.
            for (const std::string& f :
                 {dat(), bak(), sync.file("Book.dat"), sync.file("Book.bak")})
                std::remove(f.c_str());
            const std::string datFile = linked ? sync.file("Book.dat") : dat();
            const std::string bakFile = linked ? sync.file("Book.bak") : bak();
            WriteFile(datFile, old);
            WriteFile(bakFile, "an older backup");
            if (linked) {
                ASSERT_EQ(::symlink(datFile.c_str(), dat().c_str()), 0);
                ASSERT_EQ(::symlink(bakFile.c_str(), bak().c_str()), 0);
            }
            // A killed rebuild leaves its half-written file in the program folder for a plain
            // book, or in sync, beside the target, for a linked one.
            const std::string leftIn = linked ? sync.path() : dir.path();

            ASSERT_TRUE(RebuildKilledInPass(dir.path(), narrow, pass));
            EXPECT_EQ(ReadFile(datFile), old);
            // A kill in pass 1 stops the backup before it replaces anything, so the older backup
            // stays. A kill in pass 2 comes after the backup is in place, so Book.bak already
            // holds the old book.
            EXPECT_EQ(ReadFile(bakFile), pass == 1 ? "an older backup" : old);
            // The book, the backup and the half-written file.
            EXPECT_EQ(Entries(leftIn).size(), 3u);

            // Cleanup runs here. Afterwards both folders hold only the book and its backup, and
            // the book is still the old one.
            RemoveRebuildLeftover(dir.path());
            EXPECT_EQ(dir.entries(), (std::vector<std::string>{"Book.bak", "Book.dat"}));
            if (linked) {
                EXPECT_EQ(Entries(sync.path()), (std::vector<std::string>{"Book.bak", "Book.dat"}));
            }
            EXPECT_EQ(ReadFile(datFile), old);
        }
    }
}

// Only what a rebuild leaves goes, and never when it could be a running
// process's: a ~Book.tmp that is no regular file stays (a link is not
// followed), and so do the temporary files beside a link's target of
// processes that run, or of other files.
TEST_F(Rebuild, OnlyARebuildsLeftoversAreRemoved)
{
    TempFolder sync, outside;
    WriteFile(outside.file("precious"), "not the book's");
    // dead is a process ID with no running process, and alive is this test's own process ID. Only
    // leftovers that name a dead process may go.
    const std::string dead = DeadPid(), alive = std::to_string(::getpid());

    WriteFile(sync.file("mine.dat"), "book");
    ASSERT_EQ(::symlink(sync.file("mine.dat").c_str(), dat().c_str()), 0);
    // The backup link dangles, yet leftovers beside the file it would lead to still count as that
    // file's.
    ASSERT_EQ(::symlink(sync.file("mine.bak").c_str(), bak().c_str()), 0);  // no backup yet
    // These names have the shape "." + target name + "." + process ID + "." + two more fields +
    // ".tmp". Ones naming a dead process and a linked target are removed.
    const std::vector<std::string> goneBeside = {".mine.dat." + dead + ".0.1a2b.tmp",
                                                 ".mine.bak." + dead + ".3.ff.tmp"};
    // The kept names are: one naming a running process; one for a file no link leads to;
    // ~Book.tmp, which counts only in the program folder; and the target itself.
    const std::vector<std::string> keptBeside = {".mine.dat." + alive + ".0.1a2b.tmp",
                                                 ".other.dat." + dead + ".0.1a.tmp",
                                                 "~Book.tmp",
                                                 "mine.dat"};
    for (const auto& name : goneBeside)
        WriteFile(sync.file(name), "half");
    for (const auto& name : keptBeside) {
        // mine.dat already holds the book's bytes, so it is not overwritten with "keep".
        if (name != "mine.dat")
            WriteFile(sync.file(name), "keep");
    }
    // Names that only resemble ~Book.tmp in the program folder must survive every cleanup.
    WriteFile(dir.file("Book.tmp"), "keep");
    WriteFile(dir.file("~Book.tmp.old"), "keep");

    struct Case {
        const char* what;
        std::function<void()> make;
        bool removed;
    };
    // A regular ~Book.tmp goes, whether large or empty. A link is kept and not followed, and so is
    // a folder.
    const Case cases[] = {
        {"a regular file",
         [&] { WriteFile(dir.file("~Book.tmp"), std::string(100000, 'x')); },
         true},
        {"an empty one", [&] { WriteFile(dir.file("~Book.tmp"), ""); }, true},
        {"a link out of the folder",
         [&] {
             ASSERT_EQ(::symlink(outside.file("precious").c_str(), dir.file("~Book.tmp").c_str()),
                       0);
         },
         false},
        {"a folder", [&] { ASSERT_EQ(::mkdir(dir.file("~Book.tmp").c_str(), 0755), 0); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.make();
        RemoveRebuildLeftover(dir.path());
        EXPECT_EQ(Exists(dir.file("~Book.tmp")), !c.removed);
        // std::filesystem::remove takes away whatever the case made (a file, a link without its
        // target, or an empty folder), so each case starts clean.
        std::filesystem::remove(dir.file("~Book.tmp"));
    }
    EXPECT_EQ(ReadFile(outside.file("precious")), "not the book's");
    // After four cleanups, only the decoys and the two links remain in the program folder. Beside
    // the targets, only the kept names remain.
    EXPECT_EQ(dir.entries(),
              (std::vector<std::string>{"Book.bak", "Book.dat", "Book.tmp", "~Book.tmp.old"}));
    std::vector<std::string> kept = keptBeside;
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(Entries(sync.path()), kept);
}
