#pragma once
// Book.ids written byte by byte, independently of the code under test, and
// the checks of what entryIds gives.

#include "support/BookBytes.h"
#include "BookEntry.h"

#include "store/EntryIds.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace booktest {

// The id of old record n of a fixture: distinct, never all zero.
inline kestovar::EntryId TestId(int n)
{
    kestovar::EntryId id{};
    id[0] = 0xA5;
    id[14] = static_cast<std::uint8_t>(n >> 8);
    id[15] = static_cast<std::uint8_t>(n);
    return id;
}

struct Slot {
    kestovar::EntryId id;
    std::uint32_t crc;
};

// The magic, version 1, the widths, a reserved word and the check of those
// 20 bytes; then 16 bytes of id and the 32-bit crc per slot.
inline std::string IdsBytes(const Widths& widths, const std::vector<Slot>& slots)
{
    std::string out("KestIds\x1A", 8);
    out += IdxBytes({1});
    for (const auto w : widths.w)
        out += static_cast<char>(w);
    out += IdxBytes({0});
    out += LongBytes(Crc32Of(out));
    for (const Slot& s : slots) {
        out.append(reinterpret_cast<const char*>(s.id.data()), s.id.size());
        out += LongBytes(s.crc);
    }
    return out;
}

inline std::uint32_t CheckOf(const Contact& c, const Widths& widths = Widths{})
{
    return Crc32Of(RecordBytes(widths, c.rec()));
}

// Book.ids in step with entries: record r has TestId(r).
inline std::string IdsInStep(const std::vector<Contact>& entries)
{
    std::vector<Slot> slots;
    for (std::size_t r = 0; r < entries.size(); ++r)
        slots.push_back({TestId(static_cast<int>(r)), CheckOf(entries[r])});
    return IdsBytes(Widths{}, slots);
}

// ids by record number: expected[r] names the old record whose TestId
// record r keeps, -1 a new id (none of the first `oldCount` TestIds). No id
// twice, none all zero.
inline void ExpectIds(const std::vector<kestovar::EntryId>& ids, const std::vector<int>& expected,
                      int oldCount = 16)
{
    ASSERT_EQ(ids.size(), expected.size());
    std::set<kestovar::EntryId> seen(ids.begin(), ids.end());
    EXPECT_EQ(seen.size(), ids.size()) << "an id given twice";
    EXPECT_EQ(seen.count(kestovar::EntryId{}), 0u);
    for (std::size_t r = 0; r < ids.size(); ++r) {
        SCOPED_TRACE(testing::Message() << "record " << r);
        if (expected[r] >= 0) {
            EXPECT_EQ(kestovar::IdText(ids[r]), kestovar::IdText(TestId(expected[r])));
            continue;
        }
        for (int k = 0; k < oldCount; ++k)
            EXPECT_NE(ids[r], TestId(k)) << "an old id for a new entry";
    }
}

}  // namespace booktest
