// The batch add of the vCard import: one write of all new records, one flush
// for each of Book.dat's records, its header and Book.idx.

#include "store/Book.h"

#include "base/File.h"
#include "base/Cp1251.h"
#include "base/Errors.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <numeric>

namespace kestovar {

void Book::importBatch(const std::vector<TRecData>& recs)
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
    std::vector<ListName> added(k);
    for (std::size_t j = 0; j < k; ++j) {
        std::uint8_t* bytes = records.get() + j * recLen;
        EncodeRecordInto(recs[j], header_, offsets_, bytes);
        const auto* name = reinterpret_cast<const char*>(bytes);
        added[j].bytes.assign(name, ::strnlen(name, header_.LenFIO));
        added[j].text = Cp1251ToUtf16(added[j].bytes);
    }

    // The new names in order, each after the names equal to it: existing
    // ones first, then the new ones in the order given.
    std::vector<std::size_t> order(k);
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return less_(added[a].text, added[b].text); });
    // merged[q]: what stands at list position q of the new list, as (is new,
    // its number among the new names or its old list position).
    std::vector<std::pair<bool, std::size_t>> merged;
    merged.reserve(n + k);
    std::size_t p = 0;
    for (const std::size_t j : order) {
        while (p < n && !less_(added[j].text, names_[p].text))
            merged.emplace_back(false, p++);
        merged.emplace_back(true, j);
    }
    while (p < n)
        merged.emplace_back(false, p++);

    std::vector<std::uint16_t> index(n + k);
    std::vector<std::uint8_t> idxBytes(2 * (n + k));
    for (std::size_t q = 0; q < n + k; ++q) {
        const auto [isNew, which] = merged[q];
        index[q] = static_cast<std::uint16_t>(isNew ? n + which : index_[which]);
        idxBytes[2 * q] = static_cast<std::uint8_t>(index[q] & 0xFF);
        idxBytes[2 * q + 1] = static_cast<std::uint8_t>(index[q] >> 8);
    }
    BookHeader head = header_;
    head.Count = static_cast<std::uint16_t>(n + k);

    ByteFile dat = openForChange(true);
    ByteFile idx = openIndex();
    // The new records take slots n and up.
    const std::uint64_t size = dat.size();
    if (size < kHeaderSize || (size - kHeaderSize) / recLen != n)
        refuseStale();

    try {
        try {
            dat.seek(RecordOffset(n, offsets_));
            dat.write(records.get(), k * recLen);
            dat.flush();
        } catch (...) {
            // A write that stopped part-way (a full disk) must not leave some
            // of the new records: cut them off again.
            try {
                dat.truncate(RecordOffset(n, offsets_));
                dat.flush();
            } catch (...) {
            }
            throw;
        }
        // From here the book holds every new record; stopped now, the load
        // rebuilds the index, which lists only the old ones.
        const auto encoded = head.Encode();
        dat.seek(0);
        dat.write(encoded.data(), encoded.size());
        dat.flush();
        idx.seek(0);
        idx.write(idxBytes.data(), idxBytes.size());
        idx.flush();
        rememberState(dat);
    } catch (...) {
        reloadAfterFailure();
        throw;
    }

    std::vector<ListName> names;
    names.reserve(n + k);
    for (const auto& [isNew, which] : merged)
        names.push_back(std::move(isNew ? added[which] : names_[which]));
    names_ = std::move(names);
    index_ = std::move(index);
    header_ = head;
    refreshSearch();
}

} // namespace kestovar
