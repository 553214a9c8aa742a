/*
 * Creates the entries' ids from system randomness, writes them as hex or UUID-style text, and
 * encodes and decodes Book.ids: a checked 24-byte header naming the field widths, then one 20-byte
 * slot of id and record CRC per record. ReconcileIds rebuilds the id of every record from the
 * file's slots and the records' current CRCs. It does so in four passes that share the ids, done
 * and left state and the groups of equal ids, so no duplicated or all-zero id is handed out.
 * Records it cannot match get new ids from one NewEntryIds request at the end.
 */
#include "store/EntryIds.h"

#include "base/Hex.h"
#include "store/IndexFile.h"

#include "base/Errors.h"
#include "base/File.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <sys/random.h>

namespace kestovar {

namespace {

constexpr std::uint8_t kMagic[8] = {'K', 'e', 's', 't', 'I', 'd', 's', 0x1A};
constexpr std::uint16_t kVersion = 1;
// The header bytes that its check covers.
constexpr std::size_t kHeaderChecked = kIdsHeaderSize - 4;
// A book holds at most kMaxRecords records; one slot more for a torn append.
constexpr std::uint64_t kLongestIdsFile = kIdsHeaderSize + (kMaxRecords + 1) * kIdSlotSize;

// The all-zero id marks a slot with no id: NewEntryIds never hands it out, and ReconcileIds gives
// such a slot no group, so its id is never taken.
constexpr EntryId kNoId{};
// NewEntryIds fills every id of the vector as one run of count * 16 bytes from ids[0].data(),
// which holds only while an id has no padding.
static_assert(sizeof(EntryId) == 16, "ids are filled many at once");

// Writes v as four little-endian bytes, which GetLong reads back: 0x12345678 goes down as 78 56 34
// 12.
void PutLong(std::uint8_t* to, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        to[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::uint32_t GetLong(const std::uint8_t* p)
{
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// getrandom may return fewer bytes than asked or be interrupted by a signal, so the loop advances
// by what came and retries on EINTR; any other error becomes IoError, with the ids only partly
// filled.
void FillRandom(std::uint8_t* to, std::size_t n)
{
    while (n > 0) {
        const ssize_t got = ::getrandom(to, n, 0);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            throw IoError::FromErrno(errno);
        }
        to += got;
        n -= static_cast<std::size_t>(got);
    }
}

}  // namespace

std::vector<EntryId> NewEntryIds(std::size_t count)
{
    std::vector<EntryId> ids(count);
    // One request covers the whole batch; an id that came out all zero is then drawn again on its
    // own until it is not.
    if (count > 0)
        FillRandom(ids[0].data(), count * sizeof(EntryId));
    for (EntryId& id : ids) {
        while (id == kNoId)
            FillRandom(id.data(), id.size());
    }
    return ids;
}

EntryId NewEntryId()
{
    return NewEntryIds(1)[0];
}

std::string IdText(const EntryId& id)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text(2 * id.size(), '0');
    for (std::size_t i = 0; i < id.size(); ++i) {
        // Each byte gives two digits, high half first: 0x3f gives "3f".
        text[2 * i] = kDigits[id[i] >> 4];
        text[2 * i + 1] = kDigits[id[i] & 0xF];
    }
    return text;
}

std::string UidText(const EntryId& id)
{
    const std::string hex = IdText(id);
    // Cuts the 32 digits at 8, 12, 16 and 20: digits 0-7, 8-11, 12-15, 16-19 and the last 12.
    return hex.substr(0, 8) + '-' + hex.substr(8, 4) + '-' + hex.substr(12, 4) + '-' +
           hex.substr(16, 4) + '-' + hex.substr(20);
}

std::optional<EntryId> ParseIdText(std::string_view text)
{
    EntryId id{};
    // Anything but exactly 32 characters is refused, and so is any character for which HexDigit
    // returns a negative value.
    if (text.size() != 2 * id.size())
        return std::nullopt;
    for (std::size_t i = 0; i < id.size(); ++i) {
        const int high = HexDigit(text[2 * i]), low = HexDigit(text[2 * i + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        id[i] = static_cast<std::uint8_t>(high << 4 | low);
    }
    return id;
}

std::array<std::uint8_t, kIdsHeaderSize> IdsHeader(const FieldWidths& widths)
{
    // h{} leaves the reserved bytes 18 and 19 zero; bytes 8-9 hold the version low byte first,
    // 10-17 the widths, and 20-23 the CRC-32 of bytes 0-19.
    std::array<std::uint8_t, kIdsHeaderSize> h{};
    std::memcpy(h.data(), kMagic, sizeof kMagic);
    h[8] = static_cast<std::uint8_t>(kVersion & 0xFF);
    h[9] = static_cast<std::uint8_t>(kVersion >> 8);
    std::copy(widths.begin(), widths.end(), h.begin() + 10);
    PutLong(h.data() + kHeaderChecked, Crc32(h.data(), kHeaderChecked));
    return h;
}

std::optional<FieldWidths> DecodeIdsHeader(const std::uint8_t* header)
{
    // A header is taken only when magic, version and its own CRC all agree; nothing else of the
    // file is checked here.
    if (std::memcmp(header, kMagic, sizeof kMagic) != 0 || GetWord(header + 8) != kVersion ||
        GetLong(header + kHeaderChecked) != Crc32(header, kHeaderChecked))
        return std::nullopt;
    FieldWidths widths{};
    std::copy(header + 10, header + 18, widths.begin());
    return widths;
}

std::optional<IdsFile> DecodeIdsFile(const std::vector<std::uint8_t>& raw)
{
    if (raw.size() < kIdsHeaderSize)
        return std::nullopt;
    const auto widths = DecodeIdsHeader(raw.data());
    if (!widths)
        return std::nullopt;
    IdsFile file;
    file.widths = *widths;
    // Integer division drops a torn last slot: 24 + 45 bytes give two slots, and the last 5 bytes
    // are ignored.
    file.idSlots.resize((raw.size() - kIdsHeaderSize) / kIdSlotSize);
    for (std::size_t s = 0; s < file.idSlots.size(); ++s) {
        const std::uint8_t* p = raw.data() + kIdsHeaderSize + s * kIdSlotSize;
        std::memcpy(file.idSlots[s].id.data(), p, sizeof(EntryId));
        file.idSlots[s].check = GetLong(p + kIdSlotCheck);
    }
    return file;
}

void PutIdSlot(std::uint8_t* to, const EntryId& id, std::uint32_t check)
{
    std::memcpy(to, id.data(), id.size());
    PutLong(to + kIdSlotCheck, check);
}

std::vector<std::uint8_t> EncodeIdsFile(const FieldWidths& widths, const std::vector<EntryId>& ids,
                                        const std::vector<std::uint32_t>& checks)
{
    // checks must have at least ids.size() entries; slot r starts at byte 24 + 20 r.
    std::vector<std::uint8_t> raw(kIdsHeaderSize + ids.size() * kIdSlotSize);
    const auto header = IdsHeader(widths);
    std::copy(header.begin(), header.end(), raw.begin());
    for (std::size_t r = 0; r < ids.size(); ++r)
        PutIdSlot(raw.data() + kIdsHeaderSize + r * kIdSlotSize, ids[r], checks[r]);
    return raw;
}

std::optional<std::vector<std::uint8_t>> ReadIdsBytes(const std::string& path)
{
    // A missing file gives nothing. The empty vector given for a file that is too long or grew
    // while read also decodes to nothing in DecodeIdsFile, since it is shorter than a header.
    std::optional<ByteFile> file = ByteFile::OpenIfExists(path, ByteFile::Mode::ReadOnly);
    if (!file)
        return std::nullopt;
    // No book has that many entries: not a file of ours, and not worth reading.
    if (file->size() > kLongestIdsFile)
        return std::vector<std::uint8_t>();
    try {
        return file->readAll(kLongestIdsFile);
    } catch (const IoError&) {
        // It grew past that while being read.
        return std::vector<std::uint8_t>();
    }
}

std::vector<EntryId> ReconcileIds(const std::optional<IdsFile>& old, const FieldWidths& widths,
                                  const std::vector<std::uint32_t>& checks)
{
    const std::size_t n = checks.size();
    const std::vector<IdSlot> none;
    const std::vector<IdSlot>& slots = old ? old->idSlots : none;
    const std::size_t m = slots.size();

    // Slots that hold the same id (a deletion's copy whose cut a crash lost,
    // a foreign file) form one group, of which one slot at most gives its id.
    constexpr std::size_t kEmpty = static_cast<std::size_t>(-1);
    // group[s] is the index of slot s's group among the distinct ids, or kEmpty for an all-zero
    // slot; groupTaken[g] turns true once any record has taken that id.
    std::vector<std::size_t> group(m, kEmpty);
    std::vector<bool> groupTaken;
    {
        // Sorted as pairs of numbers, which compare faster than bytes.
        struct Key {
            std::uint64_t high, low;
            std::size_t slot;
        };
        std::vector<Key> byId;
        byId.reserve(m);
        for (std::size_t s = 0; s < m; ++s) {
            if (slots[s].id == kNoId)
                continue;
            Key k{0, 0, s};
            // The memcpy gives native-order numbers, so the sort is not byte order; only that
            // equal ids end up side by side matters here.
            std::memcpy(&k.high, slots[s].id.data(), 8);
            std::memcpy(&k.low, slots[s].id.data() + 8, 8);
            byId.push_back(k);
        }
        std::sort(byId.begin(), byId.end(), [](const Key& a, const Key& b) {
            return a.high != b.high ? a.high < b.high : a.low < b.low;
        });
        // Equal keys are adjacent after the sort, so a new group starts wherever a key differs
        // from the one before it.
        for (std::size_t i = 0; i < byId.size(); ++i) {
            if (i == 0 || byId[i - 1].high != byId[i].high || byId[i - 1].low != byId[i].low)
                groupTaken.push_back(false);
            group[byId[i].slot] = groupTaken.size() - 1;
        }
    }

    std::vector<EntryId> ids(n);
    std::vector<bool> done(n, false);
    std::size_t left = n;
    // take(r, s) gives record r the id of slot s unless the slot is empty or its group's id is
    // already given, and returns whether it did.
    const auto take = [&](std::size_t r, std::size_t s) {
        const std::size_t g = group[s];
        if (g == kEmpty || groupTaken[g])
            return false;
        groupTaken[g] = true;
        ids[r] = slots[s].id;
        done[r] = true;
        --left;
        return true;
    };

    const bool sameWidths = old && old->widths == widths;
    // The record numbers that also have a slot of the same number.
    const std::size_t own = std::min(n, m);
    // 1. In place.
    if (sameWidths) {
        for (std::size_t r = 0; r < own; ++r) {
            if (slots[r].check == checks[r])
                take(r, r);
        }
    }
    // 2. Moved: the slots left over, by crc and then highest first.
    if (sameWidths && left > 0) {
        // Example: records A, B, C, D with slots a-d; deleting B moves D to record 1, and the slot
        // upkeep is lost. Step 1 keeps a and c; record 1 has D's crc, so here it finds slot 3 and
        // D keeps its id, while slot b is left over. Had the copy of d into slot 1 been flushed
        // but the cut lost, step 1 takes d at slot 1, and slot 3, of the same group, is never
        // given again.
        std::vector<std::pair<std::uint32_t, std::size_t>> spare;
        for (std::size_t s = 0; s < m; ++s) {
            if (group[s] != kEmpty && !groupTaken[group[s]])
                spare.emplace_back(slots[s].check, s);
        }
        // Sorted by crc, and for equal crcs by slot from highest down, so the lower_bound below
        // lands on the highest slot with the record's crc; the loop falls to lower ones when a
        // group is already taken.
        std::sort(spare.begin(), spare.end(), [](const auto& a, const auto& b) {
            return a.first != b.first ? a.first < b.first : a.second > b.second;
        });
        for (std::size_t r = 0; r < n && !spare.empty(); ++r) {
            if (done[r])
                continue;
            auto it = std::lower_bound(spare.begin(),
                                       spare.end(),
                                       checks[r],
                                       [](const auto& e, std::uint32_t c) { return e.first < c; });
            for (; it != spare.end() && it->first == checks[r]; ++it) {
                if (take(r, it->second))
                    break;
            }
        }
    }
    // 3. Changed in place, or the checks were taken in other widths.
    for (std::size_t r = 0; r < own && left > 0; ++r) {
        if (!done[r])
            take(r, r);
    }
    // 4. New.
    if (left > 0) {
        // One draw for all records still without an id, handed out in record order.
        const std::vector<EntryId> fresh = NewEntryIds(left);
        std::size_t f = 0;
        for (std::size_t r = 0; r < n; ++r) {
            if (!done[r])
                ids[r] = fresh[f++];
        }
    }
    return ids;
}

}  // namespace kestovar
