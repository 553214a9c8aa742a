// Book.stamp: a start trusts Book.idx's order only when the stamp vouches for
// the names, the index and the collation it finds, and never lets a wrong
// index through, whatever changed behind the stamp and however a change
// stopped.

#include "support/BookBytes.h"
#include "support/CrashModel.h"
#include "support/FileFaults.h"

#include "store/Book.h"
#include "store/IndexStamp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <numeric>
#include <random>
#include <set>

#include <fcntl.h>
#include <sys/stat.h>

using namespace kestovar;
using namespace booktest;

namespace {

// Enough names that the book keeps a stamp.
constexpr std::size_t kNames = 1200;

// The tests' own order: capitals of А..я and the space, as bytes.
unsigned Key(char16_t c)
{
    if (c >= 0x430 && c <= 0x44F)
        return c - 0x20;
    return c;
}

bool TestLess(std::u16string_view a, std::u16string_view b)
{
    return std::lexicographical_compare(
        a.begin(), a.end(), b.begin(), b.end(), [](char16_t x, char16_t y) {
            return Key(x) < Key(y);
        });
}

unsigned char ByteKey(char c)
{
    const auto b = static_cast<unsigned char>(c);
    return b >= 0xE0 ? static_cast<unsigned char>(b - 0x20) : b;
}

bool BytesLess(const std::string& a, const std::string& b)
{
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return ByteKey(x) < ByteKey(y);
    });
}

// A collation with a name that counts how often it is asked: no byte is
// plain, so every comparison of a check goes through it.
struct Counted {
    std::shared_ptr<long> asked = std::make_shared<long>(0);
    Collation collation(const std::string& name = "test order 1") const
    {
        auto count = asked;
        return Collation(
            [count](std::u16string_view a, std::u16string_view b) {
                ++*count;
                return TestLess(a, b);
            },
            [name] { return name; },
            [] { return ByteWeights(); });
    }
};

// Names of a few mixed-case Cyrillic letters and spaces, in record order.
std::vector<std::string> Names(std::size_t n, unsigned seed)
{
    std::mt19937 random(seed);
    std::vector<std::string> names;
    for (std::size_t i = 0; i < n; ++i) {
        std::string name;
        const std::size_t length = 2 + random() % 9;
        for (std::size_t j = 0; j < length; ++j) {
            const unsigned r = random() % 70;
            name += r < 4 && j > 0 ? ' ' : static_cast<char>(0xC0 + r % 64);
        }
        names.push_back(name);
    }
    return names;
}

std::vector<std::uint16_t> SortedIndex(const std::vector<std::string>& names)
{
    std::vector<std::uint16_t> order(names.size());
    std::iota(order.begin(), order.end(), std::uint16_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::uint16_t a, std::uint16_t b) {
        return BytesLess(names[a], names[b]);
    });
    return order;
}

class IndexStampTest : public testing::Test {
protected:
    std::string dat() const { return dir.file("Book.dat"); }
    std::string idx() const { return dir.file("Book.idx"); }
    std::string stamp() const { return dir.file("Book.stamp"); }

    void writeBook(const std::vector<std::string>& names)
    {
        std::vector<Rec> recs;
        for (const std::string& name : names) {
            Rec r;
            r.text[0] = name;
            recs.push_back(r);
        }
        WriteFile(dat(), BookBytes(Widths{}, recs));
        WriteFile(idx(), IdxBytes(SortedIndex(names)));
    }

    // Loads the book anew; returns how many comparisons the load asked for.
    long load(const std::string& collationName = "test order 1")
    {
        *counted.asked = 0;
        book = std::make_unique<Book>(dir.path(), counted.collation(collationName));
        EXPECT_EQ(ErrorOf([&] { book->load(); }), "");
        return *counted.asked;
    }

    // The list is in the tests' own order and lists every record once.
    void expectInOrder() const
    {
        std::vector<std::uint16_t> seen(book->index());
        std::sort(seen.begin(), seen.end());
        for (std::size_t p = 0; p < seen.size(); ++p)
            ASSERT_EQ(seen[p], p);
        for (std::size_t p = 1; p < book->size(); ++p) {
            ASSERT_FALSE(
                BytesLess(std::string(book->nameBytes(p)), std::string(book->nameBytes(p - 1))))
                << "position " << p;
        }
    }

    // Rewrites the stamp with both files' identity as they stand now: what a
    // change in the same tick of the clock as the stamp would leave.
    void forgeIdentity() const
    {
        auto s = ReadIndexStamp(stamp());
        ASSERT_TRUE(s.has_value());
        s->dat = *FileIdentity::OfPath(dat());
        s->idx = *FileIdentity::OfPath(idx());
        WriteIndexStamp(stamp(), *s);
    }

    TempFolder dir;
    Counted counted;
    std::unique_ptr<Book> book;
};

// Writes bytes into the file at offset, and sets its modification time back
// to what it was.
void Overwrite(const std::string& path, std::uint64_t offset, const std::string& bytes)
{
    struct stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset)),
              static_cast<ssize_t>(bytes.size()));
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::futimens(fd, times), 0);
    ::close(fd);
}

Entry Person(const char* name)
{
    Entry e;
    e.FIO = name;
    return e;
}

std::uint64_t NameAt(std::size_t record)
{
    return 28 + record * Widths{}.length();
}

}  // namespace

// Any one bit changed, and any length, changes the check: the tail that is
// not a whole word, and zeros added at the end, included.
TEST(ContentCheck, EveryBitAndTheLengthCount)
{
    std::string bytes(77, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i * 37 + 11);
    std::set<std::uint64_t> seen;
    for (std::size_t n = 0; n <= bytes.size(); ++n)
        seen.insert(ContentCheck(bytes.data(), n));
    seen.insert(ContentCheck((bytes + '\0').data(), bytes.size() + 1));
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        for (int bit = 0; bit < 8; ++bit) {
            std::string changed = bytes;
            changed[i] = static_cast<char>(changed[i] ^ (1 << bit));
            seen.insert(ContentCheck(changed.data(), changed.size()));
        }
    }
    EXPECT_EQ(seen.size(), bytes.size() + 2 + 8 * bytes.size());
}

TEST_F(IndexStampTest, AMatchingStampSparesTheComparisonsAndEveryChangeKeepsItTrue)
{
    const auto names = Names(kNames, 1);
    writeBook(names);
    // Without a stamp the collation is asked of every two neighbours in the
    // list, but for one and the same name twice.
    const auto index = SortedIndex(names);
    long neighbours = 0;
    for (std::size_t p = 1; p < index.size(); ++p)
        neighbours += names[index[p]] != names[index[p - 1]];
    EXPECT_GE(load(), neighbours);
    ASSERT_TRUE(ReadIndexStamp(stamp()).has_value());
    EXPECT_EQ(load(), 0);
    expectInOrder();

    const struct {
        const char* what;
        std::function<void(Book&)> change;
    } changes[] = {
        {"add", [](Book& b) { b.add(Person("Аарон")); }},
        {"edit", [](Book& b) { b.edit(7, Person("Яхонтов")); }},
        {"remove", [](Book& b) { b.remove(3); }},
        {"import",
         [](Book& b) {
             b.importBatch({Person("Юрьев"), Person("Бобров")});
         }},
    };
    for (const auto& c : changes) {
        SCOPED_TRACE(c.what);
        c.change(*book);
        const std::vector<std::uint16_t> index = book->index();
        EXPECT_EQ(load(), 0);
        EXPECT_EQ(book->index(), index);
        expectInOrder();
    }
}

TEST_F(IndexStampTest, AStaleStampNeverLetsAWrongIndexThrough)
{
    const auto names = Names(kNames, 2);
    const auto index = SortedIndex(names);
    const std::uint16_t first = index.front(), last = index.back();
    const struct {
        const char* what;
        std::function<void()> change;  // behind the stamp's back
        bool forge;                    // and the stamp made to match the files' identity
        std::string collation = "test order 1";
    } cases[] = {
        {"a name rewritten in place, the time set back",
         [&] { Overwrite(dat(), NameAt(first), Cp("ЯЯЯ")); },
         false},
        {"a name rewritten within the stamp's tick",
         [&] { Overwrite(dat(), NameAt(first), Cp("ЯЯЯ")); },
         true},
        {"two names swapped",
         [&] {
             Overwrite(dat(), NameAt(first), names[last] + std::string(1, '\0'));
             Overwrite(dat(), NameAt(last), names[first] + std::string(1, '\0'));
         },
         true},
        {"two entries of Book.idx swapped",
         [&] {
             auto swapped = index;
             std::swap(swapped.front(), swapped.back());
             Overwrite(idx(), 0, IdxBytes(swapped));
         },
         true},
        {"the same bytes cut into other names",
         [&] {
             // Records 0 and 1 hold "XY" and "Z"; now "X" and "YZ".
             const std::string& a = names[0];
             Overwrite(dat(), NameAt(0), a.substr(0, a.size() - 1) + std::string(1, '\0'));
             Overwrite(dat(), NameAt(1), a.back() + names[1] + std::string(1, '\0'));
         },
         true},
        {"Book.dat replaced by another of the same size and time",
         [&] {
             struct stat before {};
             ::stat(dat().c_str(), &before);
             std::string bytes = ReadFile(dat());
             bytes.replace(NameAt(first), 3, Cp("ЯЯЯ"));
             WriteFile(dat() + ".new", bytes);
             const timespec times[2] = {before.st_atim, before.st_mtim};
             ::utimensat(AT_FDCWD, (dat() + ".new").c_str(), times, 0);
             std::rename((dat() + ".new").c_str(), dat().c_str());
         },
         true},
        {"another collation, nothing else", [] {}, false, "test order 2"},
        {"a torn stamp", [&] { ::truncate(stamp().c_str(), 20); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        writeBook(names);
        load();
        ASSERT_EQ(load(), 0) << "the stamp was not trusted to begin with";
        c.change();
        if (c.forge)
            forgeIdentity();
        EXPECT_GT(load(c.collation), 0) << "the stamp vouched for what it did not see";
        expectInOrder();
    }
}

// A change stopped at each of its calls, and a power loss at each, with
// every outcome of the writes not flushed yet (the stamp's among them): the
// next start lists every record once, in order.
TEST_F(IndexStampTest, EveryStopOfAChangeLeavesAStampThatTellsTheTruth)
{
    const auto names = Names(kNames, 3);
    const struct {
        const char* what;
        std::function<void(Book&)> change;
    } changes[] = {
        {"add", [](Book& b) { b.add(Person("Аарон")); }},
        {"edit", [](Book& b) { b.edit(0, Person("Яхонтов")); }},
        {"remove", [](Book& b) { b.remove(0); }},
        {"import",
         [](Book& b) {
             b.importBatch({Person("Юрьев"), Person("Бобров")});
         }},
    };
    for (const auto& c : changes) {
        SCOPED_TRACE(c.what);
        writeBook(names);
        load();
        fault::FailAtWrite(0);
        c.change(*book);
        const long calls = fault::WritesSoFar();
        // calls + 1: the change ran to its end.
        for (long k = 1; k <= calls + 1; ++k) {
            std::size_t outcomes = 1;
            for (std::size_t o = 0; o < outcomes; ++o) {
                SCOPED_TRACE(testing::Message() << "stop at call " << k << ", outcome " << o);
                writeBook(names);
                load();
                fault::RecordUnflushed(true);
                fault::FailFromWrite(k);
                ErrorOf([&] { c.change(*book); });
                fault::FailAtWrite(0);
                book.reset();
                if (o == 0)
                    outcomes = fault::CrashOutcomes();
                fault::ApplyCrashOutcome(o);
                load();
                expectInOrder();
            }
        }
    }
}
