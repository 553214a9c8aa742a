// The load of a book from any bytes in Book.dat and Book.idx: it opens the
// book or raises one of the program's errors; it never crashes, never takes
// more memory than the files call for, never makes a whole record disappear
// (what it cuts off is kept in a file beside the book; only finishing an
// edit or a deletion that a mark proves replaces a record), and a book that
// loaded lists every record once and loads again the same without writing
// anything.
//
// Input: a flags byte (bit 0: Book.idx exists; bit 1: Book.dat does not),
// the length of Book.dat as a 16-bit word, Book.dat, then Book.idx.

#include "FuzzInput.h"

#include "base/Cp1251.h"
#include "base/Errors.h"
#include "store/Book.h"

#include <filesystem>
#include <map>
#include <vector>

using namespace kestovar;

namespace {

// The whole records of bytes, from offset from on, counted by their bytes.
std::map<std::string_view, int> WholeRecords(std::string_view bytes, std::size_t from,
                                             std::size_t recLen)
{
    std::map<std::string_view, int> out;
    for (std::size_t at = from; at + recLen <= bytes.size(); at += recLen)
        ++out[bytes.substr(at, recLen)];
    return out;
}

// Every whole record of before is in Book.dat, in a kept file, or is the one
// that the mark's slot held when the load finished an edit or a deletion.
void CheckNoRecordLost(std::string_view before, std::string_view idx,
                       const Book::LoadReport* report)
{
    if (before.size() < kHeaderSize)
        return;
    const BookHeader header =
        BookHeader::Decode(reinterpret_cast<const std::uint8_t*>(before.data()));
    const std::size_t recLen = CalcOffsets(header).recordLength();
    const std::string after = fuzz::ReadFile(fuzz::ScratchFolder() + "/Book.dat");
    std::vector<std::string> kept;
    for (const auto& e : std::filesystem::directory_iterator(fuzz::ScratchFolder()))
        if (e.path().filename().string().starts_with("Book.dat.tail"))
            kept.push_back(fuzz::ReadFile(e.path().string()));
    auto found = WholeRecords(after, kHeaderSize, recLen);
    for (const std::string& bytes : kept)
        for (const auto& [rec, count] : WholeRecords(bytes, 0, recLen))
            found[rec] += count;
    if (report && (report->editFinished || report->deletionFinished) && idx.size() >= 16) {
        const auto* arg = reinterpret_cast<const std::uint8_t*>(idx.data() + idx.size() - 16);
        const std::size_t at =
            kHeaderSize + static_cast<std::size_t>(arg[0] | (arg[1] << 8)) * recLen;
        if (at + recLen <= before.size())
            ++found[before.substr(at, recLen)];
    }
    for (const auto& [rec, count] : WholeRecords(before, kHeaderSize, recLen))
        if (found[rec] < count)
            fuzz::Fail("a whole record is gone, and kept nowhere");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::Input in(data, size);
    const std::uint8_t flags = in.byte();
    const std::string_view dat = in.take(in.word());
    const std::string_view idx = in.rest();

    const std::string& folder = fuzz::ScratchFolder();
    fuzz::EmptyScratchFolder();
    Book book(folder, CaselessCp1251Order());
    if (!(flags & 2))
        fuzz::WriteFile(book.datPath(), dat);
    if (flags & 1)
        fuzz::WriteFile(book.idxPath(), idx);

    Book::LoadReport report;
    try {
        report = book.load();
    } catch (const KestovarError&) {
        if (!(flags & 2))
            CheckNoRecordLost(dat, (flags & 1) ? idx : std::string_view(), nullptr);
        return 0;
    }
    if (!(flags & 2))
        CheckNoRecordLost(dat, (flags & 1) ? idx : std::string_view(), &report);

    // Every record once, in a list as long as the header's count.
    const std::size_t count = book.header().Count;
    if (book.size() != count || book.index().size() != count)
        fuzz::Fail("the list and the header's count differ");
    std::vector<bool> seen(count);
    for (const std::uint16_t rec : book.index()) {
        if (rec >= count || seen[rec])
            fuzz::Fail("the index names a record twice or one past the count");
        seen[rec] = true;
    }

    // What the load left is a book that loads as it is.
    const std::string datAfter = fuzz::ReadFile(book.datPath());

    // Each position shows its record's name, and the search finds that name
    // there or at an equal one before it.
    for (std::size_t pos = 0; pos < count; ++pos) {
        const std::uint64_t at = RecordOffset(book.recordAt(pos), book.offsets());
        if (at + book.header().LenFIO > datAfter.size())
            fuzz::Fail("a listed record lies past the end of Book.dat");
        const std::string_view field(datAfter.data() + at, book.header().LenFIO);
        const std::string_view name = field.substr(0, field.find('\0'));
        if (book.nameBytes(pos) != name)
            fuzz::Fail("the list shows another name than the record holds");
        const long found = book.findPrefix(UpperCase1251(name));
        if (!name.empty() && (found < 0 || static_cast<std::size_t>(found) > pos))
            fuzz::Fail("the search misses a listed name");
    }

    const std::string idxAfter = fuzz::ReadFile(book.idxPath());
    Book again(folder, CaselessCp1251Order());
    try {
        again.load();
    } catch (const KestovarError&) {
        fuzz::Fail("a book that loaded once does not load again");
    }
    if (again.index() != book.index())
        fuzz::Fail("the second load orders the book differently");
    if (fuzz::ReadFile(book.datPath()) != datAfter || fuzz::ReadFile(book.idxPath()) != idxAfter)
        fuzz::Fail("the second load changed the files");

    // Showing entries and searching.
    Entry rec;
    for (std::size_t pos = 0; pos < count && pos < 64; ++pos) {
        try {
            book.readEntry(pos, rec);
        } catch (const KestovarError&) {
        }
    }
    if (count > 0)
        (void)book.findPrefix(book.nameBytes(count - 1).substr(0, 2));
    return 0;
}
