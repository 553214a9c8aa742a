// The batch add of the vCard import: one write of all new records, made all
// or nothing by a mark in Book.idx that stands while the records go down.

#include "store/Book.h"

#include "store/IndexFile.h"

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
    // cannot hold stops the batch with the book untouched.
    const std::size_t recLen = offsets_.recordLength();
    // Every byte is written by the encoding: no need to clear them first.
    const auto records = std::make_unique_for_overwrite<std::uint8_t[]>(k * recLen);
    // The listed names followed by the new ones, which take record numbers
    // n and up in the same order.
    NameList names = names_;
    names.reserve(n + k, names_.bytes().size() + k * header_.LenFIO);
    for (std::size_t j = 0; j < k; ++j) {
        std::uint8_t* bytes = records.get() + j * recLen;
        EncodeRecordInto(recs[j], header_, offsets_, bytes);
        const auto* name = reinterpret_cast<const char*>(bytes);
        names.push_back(std::string_view(name, ::strnlen(name, header_.LenFIO)));
    }

    // The new list: position q takes names[order[q]].
    std::vector<std::uint16_t> order(n + k), index(n + k);
    {
        const NameTexts texts(names);
        std::vector<std::u16string_view> listed(n), added(k);
        for (std::size_t p = 0; p < n; ++p)
            listed[p] = texts[p];
        for (std::size_t j = 0; j < k; ++j)
            added[j] = texts[n + j];
        const auto merged = mergedOrder(listed, added);
        for (std::size_t q = 0; q < n + k; ++q) {
            const auto [isNew, which] = merged[q];
            order[q] = static_cast<std::uint16_t>(isNew ? n + which : which);
            index[q] = isNew ? order[q] : index_[which];
        }
    }
    // Book.idx while the records go down: the old index, their number, and
    // the size and check of Book.dat with all of them.
    const JournalMark mark{JournalMark::Kind::Import, index_, static_cast<std::uint16_t>(k),
                           static_cast<std::uint32_t>(RecordOffset(n + k, offsets_)),
                           Crc32(records.get(), k * recLen)};
    const auto markedBytes = mark.encode(), idxBytes = IndexBytes(index);
    BookHeader head = header_;
    head.Count = static_cast<std::uint16_t>(n + k);

    ByteFile dat = openForChange(true);
    ByteFile idx = openIndex();
    // The new records take slots n and up.
    if (dat.size() != RecordOffset(n, offsets_))
        refuseStale();

    try {
        // 1. The mark, flushed. Stopped here, Book.dat is as it was and the
        //    load puts the old index back.
        WriteIndexBytes(idx, markedBytes);
        // 2. The records, flushed. A power loss may keep any part of this
        //    write; while the mark stands, the load keeps the new records
        //    only when all of them pass its check, and otherwise keeps them
        //    aside and cuts them off.
        dat.seek(RecordOffset(n, offsets_));
        dat.write(records.get(), k * recLen);
        dat.flush();
        // 3. The header and 4. the final index, which replaces the mark.
        //    From here the load keeps every new record.
        const auto encoded = head.Encode();
        dat.seek(0);
        dat.write(encoded.data(), encoded.size());
        dat.flush();
        WriteIndexBytes(idx, idxBytes);
        rememberState(dat);
    } catch (...) {
        // A batch that failed (a full disk) is undone at once, not at the
        // next load: the new records are cut off and the header is the old
        // one again, then the old index replaces the mark. Should either fail, the mark no longer fits
        // Book.dat or still undoes the batch.
        try {
            if (dat.size() != RecordOffset(n, offsets_)) {
                const auto old = header_.Encode();
                dat.truncate(RecordOffset(n, offsets_));
                dat.seek(0);
                dat.write(old.data(), old.size());
                dat.flush();
            }
            WriteIndexBytes(idx, IndexBytes(index_));
        } catch (const KestovarError&) {
        }
        reloadAfterFailure();
        throw;
    }

    setNames(names, order);
    index_ = std::move(index);
    header_ = head;
}

std::vector<std::pair<bool, std::size_t>> Book::mergedOrder(
    const std::vector<std::u16string_view>& listed, const std::vector<std::u16string_view>& added) const
{
    // The new names sorted among themselves, keeping the given order of
    // equal ones, then merged after the listed names equal to each.
    std::vector<std::size_t> order(added.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return less_(added[a], added[b]); });
    std::vector<std::pair<bool, std::size_t>> merged;
    merged.reserve(listed.size() + added.size());
    std::size_t p = 0;
    for (const std::size_t j : order) {
        while (p < listed.size() && !less_(added[j], listed[p]))
            merged.emplace_back(false, p++);
        merged.emplace_back(true, j);
    }
    while (p < listed.size())
        merged.emplace_back(false, p++);
    return merged;
}

} // namespace kestovar
