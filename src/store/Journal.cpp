#include "store/Journal.h"

#include "base/Errors.h"
#include "base/File.h"

#include <algorithm>
#include <cerrno>

namespace kestovar {

namespace {

void PutWord(std::vector<std::uint8_t>& out, std::uint16_t w)
{
    out.push_back(static_cast<std::uint8_t>(w & 0xFF));
    out.push_back(static_cast<std::uint8_t>(w >> 8));
}

void PutLong(std::vector<std::uint8_t>& out, std::uint32_t v)
{
    PutWord(out, static_cast<std::uint16_t>(v & 0xFFFF));
    PutWord(out, static_cast<std::uint16_t>(v >> 16));
}

std::uint16_t Word(const std::uint8_t* p)
{
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

std::uint32_t Long(const std::uint8_t* p)
{
    return static_cast<std::uint32_t>(Word(p)) | (static_cast<std::uint32_t>(Word(p + 2)) << 16);
}

}  // namespace

// ---- The marks ----------------------------------------------------------------

JournalMark JournalMark::ForDeletion(std::vector<std::uint16_t> index, std::uint16_t freed,
                                     std::size_t n, const Offsets& offsets,
                                     const std::vector<std::uint8_t>& moved)
{
    return {Kind::Deletion,
            std::move(index),
            freed,
            static_cast<std::uint32_t>(RecordOffset(n, offsets)),
            Crc32(moved.data(), moved.size())};
}

JournalMark JournalMark::ForEdit(std::vector<std::uint16_t> index, std::uint16_t slot,
                                 std::size_t n, const Offsets& offsets,
                                 const std::vector<std::uint8_t>& record)
{
    // Book.dat with the journal after the n records.
    return {Kind::Edit,
            std::move(index),
            slot,
            static_cast<std::uint32_t>(RecordOffset(n + 1, offsets)),
            Crc32(record.data(), record.size())};
}

JournalMark JournalMark::ForImport(std::vector<std::uint16_t> index, std::size_t n,
                                   const Offsets& offsets, const std::uint8_t* records,
                                   std::size_t count)
{
    // Book.dat with all the new records.
    return {Kind::Import,
            std::move(index),
            static_cast<std::uint16_t>(count),
            static_cast<std::uint32_t>(RecordOffset(n + count, offsets)),
            Crc32(records, count * offsets.recordLength())};
}

std::vector<std::uint8_t> JournalMark::encode() const
{
    std::vector<std::uint8_t> out;
    out.reserve(2 * (index.size() + kMarkTrailerWords));
    for (const std::uint16_t r : index)
        PutWord(out, r);
    PutWord(out, arg);
    PutLong(out, datSize);
    PutLong(out, dataCheck);
    PutWord(out, static_cast<std::uint16_t>(kind));
    PutLong(out, Crc32(out.data(), out.size()));
    return out;
}

std::optional<JournalMark> JournalMark::Decode(const std::vector<std::uint8_t>& raw)
{
    const std::size_t size = raw.size();
    if (size % 2 != 0 || size < 2 * kMarkTrailerWords)
        return std::nullopt;
    const std::uint8_t* end = raw.data() + size;
    // The kind first: a plain index is not worth the check of its bytes.
    const std::uint16_t kind = Word(end - 6);
    if (kind != static_cast<std::uint16_t>(Kind::Import) &&
        kind != static_cast<std::uint16_t>(Kind::Edit) &&
        kind != static_cast<std::uint16_t>(Kind::Deletion))
        return std::nullopt;
    if (Long(end - 4) != Crc32(raw.data(), size - 4))
        return std::nullopt;
    JournalMark mark;
    mark.kind = static_cast<Kind>(kind);
    mark.dataCheck = Long(end - 10);
    mark.datSize = Long(end - 14);
    mark.arg = Word(end - 16);
    const std::size_t words = size / 2 - kMarkTrailerWords;
    mark.index.resize(words);
    for (std::size_t p = 0; p < words; ++p)
        mark.index[p] = Word(raw.data() + 2 * p);
    return mark;
}

// ---- The changes' side ------------------------------------------------------

void WriteMark(ByteFile& idx, const JournalMark& mark)
{
    WriteIndexBytes(idx, mark.encode());
}

void DropMark(ByteFile& idx, std::size_t entries)
{
    idx.truncate(2 * entries);
    idx.flush();
}

bool CutBack(ByteFile& dat, std::uint64_t end, const BookHeader* header)
{
    try {
        if (dat.size() != end) {
            dat.truncate(end);
            if (header) {
                const auto encoded = header->Encode();
                dat.seek(0);
                dat.write(encoded.data(), encoded.size());
            }
            dat.flush();
        }
        return true;
    } catch (const KestovarError&) {
        return false;
    }
}

// ---- The load's side --------------------------------------------------------

std::optional<std::vector<std::uint8_t>> ReadIndexFile(const std::string& path, std::size_t n)
{
    try {
        ByteFile idx(path, ByteFile::Mode::ReadOnly);
        const std::uint64_t limit = 2 * (n + kMarkTrailerWords);
        const std::uint64_t size = idx.size();
        if (size % 2 != 0 || size > limit)
            return std::nullopt;
        return idx.readAll(limit);
    } catch (const IoError&) {
        return std::nullopt;
    }
}

namespace {

// CRC-32 of count records from record first on.
std::uint32_t RecordsCheck(ByteFile& dat, const Offsets& offsets, std::size_t first,
                           std::size_t count)
{
    const std::size_t recLen = offsets.recordLength();
    std::uint32_t crc = 0;
    ForEachRecordBlock(
        dat, offsets, first, count, [&](std::size_t, const std::uint8_t* block, std::size_t k) {
            crc = Crc32(block, k * recLen, crc);
        });
    return crc;
}

// An import: the records before it, the old index for them, and the new
// records after them, all of them or some.
MarkOutcome ObeyImport(const JournalMark& mark, const std::vector<std::uint8_t>& raw, ByteFile& dat,
                       const Offsets& offsets, const Collation& less, NameList& records,
                       BookRepair& repair)
{
    const std::size_t n = records.size();
    const std::size_t before = mark.index.size();
    const std::size_t k = mark.arg;
    if (k == 0 || before + k > kMaxRecords || mark.datSize != RecordOffset(before + k, offsets) ||
        n < before || n > before + k)
        return {};
    auto old = IndexOrder(raw, records, before, less);
    if (!old)
        return {};
    if (n == before + k && RecordsCheck(dat, offsets, before, k) == mark.dataCheck) {
        // Every new record reached the disk: the import is kept, and its
        // names go into the list as the import placed them.
        return {MarkOutcome::Change::ImportFinished, MergedOrder(records, *old, before, less)};
    }
    // Some did not: the book before the import, and what the import wrote
    // goes aside.
    records.truncate(before);
    repair.keep = before;
    if (n > before)
        repair.cause = TailCause::Import;
    return {MarkOutcome::Change::ImportUndone, std::move(old)};
}

// An edit or a deletion of a book of n - 1 records: the last record is the
// edit's journal or the record that moves into the freed slot.
MarkOutcome ObeyEditOrDeletion(const JournalMark& mark, const std::vector<std::uint8_t>& raw,
                               ByteFile& dat, const Offsets& offsets, const Collation& less,
                               NameList& records, BookRepair& repair)
{
    const std::size_t n = records.size();
    if (n < 2 || mark.datSize != RecordOffset(n, offsets) || mark.index.size() != n - 1 ||
        mark.arg >= n - 1)
        return {};
    const bool lastWhole = RecordsCheck(dat, offsets, n - 1, 1) == mark.dataCheck;
    if (mark.kind == JournalMark::Kind::Edit && !lastWhole) {
        // A journal that never reached the disk whole: the edit had not
        // begun to overwrite its slot.
        records.truncate(n - 1);
        repair.keep = n - 1;
        repair.cause = TailCause::Journal;
        return {};
    }
    if (!lastWhole)
        return {};
    repair.copyInto = mark.arg;
    records.replace(mark.arg, records[n - 1]);
    records.truncate(n - 1);
    return {mark.kind == JournalMark::Kind::Edit ? MarkOutcome::Change::EditFinished
                                                 : MarkOutcome::Change::DeletionFinished,
            IndexOrder(raw, records, n - 1, less)};
}

// Writes bytes into a new file beside Book.dat; returns its path. Never over
// an earlier one: each piece keeps its own file.
std::string KeepAside(const std::string& datPath, const std::uint8_t* bytes, std::size_t n)
{
    const std::string base = datPath + ".tail";
    for (int i = 1;; ++i) {
        const std::string path = i == 1 ? base : base + "." + std::to_string(i);
        try {
            CreateFileAtomically(path, bytes, n);
            return path;
        } catch (const IoError& e) {
            if (e.code() == IoError::FromErrno(EEXIST).code() && i < 1000)
                continue;
            throw;
        }
    }
}

// Moves the end of Book.dat, from byte wholeEnd on, into a file of its own
// and cuts it off; returns that file's path.
std::string KeepTail(ByteFile& dat, const std::string& datPath, std::uint64_t wholeEnd)
{
    std::vector<std::uint8_t> tail(static_cast<std::size_t>(dat.size() - wholeEnd));
    dat.seek(wholeEnd);
    dat.read(tail.data(), tail.size());
    const std::string path = KeepAside(datPath, tail.data(), tail.size());
    // Kept on disk before it is cut.
    dat.truncate(wholeEnd);
    dat.flush();
    return path;
}

}  // namespace

MarkOutcome ObeyMark(const JournalMark& mark, const std::vector<std::uint8_t>& raw, ByteFile& dat,
                     const Offsets& offsets, const Collation& less, NameList& records,
                     BookRepair& repair)
{
    if (mark.kind == JournalMark::Kind::Import)
        return ObeyImport(mark, raw, dat, offsets, less, records, repair);
    return ObeyEditOrDeletion(mark, raw, dat, offsets, less, records, repair);
}

std::string RepairBook(ByteFile& dat, const std::string& datPath, const Offsets& offsets,
                       const BookRepair& repair)
{
    // First what goes off the end: kept aside, then cut.
    std::string keptIn;
    const std::uint64_t keepEnd = kHeaderSize + repair.keep * offsets.recordLength();
    if (keepEnd < dat.size())
        keptIn = KeepTail(dat, datPath, keepEnd);
    if (!repair.copyInto)
        return keptIn;
    // Then the last record goes into its slot (an edit's journal, or the
    // record a deletion moves), and its copy at the end is cut off. What the
    // slot held is what the user asked to replace or delete.
    const std::size_t recLen = offsets.recordLength();
    const std::size_t last = static_cast<std::size_t>(repair.keep) - 1;
    std::vector<std::uint8_t> source(recLen), slot(recLen);
    dat.seek(RecordOffset(last, offsets));
    dat.read(source.data(), recLen);
    dat.seek(RecordOffset(*repair.copyInto, offsets));
    dat.read(slot.data(), recLen);
    if (slot != source) {
        dat.seek(RecordOffset(*repair.copyInto, offsets));
        dat.write(source.data(), recLen);
        dat.flush();
    }
    dat.truncate(RecordOffset(last, offsets));
    dat.flush();
    return keptIn;
}

}  // namespace kestovar
