// The journal's marks against the bytes that the format describes, written
// here independently, and the cut that undoes a failed change.

#include "support/BookBytes.h"

#include "store/Journal.h"

#include "base/File.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

using namespace kestovar;
using namespace booktest;

namespace {

std::vector<std::uint8_t> Bytes(const std::string& s)
{
    return std::vector<std::uint8_t>(s.begin(), s.end());
}

// Narrow records of 8 + 3 * 3 + 7 = 24 bytes.
Widths Narrow()
{
    Widths w;
    w.w = {8, 3, 0, 0, 0, 0, 0, 0};
    return w;
}

Offsets OffsetsOf(const Widths& w)
{
    const std::string head = HeaderBytes(w, 0);
    return CalcOffsets(BookHeader::Decode(reinterpret_cast<const std::uint8_t*>(head.data())));
}

}  // namespace

TEST(JournalMarks, EachChangeWritesTheMarkOfItsKind)
{
    const Widths w = Narrow();
    const Offsets offsets = OffsetsOf(w);
    const std::size_t len = w.length();
    ASSERT_EQ(offsets.recordLength(), len);
    const std::string one = RecordBytes(w, Named("Moved"));
    const std::string three =
        RecordBytes(w, Named("A")) + RecordBytes(w, Named("B")) + RecordBytes(w, Named("C"));
    const struct {
        const char* change;
        JournalMark mark;
        std::string bytes;
    } cases[] = {
        // A deletion from a book of 4: Book.dat keeps its size, the last
        // record (which moves) is covered.
        {"deletion",
         JournalMark::ForDeletion({2, 0, 1}, 1, 4, offsets, Bytes(one)),
         MarkBytes(
             MarkKind::Deletion, {2, 0, 1}, 1, static_cast<std::uint32_t>(28 + 4 * len), one)},
        // An edit of a book of 3: Book.dat with the journal after them.
        {"edit",
         JournalMark::ForEdit({0, 2, 1}, 2, 3, offsets, Bytes(one)),
         MarkBytes(MarkKind::Edit, {0, 2, 1}, 2, static_cast<std::uint32_t>(28 + 4 * len), one)},
        // An import of 3 into a book of 2: the old index, all new records covered.
        {"import",
         JournalMark::ForImport(
             {1, 0}, 2, offsets, reinterpret_cast<const std::uint8_t*>(three.data()), 3),
         MarkBytes(MarkKind::Import, {1, 0}, 3, static_cast<std::uint32_t>(28 + 5 * len), three)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.change);
        EXPECT_EQ(c.mark.encode(), Bytes(c.bytes));
        const auto decoded = JournalMark::Decode(Bytes(c.bytes));
        ASSERT_TRUE(decoded.has_value());
        EXPECT_EQ(decoded->kind, c.mark.kind);
        EXPECT_EQ(decoded->index, c.mark.index);
        EXPECT_EQ(decoded->arg, c.mark.arg);
        EXPECT_EQ(decoded->datSize, c.mark.datSize);
        EXPECT_EQ(decoded->dataCheck, c.mark.dataCheck);
    }
}

TEST(JournalMarks, OnlyAWholeMarkIsTakenForOne)
{
    const std::string mark = MarkBytes(MarkKind::Edit, {1, 0}, 1, 100, "journal");
    std::string flipped = mark;
    flipped[0] ^= 1;
    // A plain index whose last words look like a trailer of an unknown kind.
    std::string otherKind = mark;
    otherKind[mark.size() - 6] = '\xFC';
    const struct {
        const char* what;
        std::string raw;
        bool taken;
    } cases[] = {
        {"a mark", mark, true},
        {"a mark without its index", MarkBytes(MarkKind::Import, {}, 2, 76, "two"), true},
        {"a plain index", IdxBytes({0, 1, 2, 3, 4, 5, 6, 7, 8}), false},
        {"a byte changed", flipped, false},
        {"another kind", otherKind, false},
        {"its last byte missing", mark.substr(0, mark.size() - 1), false},
        {"shorter than a trailer", mark.substr(mark.size() - 14), false},
        {"nothing", "", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(JournalMark::Decode(Bytes(c.raw)).has_value(), c.taken) << c.what;
}

TEST(JournalCutBack, UndoesWhatAFailedChangeAppended)
{
    const Widths w = Narrow();
    const std::string before = BookBytes(w, {Named("A"), Named("B")});
    const std::string appended = BookBytes(w, {Named("A"), Named("B"), Named("C")});
    const std::string oldHead = before.substr(0, 28);
    const BookHeader header =
        BookHeader::Decode(reinterpret_cast<const std::uint8_t*>(oldHead.data()));
    const struct {
        const char* what;
        std::string file;
        const BookHeader* header;
        std::string after;
    } cases[] = {
        // The new header goes too when one is given, not otherwise.
        {"a record and its header", appended, &header, before},
        {"a record, the header kept", appended, nullptr, appended.substr(0, before.size())},
        {"part of a record", before + "torn", nullptr, before},
        // Nothing appended: nothing is written, not even the header.
        {"nothing", appended.substr(0, before.size()), &header, appended.substr(0, before.size())},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder dir;
        WriteFile(dir.file("Book.dat"), c.file);
        {
            ByteFile dat(dir.file("Book.dat"), ByteFile::Mode::ReadWrite);
            EXPECT_TRUE(CutBack(dat, before.size(), c.header));
        }
        EXPECT_EQ(ReadFile(dir.file("Book.dat")), c.after);
    }
}

TEST(JournalCutBack, SaysSoWhenTheCutFails)
{
    const Widths w = Narrow();
    const std::string before = BookBytes(w, {Named("A")});
    TempFolder dir;
    WriteFile(dir.file("Book.dat"), before + "torn");
    ByteFile dat(dir.file("Book.dat"), ByteFile::Mode::ReadOnly);
    EXPECT_FALSE(CutBack(dat, before.size(), nullptr));
    EXPECT_EQ(ReadFile(dir.file("Book.dat")), before + "torn");
}
