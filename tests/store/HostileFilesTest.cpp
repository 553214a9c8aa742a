// Hostile files in the program folder, one table: each is repaired or
// refused with a clear error, nothing waits on it, and the user's entries
// are never overwritten. Every case runs the interactive load, the
// birthday scan and the start-up check's settings write.

#include "support/BookBytes.h"
#include "BookEntry.h"

#include "store/Book.h"
#include "store/BookFormat.h"
#include "birthday/BirthdayScan.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <random>

#include <sys/stat.h>
#include <unistd.h>

using namespace kestovar;
using namespace booktest;

namespace {

// Builds n pseudo-random bytes from the seed. The same seed always gives the same bytes, so a
// failing case can be run again exactly.
std::string Garbage(std::size_t n, unsigned seed)
{
    std::mt19937 random(seed);
    std::string out(n, '\0');
    // Only the low byte of each 32-bit draw is kept, so every byte value from 0 to 255 can appear,
    // zero included.
    for (char& c : out)
        c = static_cast<char>(random() & 0xFF);
    return out;
}

// Sorts the cases into groups for the printed summary only. The checks below never compare a
// case's group with what the code actually did.
enum class Ends { Repaired, Refused, Untouched };

const char* NameOf(Ends e)
{
    switch (e) {
    case Ends::Repaired: return "repaired";
    case Ends::Refused: return "refused";
    case Ends::Untouched: return "read as it is";
    }
    // Reached only for a value outside the three enumerators.
    return "";
}

}  // namespace

TEST(HostileFiles, EachIsRepairedOrRefusedAndNothingIsOverwritten)
{
    const Widths w;
    // The healthy five-record book. Most cases expect Book.dat to hold exactly these bytes after
    // the load.
    const std::string five = BookBytes(w, Recs(kFive));
    // Keeps only the first 343 bytes of one record's bytes. Appended after the five records, this
    // gives the first case its partial tail.
    const std::string torn = RecordBytes(w, Contact{"Обрывков"}.rec()).substr(0, 343);
    Widths wide;
    // Several of these widths are above 99, so the book is still well formed but uses unusual
    // field sizes.
    wide.w = {200, 15, 255, 99, 99, 99, 99, 120};
    const std::string wideBook = BookBytes(wide, Recs(kFive));
    const std::string notRegular = " is not a regular file";

    struct Case {
        const char* what;
        std::function<void(const TempFolder&)> make;
        Ends ends;
        std::string loadError;   // "" or the end of the message
        std::size_t listed;      // entries the load lists
        std::string datAfter;    // Book.dat afterwards ("" when not a file)
        std::string checkError;  // the start-up check's settings write
    };
    // The inner lambda copies dat and idx into itself, so each stored make function still works
    // after the temporaries that built it are gone.
    const auto book = [&](std::string dat, std::string idx) {
        return [dat, idx](const TempFolder& d) {
            WriteFile(d.file("Book.dat"), dat);
            WriteFile(d.file("Book.idx"), idx);
        };
    };
    const std::string idx = IdxBytes(kFiveIdx);
    const Case cases[] = {
        {"a partial tail", book(five + torn, idx), Ends::Repaired, "", 5, five, ""},
        {"Count unlike the size",
         book(BookBytes(w, Recs(kFive), 9), idx),
         Ends::Untouched,
         "",
         5,
         BookBytes(w, Recs(kFive), 9),
         ""},
        {"widths above 99",
         book(wideBook, IdxBytes(kFiveIdx)),
         Ends::Untouched,
         "",
         5,
         wideBook,
         ""},
        {"an index of odd size", book(five, idx + "x"), Ends::Repaired, "", 5, five, ""},
        {"an index with a duplicate",
         book(five, IdxBytes({2, 4, 0, 1, 1})),
         Ends::Repaired,
         "",
         5,
         five,
         ""},
        {"an index out of range",
         book(five, IdxBytes({2, 4, 0, 1, 9})),
         Ends::Repaired,
         "",
         5,
         five,
         ""},
        {"an unsorted index",
         book(five, IdxBytes({0, 1, 2, 3, 4})),
         Ends::Repaired,
         "",
         5,
         five,
         ""},
        {"a huge sparse index",
         [&](const TempFolder& d) {
             book(five, idx)(d);
             // Extends Book.idx to about 2 GB without writing any data. A load that read or
             // trusted the whole file would stall here, so the index must be rebuilt instead.
             ASSERT_EQ(::truncate(d.file("Book.idx").c_str(), 2'000'000'000), 0);
         },
         Ends::Repaired,
         "",
         5,
         five,
         ""},
        {"a missing index",
         [&](const TempFolder& d) { WriteFile(d.file("Book.dat"), five); },
         Ends::Repaired,
         "",
         5,
         five,
         ""},
        {"Book.dat a FIFO",
         [](const TempFolder& d) { ASSERT_EQ(::mkfifo(d.file("Book.dat").c_str(), 0600), 0); },
         Ends::Refused,
         notRegular,
         0,
         "",
         ""},
        {"Book.idx a FIFO",
         [&](const TempFolder& d) {
             WriteFile(d.file("Book.dat"), five);
             // Opening a FIFO for reading blocks until a writer appears. The load must notice it
             // is not a regular file and refuse, rather than wait.
             ASSERT_EQ(::mkfifo(d.file("Book.idx").c_str(), 0600), 0);
         },
         Ends::Refused,
         notRegular,
         5,
         five,
         ""},
        {"Book.dat a folder",
         [](const TempFolder& d) { ASSERT_EQ(::mkdir(d.file("Book.dat").c_str(), 0700), 0); },
         Ends::Refused,
         notRegular,
         0,
         "",
         ""},
        {"Book.idx a folder",
         [&](const TempFolder& d) {
             WriteFile(d.file("Book.dat"), five);
             ASSERT_EQ(::mkdir(d.file("Book.idx").c_str(), 0700), 0);
         },
         Ends::Refused,
         notRegular,
         5,
         five,
         ""},
        {"Book.dat a link to a book elsewhere",
         [&](const TempFolder& d) {
             ASSERT_EQ(::mkdir(d.file("elsewhere").c_str(), 0700), 0);
             WriteFile(d.file("elsewhere/Book.dat"), five + torn);
             // The relative target is resolved from the link's own folder. ReadFile below follows
             // the link too, so the repaired bytes are checked in elsewhere/Book.dat.
             ASSERT_EQ(::symlink("elsewhere/Book.dat", d.file("Book.dat").c_str()), 0);
         },
         Ends::Repaired,
         "",
         5,
         five,
         ""},
        {"Book.dat a link to a FIFO",
         [](const TempFolder& d) {
             ASSERT_EQ(::mkfifo(d.file("fifo").c_str(), 0600), 0);
             // Checks that the type is tested on what the link points to, not on the link itself.
             ASSERT_EQ(::symlink("fifo", d.file("Book.dat").c_str()), 0);
         },
         Ends::Refused,
         notRegular,
         0,
         "",
         ""},
        {"Kestovar.ini a FIFO",
         [&](const TempFolder& d) {
             // A healthy book is laid down first, so only the settings file is hostile in this
             // case.
             book(five, idx)(d);
             ASSERT_EQ(::mkfifo(d.file("Kestovar.ini").c_str(), 0600), 0);
         },
         Ends::Refused,
         "",
         5,
         five,
         "Unable to write to "},
        {"Kestovar.ini a folder",
         [&](const TempFolder& d) {
             book(five, idx)(d);
             ASSERT_EQ(::mkdir(d.file("Kestovar.ini").c_str(), 0700), 0);
         },
         Ends::Refused,
         "",
         5,
         five,
         "Unable to write to "},
        {"Kestovar.ini binary garbage",
         [&](const TempFolder& d) {
             book(five, idx)(d);
             WriteFile(d.file("Kestovar.ini"), Garbage(4096, 1));
         },
         Ends::Untouched,
         "",
         5,
         five,
         ""},
        {"Kestovar.ini of 10 MB lines",
         [&](const TempFolder& d) {
             book(five, idx)(d);
             // 10 << 20 is 10,485,760 bytes per line. The second line has no line end, so a reader
             // that waits for one would have to read to the end of the file.
             WriteFile(d.file("Kestovar.ini"),
                       "[Kestovar]\r\nDay=" + std::string(10 << 20, '7') + "\r\n" +
                           std::string(10 << 20, 'x'));
         },
         Ends::Refused,
         "",
         5,
         five,
         "Unable to write to "},
    };

    std::map<std::string, int> tally;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh folder for each case, so no files carry over from the case before.
        TempFolder dir;
        c.make(dir);
        const std::string ini = dir.file("Kestovar.ini");
        // Empty when Kestovar.ini is missing, a FIFO or a folder. In those cases the byte-for-byte
        // check further down is skipped.
        const std::string iniBefore =
            std::filesystem::is_regular_file(ini) ? ReadFile(ini) : std::string();

        Book b(dir.path(), CaselessCp1251Order());
        const std::string error = ErrorOf([&] { b.load(); });
        if (c.loadError.empty()) {
            EXPECT_EQ(error, "");
        } else {
            // Only the end of the message is fixed, because the start can vary.
            EXPECT_TRUE(error.ends_with(c.loadError)) << error;
        }
        EXPECT_EQ(b.size(), c.listed);
        if (!c.datAfter.empty()) {
            EXPECT_EQ(ReadFile(dir.file("Book.dat")), c.datAfter);
            // When the load was refused, the second load is not tried.
            if (c.loadError.empty()) {
                Book again(dir.path(), CaselessCp1251Order());
                // The first load must leave Book.idx in a state the next load accepts as it is.
                // Example: five entries give a 10-byte file of 16-bit positions.
                EXPECT_FALSE(again.load().indexRebuilt);
                EXPECT_EQ(again.index(), b.index());
                EXPECT_EQ(ReadFile(dir.file("Book.idx")).size(), 2 * c.listed);
            }
        }

        // The start-up check reads the settings and the book, never waiting.
        std::uint8_t day = 0;
        std::vector<DueBirthday> list;
        const std::string scanError = ErrorOf([&] {
            // Runs against the same folder after the load, so it sees any repair. It must succeed
            // even when Book.idx is a FIFO or a folder, and fail only when Book.dat is not a
            // regular file.
            FindBirthdays(dir.path(), {2026, 3, 5}, day, list);
        });
        if (c.datAfter.empty()) {
            EXPECT_TRUE(scanError.ends_with(notRegular)) << scanError;
        } else {
            EXPECT_EQ(scanError, "");
            EXPECT_EQ(list.size(), 5u);  // all born on 5 March
        }
        bool always = false;
        Date last{2026, 3, 4};
        const std::string checkError = ErrorOf([&] {
            // The last check date is the day before today, so the check goes on to write
            // Kestovar.ini. The expected error is the fixed text followed by the settings path.
            CheckedToday(dir.path(), {2026, 3, 5}, "dd.MM.yyyy", always, last);
        });
        EXPECT_EQ(checkError, c.checkError.empty() ? "" : c.checkError + ini);
        if (!iniBefore.empty()) {
            // Kept byte for byte, at most with the check's key added.
            const std::string now = ReadFile(ini);
            // Compares only the old length, so a key added at the end is allowed.
            EXPECT_EQ(now.substr(0, iniBefore.size()), iniBefore);
        }
        ++tally[NameOf(c.ends)];
    }
    // The map orders the group names, so the line reads "hostile files: 19 cases: 3 read as it is
    // 8 refused 8 repaired".
    std::printf("hostile files: %zu cases:", std::size(cases));
    for (const auto& [what, n] : tally)
        std::printf(" %d %s", n, what.c_str());
    std::printf("\n");
}
