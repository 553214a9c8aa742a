// The batch add of the vCard import: one write of all new records, made all
// or nothing by a journal mark in Book.idx that stands while the records go
// down.

#include "store/Book.h"

#include "store/EntryIds.h"
#include "store/IndexFile.h"
#include "store/Journal.h"
#include "store/NameOrder.h"

#include "base/File.h"
#include "base/Cp1251.h"
#include "base/Errors.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <numeric>

namespace kestovar {

void Book::importBatch(const std::vector<Entry>& recs)
{
    if (recs.empty())
        return;
    const std::size_t n = index_.size();
    const std::size_t k = recs.size();
    if (n > kMaxRecords || k > kMaxRecords - n)
        throw BookFullError();

    // Every record is encoded before anything is written: a text the record
    // cannot hold stops the batch with the book untouched. Every byte is
    // written by the encoding: no need to clear them first.
    const auto records =
        std::make_unique_for_overwrite<std::uint8_t[]>(k * offsets_.recordLength());
    // The names in record order, the new records taking numbers n and up in
    // the given order; so the merged order is the new index.
    NameList names = encodeBatch(recs, records.get());
    std::vector<std::uint16_t> index = MergedOrder(names, index_, n, collation_);
    const JournalMark mark = JournalMark::ForImport(index_, n, offsets_, records.get(), k);
    const auto idxBytes = IndexBytes(index);
    BookHeader head = header_;
    head.Count = static_cast<std::uint16_t>(n + k);

    ByteFile dat = openForChange(true);
    ByteFile idx = openIndex();
    // The new records take slots n and up.
    if (dat.size() != RecordOffset(n, offsets_))
        refuseStale();
    std::optional<ByteFile> ids = idsForUpkeep(&dat);

    try {
        // 1. The mark, flushed: it must be on the disk before any new record
        //    is, since a load without it keeps every whole record it finds.
        //    Stopped here, Book.dat is as it was and the load puts the old
        //    index back.
        WriteMark(idx, mark);
        // 2. The records and the header, flushed together, before the final
        //    index may reach the disk: a plain index over records that did
        //    not all get there would have the load keep part of the batch.
        //    A power loss may keep any part of these writes; while the mark
        //    stands, the load keeps the new records only when all of them
        //    pass its check, and otherwise keeps them aside and cuts them
        //    off. The load counts the records by the file's size, never by
        //    the header's Count, so the header needs no flush of its own.
        dat.seek(RecordOffset(n, offsets_));
        dat.write(records.get(), k * offsets_.recordLength());
        const auto encoded = head.Encode();
        dat.seek(0);
        dat.write(encoded.data(), encoded.size());
        dat.flush();
        // 3. The final index over the mark, not flushed: from here the load
        //    keeps every new record whatever Book.idx holds. Should this
        //    write be lost or torn, the standing mark finishes the import at
        //    the next load, and a torn mix (which fails the mark's own check)
        //    is rebuilt from the book.
        WriteIndexBytes(idx, idxBytes, false);
        rememberState(dat);
    } catch (...) {
        // A batch that failed (a full disk) is undone at once, not at the
        // next load: the new records are cut off and the header is the old
        // one again, then the old index replaces the mark. Should either
        // fail, the mark no longer fits Book.dat or still undoes the batch.
        if (CutBack(dat, RecordOffset(n, offsets_), &header_)) {
            try {
                WriteIndexBytes(idx, IndexBytes(index_));
            } catch (const KestovarError&) {
            }
        }
        reloadAfterFailure();
        throw;
    }

    names_ = std::move(names);
    index_ = std::move(index);
    header_ = head;
    writeStamp();

    // A slot per new record, in one write, flushed: the load would find a
    // lost upkeep by its checks and keep every old entry's id, but an export
    // or a sync beside the program may already have handed the new ids out
    // as the cards' UIDs, and new entries must not come back with others.
    KeepIds(ids, [&](ByteFile& f) {
        const std::size_t recLen = offsets_.recordLength();
        const std::vector<EntryId> fresh = NewEntryIds(k);
        std::vector<std::uint8_t> slots(k * kIdSlotSize);
        for (std::size_t j = 0; j < k; ++j)
            PutIdSlot(slots.data() + j * kIdSlotSize,
                      fresh[j],
                      Crc32(records.get() + j * recLen, recLen));
        f.seek(kIdsHeaderSize + n * kIdSlotSize);
        f.write(slots.data(), slots.size());
        f.flush();
    });
}

NameList Book::encodeBatch(const std::vector<Entry>& recs, std::uint8_t* records) const
{
    const std::size_t recLen = offsets_.recordLength();
    NameList names = names_;
    names.reserve(names_.size() + recs.size(),
                  names_.bytes().size() + recs.size() * header_.LenFIO);
    for (std::size_t j = 0; j < recs.size(); ++j) {
        std::uint8_t* bytes = records + j * recLen;
        EncodeRecordInto(recs[j], header_, offsets_, bytes);
        const auto* name = reinterpret_cast<const char*>(bytes);
        names.push_back(std::string_view(name, ::strnlen(name, header_.LenFIO)));
    }
    return names;
}

}  // namespace kestovar
