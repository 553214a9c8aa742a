#include "store/Book.h"

#include "store/EntryIds.h"
#include "store/IndexFile.h"
#include "store/IndexStamp.h"
#include "store/Journal.h"
#include "store/NameOrder.h"

#include "base/File.h"
#include "base/Cp1251.h"
#include "base/Errors.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <optional>
#include <stdexcept>
#include <sys/stat.h>

namespace kestovar {

namespace {

// Book.stamp is kept for books of this many names and more: below, comparing
// every name costs little, and a small book's folder gets no extra file.
constexpr std::size_t kStampFrom = 1024;

void WriteIndex(ByteFile& idx, const std::vector<std::uint16_t>& index)
{
    WriteIndexBytes(idx, IndexBytes(index));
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

// The change that a load finished or undid, as its report tells it.
void Note(MarkOutcome::Change change, Book::LoadReport& report)
{
    switch (change) {
    case MarkOutcome::Change::None: break;
    case MarkOutcome::Change::DeletionFinished: report.deletionFinished = true; break;
    case MarkOutcome::Change::EditFinished: report.editFinished = true; break;
    case MarkOutcome::Change::ImportFinished: report.importFinished = true; break;
    case MarkOutcome::Change::ImportUndone: report.importUndone = true; break;
    }
}

}  // namespace

Book::Book(std::string programFolder, Collation collation)
    : files_(std::move(programFolder)),
      collation_(collation.order() ? std::move(collation) : CaselessCp1251Order()),
      header_(BookHeader::NewBook()),
      offsets_(CalcOffsets(header_))
{
}

std::optional<std::string> Book::Notice(const LoadReport& report)
{
    std::vector<std::string> lines;
    const auto kept = [](const std::string& path) { return "в файл " + BaseName(path); };
    if (!report.tailKeptIn.empty()) {
        const std::string where = kept(report.tailKeptIn);
        switch (report.tailCause) {
        case TailCause::Incomplete:
            lines.push_back(
                "Последняя запись Book.dat была записана не полностью: её байты перенесены " +
                where + ", все целые записи открыты.");
            break;
        case TailCause::Damaged:
            lines.push_back("Последняя запись Book.dat повреждена: её байты перенесены " + where +
                            ", все остальные записи открыты.");
            break;
        case TailCause::Journal:
            lines.push_back("Изменение записи было прервано до того, как коснулось книги: "
                            "его неполные байты перенесены " +
                            where + ", книга осталась прежней.");
            break;
        case TailCause::BeyondLimit:
            lines.push_back("В Book.dat больше 65535 записей: записи сверх 65535 перенесены " +
                            where + ".");
            break;
        case TailCause::Import: break;  // told below
        }
    }
    // Nothing of an import that stopped half-way stays in the book: whoever
    // started it must learn that the cards are not in it.
    if (report.importUndone) {
        std::string line = "Импорт карточек был прерван: книга осталась такой, какой была до него.";
        if (!report.tailKeptIn.empty() && report.tailCause == TailCause::Import)
            line += " Записанные им байты перенесены " + kept(report.tailKeptIn) + ".";
        lines.push_back(line);
    }
    if (lines.empty())
        return std::nullopt;
    std::string notice = lines[0];
    for (std::size_t i = 1; i < lines.size(); ++i)
        notice += "\n" + lines[i];
    return notice;
}

Book::LoadReport Book::load()
{
    LoadReport report;
    forgetBook();
    std::optional<ByteFile> dat = openBookFile();
    if (!dat) {
        report.created = true;
        return report;
    }
    readHeader(*dat);
    Reading reading = readRecords(*dat);
    if (!reading.failure)
        readIndex(*dat, reading, report);
    repairFiles(*dat, reading, report);
    dat.reset();
    listNames(reading, report);
    return report;
}

void Book::forgetBook()
{
    // Replacements that a crash interrupted leave their temporary files,
    // beside the files that linked book files lead to as well.
    RemoveReplacementLeftovers(folder());
    RemoveReplacementLeftoversOf(datPath());
    RemoveReplacementLeftoversOf(idxPath());
    RemoveReplacementLeftoversOf(idsPath());
    datState_.reset();
    damagedRecord_.reset();
    unrepaired_.reset();
    names_.clear();
    index_.clear();
    header_ = BookHeader::NewBook();
    offsets_ = CalcOffsets(header_);
}

std::optional<ByteFile> Book::openBookFile()
{
    // Read-write, although the load only reads: a book that cannot be
    // changed is reported now rather than at the first edit.
    auto dat = ByteFile::OpenIfExists(datPath(), ByteFile::Mode::ReadWrite);
    if (!dat)
        createNewBook();
    return dat;
}

void Book::readHeader(ByteFile& dat)
{
    if (dat.size() < kHeaderSize)
        throw IoError::ReadBeyondEnd();
    std::uint8_t head[kHeaderSize];
    dat.seek(0);
    dat.read(head, kHeaderSize);
    header_ = BookHeader::Decode(head);
    offsets_ = CalcOffsets(header_);
    header_.Count = 0;
}

Book::Reading Book::readRecords(ByteFile& dat)
{
    Reading reading;
    const std::uint64_t whole = (dat.size() - kHeaderSize) / offsets_.recordLength();
    // One record more than a book holds: the journal of an edit of a full
    // book.
    const auto toRead = static_cast<std::size_t>(std::min<std::uint64_t>(whole, kMaxRecords + 1));
    reading.allRead = toRead == whole;
    try {
        readNames(dat, toRead, reading.records);
    } catch (const KestovarError&) {
        if (reading.records.size() + 1 == whole) {
            // Only the last record: what a power loss leaves when the file's
            // new size reached the disk before its data did.
            reading.repair.cause = TailCause::Damaged;
        } else {
            reading.failure = std::current_exception();
            damagedRecord_ = reading.records.size();
        }
    }
    // After a failure Book.idx stays as it is: it describes the whole book,
    // of which only a part could be read. Only an incomplete tail goes aside.
    reading.repair.keep = reading.failure ? whole : reading.records.size();
    return reading;
}

void Book::readIndex(ByteFile& dat, Reading& reading, LoadReport& report) const
{
    NameList& records = reading.records;
    const auto raw = ReadIndexFile(idxPath(), records.size());
    // A mark names a Book.dat whose records were all read.
    std::optional<JournalMark> mark;
    if (raw && reading.allRead)
        mark = JournalMark::Decode(*raw);
    if (mark) {
        reading.marked = true;
        MarkOutcome outcome =
            ObeyMark(*mark, *raw, dat, offsets_, collation_, records, reading.repair);
        reading.order = std::move(outcome.order);
        Note(outcome.change, report);
    } else if (raw && raw->size() == 2 * records.size()) {
        if (stampVouches(dat, *raw, records)) {
            reading.order = IndexPermutation(raw->data(), records.size());
        } else {
            reading.order = IndexOrder(*raw, records, records.size(), collation_);
            reading.compared = true;
        }
    }
    if (records.size() > kMaxRecords) {
        // Record numbers are 16-bit: the rest cannot be listed.
        records.truncate(kMaxRecords);
        reading.repair.keep = kMaxRecords;
        reading.repair.cause = TailCause::BeyondLimit;
        reading.order.reset();
    }
}

void Book::repairFiles(ByteFile& dat, Reading& reading, LoadReport& report)
{
    try {
        report.tailKeptIn = RepairBook(dat, datPath(), offsets_, reading.repair);
        if (!report.tailKeptIn.empty())
            report.tailCause = reading.repair.cause;
    } catch (const KestovarError& e) {
        // The list will show the book as the next load will make it; until
        // then the files must not change.
        unrepaired_ = e.what();
        if (!reading.failure)
            reading.failure = std::current_exception();
    }
    try {
        rememberState(dat);
    } catch (const KestovarError&) {
        if (!reading.failure)
            reading.failure = std::current_exception();
    }
}

void Book::listNames(Reading& reading, LoadReport& report)
{
    header_.Count = static_cast<std::uint16_t>(reading.records.size());
    const bool rebuild = !reading.order;
    if (rebuild)
        reading.order = SortedOrder(reading.records, collation_);
    names_ = std::move(reading.records);
    index_ = std::move(*reading.order);

    if (reading.failure)
        std::rethrow_exception(reading.failure);
    if (rebuild || reading.marked) {
        report.indexRebuilt = true;
        try {
            writeIndexFile();
        } catch (const KestovarError& e) {
            unrepaired_ = e.what();
            throw;
        }
    }
    if (rebuild || reading.marked || reading.compared)
        writeStamp();
}

bool Book::stampVouches(const ByteFile& dat, const std::vector<std::uint8_t>& raw,
                        const NameList& records) const
{
    if (records.size() < kStampFrom || collation_.name().empty())
        return false;
    const auto stamp = ReadIndexStamp(stampPath());
    if (!stamp || stamp->collation != collation_.name())
        return false;
    return FileIdentity::OfFile(dat.fd()) == stamp->dat &&
           FileIdentity::OfPath(idxPath()) == stamp->idx &&
           ContentCheck(raw.data(), raw.size()) == stamp->indexCheck &&
           NamesCheck(records) == stamp->namesCheck;
}

void Book::writeStamp() const noexcept
{
    if (index_.size() < kStampFrom || collation_.name().empty())
        return;
    const auto dat = FileIdentity::OfPath(datPath());
    const auto idx = FileIdentity::OfPath(idxPath());
    if (!dat || !idx)
        return;
    const auto raw = IndexBytes(index_);
    WriteIndexStamp(stampPath(),
                    IndexStamp{*dat,
                               *idx,
                               NamesCheck(names_),
                               ContentCheck(raw.data(), raw.size()),
                               collation_.name()});
}

void Book::readNames(ByteFile& dat, std::size_t toRead, NameList& records) const
{
    // Every record passes the checks ReadRecord makes; only the name is kept.
    const std::size_t recLen = offsets_.recordLength();
    const std::size_t nameWidth = header_.LenFIO;
    const std::size_t birthday = offsets_.birthday();
    // A record's name and birthday lie in two cache lines, a record's length
    // (745 bytes as the book comes) from the next record's: a stride that the
    // processor does not foresee across pages, so they are asked for a few
    // records ahead.
    constexpr std::size_t kAhead = 8;
    ForEachRecordBlock(
        dat, offsets_, 0, toRead, [&](std::size_t r, const std::uint8_t* block, std::size_t k) {
            for (std::size_t j = 0; j < k; ++j) {
                const std::uint8_t* rec = block + j * recLen;
                if (j + kAhead < k) {
                    __builtin_prefetch(rec + kAhead * recLen);
                    __builtin_prefetch(rec + kAhead * recLen + birthday);
                }
                BirthdayWords(rec + birthday);
                const auto* name = reinterpret_cast<const char*>(rec);
                const void* zero = std::memchr(name, 0, nameWidth);
                const std::size_t len =
                    zero ? static_cast<std::size_t>(static_cast<const char*>(zero) - name)
                         : nameWidth;
                records.push_back(std::string_view(name, len));
            }
            if (r == 0) {
                // Room for names as long as the first block's, on average.
                records.reserve(toRead, records.bytes().size() * toRead / k * 9 / 8);
            }
        });
}

void Book::writeIndexFile()
{
    // In place: the load checks Book.idx against Book.dat and rebuilds it
    // when they differ, so a write stopped half-way costs at most a rebuild,
    // and on a full disk an index shorter than a mark still fits.
    std::optional<ByteFile> idx = ByteFile::OpenIfExists(idxPath(), ByteFile::Mode::ReadWrite);
    if (!idx) {
        const auto raw = IndexBytes(index_);
        ReplaceFileAtomically(idxPath(), raw.data(), raw.size());
        return;
    }
    WriteIndex(*idx, index_);
}

std::vector<std::uint32_t> Book::recordChecks(ByteFile& dat) const
{
    const std::size_t recLen = offsets_.recordLength();
    std::vector<std::uint32_t> checks(index_.size());
    ForEachRecordBlock(dat,
                       offsets_,
                       0,
                       checks.size(),
                       [&](std::size_t r, const std::uint8_t* block, std::size_t k) {
                           for (std::size_t j = 0; j < k; ++j)
                               checks[r + j] = Crc32(block + j * recLen, recLen);
                       });
    return checks;
}

std::vector<EntryId> Book::reconcileIdsFile(ByteFile& dat, bool create, bool keep)
{
    const std::optional<std::vector<std::uint8_t>> raw = ReadIdsBytes(idsPath());
    if (!raw && !create)
        return {};
    const std::vector<std::uint32_t> checks = recordChecks(dat);
    std::optional<IdsFile> old;
    if (raw)
        old = DecodeIdsFile(*raw);
    const FieldWidths widths = header_.widths();
    std::vector<EntryId> ids = ReconcileIds(old, widths, checks);
    const std::vector<std::uint8_t> bytes = EncodeIdsFile(widths, ids, checks);
    if (keep && (!raw || *raw != bytes))
        ReplaceFileAtomically(idsPath(), bytes.data(), bytes.size());
    return ids;
}

std::vector<EntryId> Book::entryIds(bool keep)
{
    ByteFile dat = openForChange(true);
    if (dat.size() != RecordOffset(index_.size(), offsets_))
        refuseStale();
    return reconcileIdsFile(dat, true, keep);
}

std::optional<ByteFile> Book::idsForUpkeep(ByteFile* dat) noexcept
{
    try {
        std::optional<ByteFile> ids;
        try {
            ids.emplace(idsPath(), ByteFile::Mode::ReadWrite);
        } catch (const IoError&) {
            // None (no sync), or one that cannot be written: that one is
            // for entryIds to report.
            return std::nullopt;
        }
        std::uint8_t head[kIdsHeaderSize];
        if (ids->size() < kIdsHeaderSize)
            return std::nullopt;
        ids->seek(0);
        ids->read(head, sizeof head);
        const std::optional<FieldWidths> widths = DecodeIdsHeader(head);
        if (!widths)
            return std::nullopt;  // not ours: entryIds makes it anew
        // An upkeep that was lost would be buried under this one's: the
        // slots must stand for the records before they move again.
        const std::uint64_t inStep = kIdsHeaderSize + index_.size() * kIdSlotSize;
        if (dat != nullptr && (*widths != header_.widths() || ids->size() != inStep)) {
            ids.reset();
            reconcileIdsFile(*dat, false);
            ids.emplace(idsPath(), ByteFile::Mode::ReadWrite);
            if (ids->size() != inStep)
                return std::nullopt;
        }
        return ids;
    } catch (...) {
        return std::nullopt;
    }
}

void Book::KeepIds(std::optional<ByteFile>& ids,
                   const std::function<void(ByteFile&)>& step) noexcept
{
    if (!ids)
        return;
    try {
        step(*ids);
    } catch (...) {
        // The book's change stands; the next reconcile finds what this
        // upkeep would have written.
    }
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
    return FileState{static_cast<std::uint64_t>(st.st_dev),
                     static_cast<std::uint64_t>(st.st_ino),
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
    std::optional<ByteFile> idx = ByteFile::OpenIfExists(idxPath(), ByteFile::Mode::ReadWrite);
    if (!idx)
        refuseStale();
    // Book.idx must be the index the list shows: a change works from it, and
    // anything else there (a mark left behind, another program's index) is
    // for a load to look at first.
    const auto expected = IndexBytes(index_);
    if (idx->size() != expected.size() || idx->readAll(expected.size()) != expected)
        refuseStale();
    return std::move(*idx);
}

ByteFile Book::openForChange(bool refuseDamaged)
{
    if (refuseDamaged && unrepaired_) {
        // The last load could not finish its repair of the files: it is
        // tried again, and nothing changes while it still fails or when the
        // list would move under the caller.
        const std::vector<std::uint16_t> index = index_;
        const std::string names = names_.bytes();
        reloadAfterFailure();
        if (unrepaired_)
            throw BookNotRepairedError(*unrepaired_);
        if (index_ != index || names_.bytes() != names)
            throw BookChangedError();
    }
    if (refuseDamaged && damagedRecord_)
        throw BookDamagedError(*damagedRecord_);
    // A Book.dat that has gone is reported as such: a new book is made
    // only by a load at the start.
    ByteFile dat(datPath(), ByteFile::Mode::ReadWrite);
    if (!datState_ || StateOf(dat.fd()) != datState_)
        refuseStale();
    return dat;
}

bool Book::recordNamed(ByteFile& dat, std::size_t recNo) const
{
    std::string name(header_.LenFIO, '\0');
    dat.seek(RecordOffset(recNo, offsets_));
    if (dat.readSome(name.data(), name.size()) != name.size())
        return false;
    name.resize(std::strlen(name.c_str()));
    return name == names_[recNo];
}

void Book::readEntry(std::size_t pos, Entry& rec) const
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
    std::size_t first = 0, count = index_.size();
    while (count > 0) {
        const std::size_t half = count / 2;
        if (collation_.less(text, names_.text(index_[first + half], probe))) {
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

std::size_t Book::add(const Entry& rec)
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
    std::optional<ByteFile> ids = idsForUpkeep(&dat);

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
        WriteIndex(idx, index);
    } catch (...) {
        // The book as it was: nothing of the new record stays behind, not
        // even the part of it that fitted on a full disk. Should the cut
        // fail, the load cuts an incomplete record off; a whole one is listed.
        CutBack(dat, RecordOffset(n, offsets_), nullptr);
        reloadAfterFailure();
        throw;
    }

    rememberState(dat);
    header_ = head;
    index_ = std::move(index);
    names_.push_back(name);
    writeStamp();

    KeepIds(ids, [&](ByteFile& f) {
        std::uint8_t slot[kIdSlotSize];
        PutIdSlot(slot, NewEntryId(), Crc32(record.data(), record.size()));
        f.seek(kIdsHeaderSize + n * kIdSlotSize);
        f.write(slot, sizeof slot);
        f.flush();
    });
    return pos;
}

std::size_t Book::edit(std::size_t pos, const Entry& rec)
{
    if (pos >= index_.size())
        throw std::out_of_range("Book::edit: no entry at this list position");
    const std::size_t n = index_.size();
    const std::uint16_t r = index_[pos];
    const auto record = EncodeRecord(rec, header_, offsets_);
    const std::string name = NameBytes(rec.FIO);

    ByteFile dat = openForChange(true);
    ByteFile idx = openIndex();
    if (dat.size() != RecordOffset(n, offsets_) || !recordNamed(dat, r))
        refuseStale();
    std::optional<ByteFile> ids = idsForUpkeep(&dat);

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
        //    flushed. Stopped here, Book.dat is as it was: the mark, which
        //    names Book.dat with the journal, does not fit it, and the load
        //    rebuilds the index.
        WriteMark(idx, JournalMark::ForEdit(index, r, n, offsets_, record));
        // 2. The journal, flushed. Stopped while it is incomplete or torn,
        //    the load finds that it does not pass the mark's check, keeps
        //    it aside and cuts it off. From its flush on the load finishes
        //    the edit.
        dat.seek(RecordOffset(n, offsets_));
        dat.write(record.data(), record.size());
        dat.flush();
        // 3. The record in its slot, flushed.
        overwriting = true;
        dat.seek(RecordOffset(r, offsets_));
        dat.write(record.data(), record.size());
        dat.flush();
        // 4. The journal and 5. the mark go.
        dat.truncate(RecordOffset(n, offsets_));
        dat.flush();
        DropMark(idx, n);
    } catch (...) {
        // Before the overwrite the book is as it was: the journal goes.
        // Should the cut fail, the load cuts an incomplete journal off and
        // redoes a whole one.
        if (!overwriting)
            CutBack(dat, RecordOffset(n, offsets_), nullptr);
        reloadAfterFailure();
        throw;
    }
    rememberState(dat);

    names_.replace(r, name);
    index_ = std::move(index);
    writeStamp();

    // The entry keeps its id; only the check follows the record.
    KeepIds(ids, [&](ByteFile& f) {
        std::uint8_t check[4];
        const std::uint32_t crc = Crc32(record.data(), record.size());
        for (int i = 0; i < 4; ++i)
            check[i] = static_cast<std::uint8_t>(crc >> (8 * i));
        f.seek(kIdsHeaderSize + r * kIdSlotSize + kIdSlotCheck);
        f.write(check, sizeof check);
        f.flush();
    });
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
    // The deletion trusts Book.idx (which openIndex found to be the index in
    // memory) to name the entry's record and to hold the moved record's
    // number: nothing moves unless Book.dat holds exactly the listed records
    // and the two records it touches hold the names that the list shows.
    if (dat.size() != RecordOffset(n, offsets_) || !recordNamed(dat, freed) ||
        !recordNamed(dat, last))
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
    std::optional<ByteFile> ids = idsForUpkeep(&dat);

    try {
        if (freed != last) {
            // 1. The new index, followed by the freed slot and the mark,
            //    flushed. From here on the load finishes the deletion: it
            //    keeps what the freed slot holds aside, copies the last
            //    record (which the mark's check covers) into it and cuts the
            //    last slot off.
            WriteMark(idx, JournalMark::ForDeletion(index, freed, n, offsets_, moved));
            // 2. The last record copied into the freed slot, flushed before
            //    the cut, so that the cut never reaches the disk without the
            //    copy.
            dat.seek(RecordOffset(freed, offsets_));
            dat.write(moved.data(), moved.size());
            dat.flush();
        } else {
            // Nothing moves. Stopped after the index, Book.dat is as it was.
            WriteIndex(idx, index);
        }
        // 3. The cut and the count. From here Book.dat is the new book; a
        //    mark left behind does not fit its size and is not obeyed.
        dat.truncate(RecordOffset(last, offsets_));
        const auto encoded = head.Encode();
        dat.seek(0);
        dat.write(encoded.data(), encoded.size());
        dat.flush();
        // 4. The mark goes.
        if (freed != last)
            DropMark(idx, index.size());
    } catch (...) {
        reloadAfterFailure();
        throw;
    }
    rememberState(dat);

    header_ = head;
    index_ = std::move(index);
    if (freed != last)
        names_.replace(freed, names_[last]);
    names_.truncate(last);
    writeStamp();

    // The slots follow the records: the last one moves into the freed one,
    // flushed before the cut, so that no crash cuts the moved entry's id off
    // while its record has moved.
    KeepIds(ids, [&](ByteFile& f) {
        const std::uint64_t lastAt = kIdsHeaderSize + std::uint64_t{last} * kIdSlotSize;
        if (freed != last) {
            std::uint8_t slot[kIdSlotSize];
            f.seek(lastAt);
            f.read(slot, sizeof slot);
            f.seek(kIdsHeaderSize + std::uint64_t{freed} * kIdSlotSize);
            f.write(slot, sizeof slot);
            f.flush();
        }
        f.truncate(lastAt);
        f.flush();
    });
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
    std::optional<ByteFile> ids = idsForUpkeep(nullptr);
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
    unrepaired_.reset();
    header_ = head;
    names_.clear();
    index_.clear();

    KeepIds(ids, [](ByteFile& f) {
        f.truncate(kIdsHeaderSize);
        f.flush();
    });
}

long Book::findPrefix(std::string_view upperKey) const
{
    if (upperKey.empty())
        return -1;
    // The names are upper-cased as they are compared: a copy of them all
    // would cost every start more than the searches do.
    const std::size_t k = upperKey.size();
    const auto* key = reinterpret_cast<const unsigned char*>(upperKey.data());
    const auto* bytes = reinterpret_cast<const unsigned char*>(names_.bytes().data());
    for (std::size_t p = 0; p < index_.size(); ++p) {
        const std::uint16_t r = index_[p];
        const std::uint32_t start = names_.start(r);
        if (names_.start(r + 1) - start < k || kUpper1251[bytes[start]] != key[0])
            continue;
        std::size_t i = 1;
        while (i < k && kUpper1251[bytes[start + i]] == key[i])
            ++i;
        if (i == k)
            return static_cast<long>(p);
    }
    return -1;
}

}  // namespace kestovar
