#include "store/Book.h"

#include "base/File.h"
#include "base/Cp1251.h"
#include "base/Errors.h"

#include <algorithm>
#include <cerrno>
#include <array>
#include <bit>
#include <cstring>
#include <exception>
#include <numeric>
#include <optional>
#include <stdexcept>
#include <sys/stat.h>

namespace kestovar {

namespace {

// Reads Book.dat this many bytes at a time (whole records).
constexpr std::size_t kReadBlock = 1 << 20;

// Ends Book.idx while a deletion is under way; no record has this number.
constexpr std::uint16_t kDeletionMark = 0xFFFF;
// Ends Book.idx while an edit is under way.
constexpr std::uint16_t kEditMark = 0xFFFE;

// UpperCase1251 as a table, for the comparisons of a sort.
constexpr std::array<unsigned char, 256> kUpper = [] {
    std::array<unsigned char, 256> t{};
    for (unsigned b = 0; b < 256; ++b)
        t[b] = UpperCase1251(static_cast<unsigned char>(b));
    return t;
}();

// The sort key of one character: its upper-cased cp1251 byte; a character
// cp1251 lacks sorts after all of them, by its code unit.
inline unsigned OrderKey(char16_t c)
{
    if (c < 0x80)
        return kUpper[c];
    if (c >= 0x0410 && c <= 0x044F)
        return kUpper[0xC0 + (c - 0x0410)];
    if (const auto byte = UnicodeToCp1251(c))
        return kUpper[*byte];
    return 0x100u + c;
}

// Book.idx as it stands on disk for an index.
std::vector<std::uint8_t> IndexBytes(const std::vector<std::uint16_t>& index)
{
    std::vector<std::uint8_t> raw(2 * index.size());
    if constexpr (std::endian::native == std::endian::little) {
        if (!index.empty())
            std::memcpy(raw.data(), index.data(), raw.size());
    } else {
        for (std::size_t p = 0; p < index.size(); ++p) {
            raw[2 * p] = static_cast<std::uint8_t>(index[p] & 0xFF);
            raw[2 * p + 1] = static_cast<std::uint8_t>(index[p] >> 8);
        }
    }
    return raw;
}

// Writes the whole index over Book.idx and flushes it. The load checks
// Book.idx against Book.dat and rebuilds it when they differ, so a write
// stopped half-way costs at most a rebuild; writing in place saves the
// temporary file and the folder sync of a replacement.
void WriteIndex(ByteFile& idx, const std::vector<std::uint16_t>& index, bool shorter)
{
    const auto raw = IndexBytes(index);
    idx.seek(0);
    if (!raw.empty())
        idx.write(raw.data(), raw.size());
    if (shorter)
        idx.truncate(raw.size());
    idx.flush();
}

// Book.idx for n records: read only when it is no longer than n entries and
// two more (the marks of a deletion, an edit or a batch import end it);
// otherwise, or when it cannot be read, nothing (then it is rebuilt like a
// missing one).
std::optional<std::vector<std::uint8_t>> ReadIndexFile(const std::string& path, std::size_t n)
{
    try {
        ByteFile idx(path, ByteFile::Mode::ReadOnly);
        const std::uint64_t size = idx.size();
        if (size % 2 != 0 || size > 2 * (n + 2))
            return std::nullopt;
        return idx.readAll(2 * (n + 2));
    } catch (const IoError&) {
        return std::nullopt;
    }
}

std::string BaseName(const std::string& path)
{
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string NameBytes(const std::string& utf8)
{
    // EncodeRecord has already refused a name that cp1251 cannot hold.
    return Utf8ToCp1251(utf8).value_or(std::string());
}

} // namespace

NameLess CaselessCp1251Order()
{
    return [](std::u16string_view a, std::u16string_view b) {
        const std::size_t n = std::min(a.size(), b.size());
        for (std::size_t i = 0; i < n; ++i) {
            const unsigned ka = OrderKey(a[i]), kb = OrderKey(b[i]);
            if (ka != kb)
                return ka < kb;
        }
        return a.size() < b.size();
    };
}

Book::Book(std::string programFolder, NameLess less)
    : files_(std::move(programFolder)),
      less_(less ? std::move(less) : CaselessCp1251Order()),
      header_(BookHeader::NewBook()),
      offsets_(CalcOffsets(header_))
{
}

std::optional<std::string> Book::Notice(const LoadReport& report)
{
    std::string notice;
    if (!report.tailKeptIn.empty())
        notice = "Последняя запись Book.dat была записана не полностью: её байты перенесены в файл " +
                 BaseName(report.tailKeptIn) + ", все целые записи открыты.";
    // Nothing of an import that stopped half-way is kept: whoever started it
    // must learn that the cards are not in the book.
    if (report.importUndone)
        notice += std::string(notice.empty() ? "" : "\n") +
                  "Импорт карточек был прерван: книга осталась такой, какой была до него.";
    if (notice.empty())
        return std::nullopt;
    return notice;
}

Book::LoadReport Book::load()
{
    LoadReport report;
    // Replacements that a crash interrupted leave their temporary files.
    RemoveReplacementLeftovers(folder());
    datState_.reset();
    damagedRecord_.reset();
    clearNames();
    index_.clear();
    header_ = BookHeader::NewBook();
    offsets_ = CalcOffsets(header_);

    // Read-write, although the load only reads: a book that cannot be
    // changed is reported now rather than at the first edit.
    std::optional<ByteFile> dat;
    try {
        dat.emplace(datPath(), ByteFile::Mode::ReadWrite);
    } catch (const IoError& e) {
        if (e.code() != IoError::FromErrno(ENOENT).code())
            throw;
        createNewBook();
        report.created = true;
        return report;
    }

    const std::uint64_t fileSize = dat->size();
    if (fileSize < kHeaderSize)
        throw IoError::ReadBeyondEnd();
    std::uint8_t head[kHeaderSize];
    dat->seek(0);
    dat->read(head, kHeaderSize);
    header_ = BookHeader::Decode(head);
    offsets_ = CalcOffsets(header_);
    header_.Count = 0;

    // Every record passes the checks ReadRecord makes; only the name is kept.
    const std::size_t recLen = offsets_.recordLength();
    const std::size_t nameWidth = header_.LenFIO;
    const std::size_t birthday = offsets_.birthday();
    const std::uint64_t whole = (fileSize - kHeaderSize) / recLen;
    bool incompleteTail = (fileSize - kHeaderSize) % recLen != 0;
    std::size_t toRead = static_cast<std::size_t>(whole);
    if (whole > kMaxRecords) {
        // Record numbers are 16-bit: the rest cannot be listed.
        toRead = kMaxRecords;
        incompleteTail = false;
    }
    std::exception_ptr tailFailure;
    if (incompleteTail) {
        // An append cut short: the whole records are the book. The bytes
        // are kept, in case they matter to someone, and the book can be
        // changed again.
        try {
            report.tailKeptIn = keepTail(*dat, RecordOffset(toRead, offsets_));
        } catch (const KestovarError&) {
            tailFailure = std::current_exception();
        }
    }

    NameList records;  // record order
    std::exception_ptr failure;
    try {
        const std::size_t perBlock = std::max<std::size_t>(1, kReadBlock / recLen);
        std::vector<std::uint8_t> block(std::min(perBlock, std::max<std::size_t>(toRead, 1)) * recLen);
        for (std::size_t r = 0; r < toRead;) {
            const std::size_t k = std::min(perBlock, toRead - r);
            dat->seek(RecordOffset(r, offsets_));
            dat->read(block.data(), k * recLen);
            for (std::size_t j = 0; j < k; ++j) {
                const std::uint8_t* rec = block.data() + j * recLen;
                BirthdayWords(rec + birthday);
                const auto* name = reinterpret_cast<const char*>(rec);
                const void* zero = std::memchr(name, 0, nameWidth);
                const std::size_t len =
                    zero ? static_cast<std::size_t>(static_cast<const char*>(zero) - name) : nameWidth;
                records.push_back(std::string_view(name, len));
            }
            r += k;
            if (r == k) {
                // Room for names as long as the first block's, on average.
                records.reserve(toRead, records.bytes().size() * toRead / r * 9 / 8);
            }
        }
    } catch (const KestovarError&) {
        failure = std::current_exception();
        damagedRecord_ = records.size();
    }
    if (!failure)
        failure = tailFailure;

    // After a failed read Book.idx stays as it is: it describes the whole
    // book, of which only a part could be read.
    std::optional<std::vector<std::uint16_t>> order;
    bool rewriteIndex = false;
    if (!failure) {
        const std::size_t n = records.size();
        const auto raw = ReadIndexFile(idxPath(), n);
        if (raw && raw->size() == 2 * n) {
            order = indexOrder(*raw, records, n);
        } else if (raw && toRead == whole && n >= 2 && raw->size() == 2 * (n + 1) &&
                   GetWord(raw->data() + 2 * n) == kDeletionMark) {
            // A deletion stopped after it had copied the last record into the
            // freed slot and before it cut the last slot off (see remove):
            // the index without the copy, the freed slot and the mark. The
            // freed slot must hold the copy; when it does not, the deletion
            // stopped before the copy and the book keeps every record.
            const std::uint16_t freed = GetWord(raw->data() + 2 * (n - 1));
            std::optional<std::vector<std::uint16_t>> shorter;
            if (freed < n - 1 && records[freed] == records[n - 1])
                shorter = indexOrder(*raw, records, n - 1);
            try {
                if (shorter && !sameRecord(*dat, freed, n - 1))
                    shorter.reset();
            } catch (const KestovarError&) {
                shorter.reset();  // cannot compare: list every record
            }
            if (shorter) {
                order = std::move(shorter);
                records.truncate(n - 1);
                report.deletionFinished = true;
                rewriteIndex = true;
                try {
                    dat->truncate(RecordOffset(n - 1, offsets_));
                    dat->flush();
                } catch (const KestovarError&) {
                    // The copy stays in the file until the next load; the
                    // list already leaves it out, as that load will.
                    failure = std::current_exception();
                }
            }
        } else if (raw && toRead == whole && n >= 2 && raw->size() == 2 * (n + 1) &&
                   GetWord(raw->data() + 2 * n) == kEditMark &&
                   GetWord(raw->data() + 2 * (n - 1)) < n - 1) {
            // An edit stopped after its journal, the new record at the end,
            // had reached the disk (see edit): the index of the edited book,
            // the record's slot and the mark. The journal goes into the
            // slot again, whatever the slot holds now, and is cut off.
            const std::uint16_t slot = GetWord(raw->data() + 2 * (n - 1));
            try {
                const std::size_t recLen = offsets_.recordLength();
                std::vector<std::uint8_t> journal(recLen);
                dat->seek(RecordOffset(n - 1, offsets_));
                dat->read(journal.data(), recLen);
                dat->seek(RecordOffset(slot, offsets_));
                dat->write(journal.data(), recLen);
                dat->flush();
                dat->truncate(RecordOffset(n - 1, offsets_));
                dat->flush();
            } catch (const KestovarError&) {
                // The journal stays until the next load, which tries again;
                // the list already shows the book as that load will.
                failure = std::current_exception();
            }
            const std::string journalName(records[n - 1]);
            records.truncate(n - 1);
            records.erase(slot);
            records.insert(slot, journalName);
            order = indexOrder(*raw, records, n - 1);
            report.editFinished = true;
            rewriteIndex = true;
        } else if (raw && toRead == whole && raw->size() >= 4 &&
                   GetWord(raw->data() + raw->size() - 2) == kImportMark) {
            // A batch import stopped while its records went down (see
            // importBatch): the old index, the number of new records and the
            // mark. Checked only after the index failed as an index of the
            // whole records, which a big book's may end with the same word;
            // the old index must be valid for the old records.
            const std::size_t before = raw->size() / 2 - 2;
            const std::size_t k = GetWord(raw->data() + 2 * before);
            std::optional<std::vector<std::uint16_t>> old;
            if (k >= 1 && before + k <= kMaxRecords && before <= n && n <= before + k)
                old = indexOrder(*raw, records, before);
            if (old && n == before + k) {
                // Every new record reached the disk: the import is kept, and
                // its names go into the list as the import placed them.
                const NameTexts texts(records);
                std::vector<std::u16string_view> listed(before), added(k);
                for (std::size_t p = 0; p < before; ++p)
                    listed[p] = texts[(*old)[p]];
                for (std::size_t j = 0; j < k; ++j)
                    added[j] = texts[before + j];
                std::vector<std::uint16_t> merged;
                merged.reserve(n);
                for (const auto& [isNew, which] : mergedOrder(listed, added))
                    merged.push_back(static_cast<std::uint16_t>(isNew ? before + which : (*old)[which]));
                order = std::move(merged);
                report.importFinished = true;
                rewriteIndex = true;
            } else if (old) {
                // Some did not: the book before the import. The bytes cut off
                // are the import's own, which its source still holds.
                order = std::move(old);
                records.truncate(before);
                report.importUndone = true;
                rewriteIndex = true;
                if (n != before) {
                    try {
                        dat->truncate(RecordOffset(before, offsets_));
                        dat->flush();
                    } catch (const KestovarError&) {
                        // The list already leaves them out; the mark stays
                        // until the next load cuts them.
                        failure = std::current_exception();
                    }
                }
            }
        }
    }
    try {
        rememberState(*dat);
    } catch (const KestovarError&) {
        if (!failure)
            failure = std::current_exception();
    }
    dat.reset();

    header_.Count = static_cast<std::uint16_t>(records.size());

    const bool rebuild = !order;
    if (rebuild)
        order = sortedOrder(records);
    setNames(records, *order);
    index_ = std::move(*order);

    if (failure)
        std::rethrow_exception(failure);
    if (rebuild || rewriteIndex) {
        report.indexRebuilt = true;
        const auto raw = IndexBytes(index_);
        ReplaceFileAtomically(idxPath(), raw.data(), raw.size());
    }
    return report;
}

void Book::createNewBook()
{
    const auto head = header_.Encode();
    CreateFileAtomically(datPath(), head.data(), head.size());
    rememberState(ByteFile(datPath(), ByteFile::Mode::ReadOnly));
    // A new book has an empty index; an index left from another book would
    // be taken for this one's.
    struct stat st {};
    if (::stat(idxPath().c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != 0)
        ReplaceFileAtomically(idxPath(), nullptr, 0);
}

std::optional<Book::FileState> Book::StateOf(int fd)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return std::nullopt;
    return FileState{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                     static_cast<std::uint64_t>(st.st_size),
                     static_cast<std::int64_t>(st.st_mtim.tv_sec),
                     static_cast<std::int64_t>(st.st_mtim.tv_nsec)};
}

void Book::rememberState(const ByteFile& dat)
{
    datState_ = StateOf(dat.fd());
}

void Book::refuseStale()
{
    // The list is made from the files as they are now; a load that fails
    // reports its own error instead.
    load();
    throw BookChangedError();
}

ByteFile Book::openIndex()
{
    try {
        return ByteFile(idxPath(), ByteFile::Mode::ReadWrite);
    } catch (const IoError& e) {
        if (e.code() == IoError::FromErrno(ENOENT).code())
            refuseStale();
        throw;
    }
}

ByteFile Book::openForChange(bool refuseDamaged)
{
    if (refuseDamaged && damagedRecord_)
        throw BookDamagedError(*damagedRecord_);
    // A Book.dat that has gone is reported as such: a new book is made
    // only by a load at the start.
    ByteFile dat(datPath(), ByteFile::Mode::ReadWrite);
    if (!datState_ || StateOf(dat.fd()) != datState_)
        refuseStale();
    return dat;
}

bool Book::recordNamed(ByteFile& dat, std::size_t recNo, std::size_t pos) const
{
    std::string name(header_.LenFIO, '\0');
    dat.seek(RecordOffset(recNo, offsets_));
    if (dat.readSome(name.data(), name.size()) != name.size())
        return false;
    name.resize(std::strlen(name.c_str()));
    return name == names_[pos];
}

std::string Book::keepTail(ByteFile& dat, std::uint64_t wholeEnd)
{
    std::vector<std::uint8_t> tail(static_cast<std::size_t>(dat.size() - wholeEnd));
    dat.seek(wholeEnd);
    dat.read(tail.data(), tail.size());
    // Never over an earlier one: each cut-off tail keeps its own file.
    const std::string base = datPath() + ".tail";
    for (int i = 1;; ++i) {
        const std::string path = i == 1 ? base : base + "." + std::to_string(i);
        try {
            CreateFileAtomically(path, tail.data(), tail.size());
        } catch (const IoError& e) {
            if (e.code() == IoError::FromErrno(EEXIST).code() && i < 1000)
                continue;
            throw;
        }
        // Kept on disk before it is cut.
        dat.truncate(wholeEnd);
        dat.flush();
        return path;
    }
}

std::optional<std::vector<std::uint16_t>> Book::indexOrder(
    const std::vector<std::uint8_t>& raw, const NameList& records, std::size_t count) const
{
    auto permutation = IndexPermutation(raw.data(), count);
    if (!permutation)
        return std::nullopt;
    const std::vector<std::uint16_t>& order = *permutation;
    // Ties may stand in any order: the list keeps the order it was given.
    // Each name is made into text once, in one of two buffers that take turns.
    std::u16string previous, current;
    if (count > 0)
        records.text(order[0], previous);
    for (std::size_t p = 1; p < count; ++p) {
        records.text(order[p], current);
        if (less_(current, previous))
            return std::nullopt;
        previous.swap(current);
    }
    return permutation;
}

bool Book::sameRecord(ByteFile& dat, std::size_t a, std::size_t b) const
{
    const std::size_t recLen = offsets_.recordLength();
    std::vector<std::uint8_t> first(recLen), second(recLen);
    dat.seek(RecordOffset(a, offsets_));
    dat.read(first.data(), recLen);
    dat.seek(RecordOffset(b, offsets_));
    dat.read(second.data(), recLen);
    return first == second;
}

std::vector<std::uint16_t> Book::sortedOrder(const NameList& records) const
{
    const NameTexts texts(records);
    std::vector<std::uint16_t> order(records.size());
    std::iota(order.begin(), order.end(), std::uint16_t{0});
    // Stable: a name goes after the names equal to it, as when added one by one.
    std::stable_sort(order.begin(), order.end(), [&](std::uint16_t a, std::uint16_t b) {
        return less_(texts[a], texts[b]);
    });
    return order;
}

void Book::readEntry(std::size_t pos, TRecData& rec) const
{
    if (pos >= index_.size())
        throw std::out_of_range("Book::readEntry: no entry at this list position");
    ByteFile dat(datPath(), ByteFile::Mode::ReadOnly);
    dat.seek(RecordOffset(index_[pos], offsets_));
    ReadRecord(dat, header_, offsets_, rec);
}

std::size_t Book::insertPosition(std::u16string_view text) const
{
    // The upper bound: the first position whose name sorts after text.
    std::u16string probe;
    std::size_t first = 0, count = names_.size();
    while (count > 0) {
        const std::size_t half = count / 2;
        if (less_(text, names_.text(first + half, probe))) {
            count = half;
        } else {
            first += half + 1;
            count -= half + 1;
        }
    }
    return first;
}

void Book::reloadAfterFailure() noexcept
{
    try {
        load();
    } catch (...) {
        // The caller raises the error that stopped the change; the book in
        // memory is whatever the load could make of the files.
    }
}

// The order of the writes of each change keeps Book.dat such that the next
// load makes a whole book of it whenever the change stops: Book.dat is what
// counts, Book.idx is checked against it at the load, and the header's Count
// is not relied upon. A step that must reach the disk before the next one is
// followed by a flush.
//
// A crash may also lose writes that were not flushed yet, or tear one: a
// torn append leaves an incomplete last record, which the load cuts off and
// keeps aside (a batch import's one large append may also keep some whole
// new records, which its marked index lets the load cut off); a torn
// overwrite in place (an edit, the copy of a deletion) may leave one record
// mixing old and new bytes. Records are under 1 KiB, written with one call
// each.

std::size_t Book::add(const TRecData& rec)
{
    const std::size_t n = index_.size();
    if (n >= kMaxRecords)
        throw BookFullError();
    const auto record = EncodeRecord(rec, header_, offsets_);
    const std::string name = NameBytes(rec.FIO);

    ByteFile dat = openForChange(true);
    ByteFile idx = openIndex();
    if (dat.size() != RecordOffset(n, offsets_))
        refuseStale();

    const std::size_t pos = insertPosition(Cp1251ToUtf16(name));
    std::vector<std::uint16_t> index;
    index.reserve(n + 1);
    index.assign(index_.begin(), index_.begin() + static_cast<std::ptrdiff_t>(pos));
    index.push_back(static_cast<std::uint16_t>(n));
    index.insert(index.end(), index_.begin() + static_cast<std::ptrdiff_t>(pos), index_.end());
    BookHeader head = header_;
    head.Count = static_cast<std::uint16_t>(n + 1);

    try {
        // Stopped after the record, the book has the new entry and a stale
        // index, which the load rebuilds.
        dat.seek(RecordOffset(n, offsets_));
        dat.write(record.data(), record.size());
        const auto encoded = head.Encode();
        dat.seek(0);
        dat.write(encoded.data(), encoded.size());
        dat.flush();
        WriteIndex(idx, index, false);
    } catch (...) {
        // The book as it was: nothing of the new record stays behind, not
        // even the part of it that fitted on a full disk.
        try {
            if (dat.size() != RecordOffset(n, offsets_)) {
                dat.truncate(RecordOffset(n, offsets_));
                dat.flush();
            }
        } catch (const KestovarError&) {
            // The load cuts an incomplete record off; a whole one is listed.
        }
        reloadAfterFailure();
        throw;
    }

    rememberState(dat);
    header_ = head;
    index_ = std::move(index);
    insertName(pos, name);
    return pos;
}

std::size_t Book::edit(std::size_t pos, const TRecData& rec)
{
    if (pos >= index_.size())
        throw std::out_of_range("Book::edit: no entry at this list position");
    const std::size_t n = index_.size();
    const std::uint16_t r = index_[pos];
    const auto record = EncodeRecord(rec, header_, offsets_);
    const std::string name = NameBytes(rec.FIO);

    ByteFile dat = openForChange(true);
    ByteFile idx = openIndex();
    if (dat.size() != RecordOffset(n, offsets_) || !recordNamed(dat, r, pos))
        refuseStale();

    // The name leaves the list and goes back in after the names equal to it:
    // counted in the full list, the upper bound includes the old place when
    // that lies before it.
    std::size_t q = insertPosition(Cp1251ToUtf16(name));
    if (pos < q)
        --q;
    std::vector<std::uint16_t> index = index_;
    index.erase(index.begin() + static_cast<std::ptrdiff_t>(pos));
    index.insert(index.begin() + static_cast<std::ptrdiff_t>(q), r);

    // The record is overwritten in place, which a power loss may tear; so
    // the new record goes to the end of Book.dat first, as a journal that
    // the load copies into place again (see load).
    bool overwriting = false;
    try {
        // 1. The new index, followed by the record's slot and the mark,
        //    flushed. Stopped here, Book.dat is as it was and the load
        //    rebuilds the index.
        std::vector<std::uint16_t> marked = index;
        marked.push_back(r);
        marked.push_back(kEditMark);
        WriteIndex(idx, marked, false);
        // 2. The journal, flushed. Stopped while it is incomplete, the load
        //    cuts it off like any incomplete record.
        dat.seek(RecordOffset(n, offsets_));
        dat.write(record.data(), record.size());
        dat.flush();
        // 3. The record in its slot, flushed. From here on the load
        //    finishes the edit.
        overwriting = true;
        dat.seek(RecordOffset(r, offsets_));
        dat.write(record.data(), record.size());
        dat.flush();
        // 4. The journal and 5. the mark go.
        dat.truncate(RecordOffset(n, offsets_));
        dat.flush();
        idx.truncate(2 * n);
        idx.flush();
    } catch (...) {
        // Before the overwrite the book is as it was: the journal goes.
        if (!overwriting) {
            try {
                if (dat.size() != RecordOffset(n, offsets_)) {
                    dat.truncate(RecordOffset(n, offsets_));
                    dat.flush();
                }
            } catch (const KestovarError&) {
                // The load cuts an incomplete journal off and redoes a whole one.
            }
        }
        reloadAfterFailure();
        throw;
    }
    rememberState(dat);

    eraseName(pos);
    insertName(q, name);
    index_ = std::move(index);
    return q;
}

void Book::remove(std::size_t pos)
{
    if (pos >= index_.size())
        throw std::out_of_range("Book::remove: no entry at this list position");
    const std::size_t n = index_.size();
    const std::size_t recLen = offsets_.recordLength();

    ByteFile dat = openForChange(true);
    ByteFile idx = openIndex();
    const std::uint16_t freed = index_[pos];
    const auto last = static_cast<std::uint16_t>(n - 1);
    // The deletion trusts Book.idx to name the entry's record and to hold the
    // moved record's number: nothing moves unless it is the index in memory,
    // Book.dat holds exactly the listed records, and the two records it
    // touches hold the names that the list shows for them.
    if (dat.size() != RecordOffset(n, offsets_) || idx.size() != 2 * n ||
        idx.readAll(2 * n) != IndexBytes(index_) || !recordNamed(dat, freed, pos) ||
        !recordNamed(dat, last, static_cast<std::size_t>(
                                    std::find(index_.begin(), index_.end(), last) - index_.begin())))
        refuseStale();

    std::vector<std::uint16_t> index = index_;
    index.erase(index.begin() + static_cast<std::ptrdiff_t>(pos));
    std::vector<std::uint8_t> moved;
    if (freed != last) {
        // The last record takes the freed slot, and its entry says so.
        *std::find(index.begin(), index.end(), last) = freed;
        moved.resize(recLen);
        dat.seek(RecordOffset(last, offsets_));
        dat.read(moved.data(), recLen);
    }
    BookHeader head = header_;
    head.Count = last;

    try {
        if (freed != last) {
            // 1. The new index, followed by the freed slot and the mark,
            //    flushed. Stopped here, Book.dat is as it was and the load
            //    rebuilds the index: the entry survives.
            std::vector<std::uint16_t> marked = index;
            marked.push_back(freed);
            marked.push_back(kDeletionMark);
            WriteIndex(idx, marked, false);
            // 2. The last record copied into the freed slot, flushed before
            //    the cut, so that the cut never reaches the disk without the
            //    copy. Stopped here, Book.dat holds the moved record twice:
            //    the load sees by the marked index and the copy in the freed
            //    slot that only the cut is missing, and makes it.
            dat.seek(RecordOffset(freed, offsets_));
            dat.write(moved.data(), moved.size());
            dat.flush();
        } else {
            // Nothing moves. Stopped after the index, Book.dat is as it was.
            WriteIndex(idx, index, true);
        }
        // 3. The cut and the count. From here Book.dat is the new book; a
        //    marked index left behind does not match it and is rebuilt.
        dat.truncate(RecordOffset(last, offsets_));
        const auto encoded = head.Encode();
        dat.seek(0);
        dat.write(encoded.data(), encoded.size());
        dat.flush();
        // 4. The mark goes.
        if (freed != last) {
            idx.truncate(2 * index.size());
            idx.flush();
        }
    } catch (...) {
        reloadAfterFailure();
        throw;
    }
    rememberState(dat);

    header_ = head;
    index_ = std::move(index);
    eraseName(pos);
}

void Book::clear()
{
    // The book's own header, read again: after a load that refused the file
    // (unreadable, or shorter than its header) the header in memory is a new
    // book's, and such a file must be left exactly as it is.
    BookHeader head;
    {
        ByteFile dat = openForChange(false);
        if (dat.size() < kHeaderSize)
            throw IoError::ReadBeyondEnd();
        std::uint8_t bytes[kHeaderSize];
        dat.read(bytes, kHeaderSize);
        head = BookHeader::Decode(bytes);
    }
    head.Count = 0;
    const auto encoded = head.Encode();
    try {
        // Each file is replaced whole: stopped between the two, the empty
        // Book.dat and the old index make an empty book after the rebuild.
        ReplaceFileAtomically(datPath(), encoded.data(), encoded.size());
        ReplaceFileAtomically(idxPath(), nullptr, 0);
    } catch (...) {
        reloadAfterFailure();
        throw;
    }
    rememberState(ByteFile(datPath(), ByteFile::Mode::ReadOnly));
    damagedRecord_.reset();
    header_ = head;
    clearNames();
    index_.clear();
}

void Book::setNames(const NameList& from, const std::vector<std::uint16_t>& order)
{
    const std::size_t n = order.size();
    const std::size_t total = from.bytes().size();
    names_.clear();
    names_.reserve(n, total);
    searchText_.resize(total);
    searchFirst_.resize(n);
    char* upper = searchText_.data();
    for (std::size_t p = 0; p < n; ++p) {
        const std::string_view name = from[order[p]];
        names_.push_back(name);
        const char* first = upper;
        for (const char c : name)
            *upper++ = static_cast<char>(kUpper[static_cast<unsigned char>(c)]);
        searchFirst_[p] = name.empty() ? '\0' : *first;
    }
}

void Book::insertName(std::size_t pos, std::string_view bytes)
{
    const std::string upper = UpperCase1251(bytes);
    searchText_.insert(names_.start(pos), upper);
    searchFirst_.insert(pos, 1, upper.empty() ? '\0' : upper[0]);
    names_.insert(pos, bytes);
}

void Book::eraseName(std::size_t pos)
{
    const std::uint32_t start = names_.start(pos);
    searchText_.erase(start, names_.start(pos + 1) - start);
    searchFirst_.erase(pos, 1);
    names_.erase(pos);
}

void Book::clearNames()
{
    names_.clear();
    searchText_.clear();
    searchFirst_.clear();
}

long Book::findPrefix(std::string_view upperKey) const
{
    if (upperKey.empty())
        return -1;
    const std::size_t k = upperKey.size();
    // Only names with the key's first letter need a closer look.
    const char* first = searchFirst_.data();
    const std::size_t n = searchFirst_.size();
    std::size_t p = 0;
    while (p < n) {
        const void* hit = std::memchr(first + p, upperKey[0], n - p);
        if (hit == nullptr)
            break;
        p = static_cast<std::size_t>(static_cast<const char*>(hit) - first);
        const std::size_t start = names_.start(p);
        if (names_.start(p + 1) - start >= k &&
            std::memcmp(searchText_.data() + start, upperKey.data(), k) == 0)
            return static_cast<long>(p);
        ++p;
    }
    return -1;
}

} // namespace kestovar
