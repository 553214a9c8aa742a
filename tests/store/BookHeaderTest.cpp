// The header's widths as a list: which byte and which field each one is.

#include "store/BookFormat.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>

using namespace kestovar;

namespace {

// A header whose eight width bytes (17..24) are 11..18, between a signature
// and a reserved byte and count that no width may touch.
std::array<std::uint8_t, kHeaderSize> DistinctWidthsHeader()
{
    std::array<std::uint8_t, kHeaderSize> bytes{};
    std::memcpy(bytes.data(), kSignature, kSignatureSize);
    // Widths 11..18 go to bytes 17..24, all distinct, so a field that reads the wrong byte shows
    // up as the wrong number.
    for (std::uint8_t i = 0; i < 8; ++i)
        bytes[17 + i] = static_cast<std::uint8_t>(11 + i);
    // Byte 25 is the reserved byte; the count follows little-endian, so 0x34 then 0x12 decode to
    // 0x1234.
    bytes[25] = 0x5A;
    bytes[26] = 0x34;
    bytes[27] = 0x12;
    return bytes;
}

}  // namespace

TEST(BookHeaderWidths, ListTheWidthBytesInHeaderOrder)
{
    const auto bytes = DistinctWidthsHeader();
    const BookHeader h = BookHeader::Decode(bytes.data());
    EXPECT_EQ(h.widths(), (FieldWidths{11, 12, 13, 14, 15, 16, 17, 18}));
    EXPECT_EQ(h.Reserved, 0x5A);
    EXPECT_EQ(h.Count, 0x1234);
    // Encoding the decoded header gives back every byte, reserved and count included.
    EXPECT_EQ(h.Encode(), bytes);
}

TEST(BookHeaderWidths, EachFieldHasItsWidthAndThePhonesShareOne)
{
    const BookHeader h = BookHeader::Decode(DistinctWidthsHeader().data());
    const struct {
        Field field;
        std::uint8_t width;
    } cases[] = {
        {Field::FIO, 11},
        {Field::Phone1, 12},
        {Field::Phone2, 12},
        {Field::Phone3, 12},
        {Field::Adress, 13},
        {Field::Job, 14},
        {Field::Email, 15},
        {Field::URL, 16},
        {Field::Pager, 17},
        {Field::Nik, 18},
    };
    // The ten fields map onto eight bytes: Phone1, Phone2 and Phone3 all read the second width
    // byte, 12.
    for (const auto& c : cases)
        EXPECT_EQ(h.width(c.field), c.width) << "field " << static_cast<int>(c.field);
}

TEST(BookHeaderWidths, SetWidthsChangesOnlyTheWidthBytes)
{
    BookHeader h = BookHeader::Decode(DistinctWidthsHeader().data());
    // The zero last width checks that a width of zero is stored as given.
    h.setWidths({1, 2, 3, 4, 5, 6, 7, 0});
    auto expected = DistinctWidthsHeader();
    const std::uint8_t widths[] = {1, 2, 3, 4, 5, 6, 7, 0};
    // Only bytes 17..24 change; the signature, reserved byte and count stay as built.
    std::memcpy(expected.data() + 17, widths, sizeof widths);
    EXPECT_EQ(h.Encode(), expected);
    EXPECT_EQ(h.width(Field::Phone3), 2);
    EXPECT_EQ(h.width(Field::Nik), 0);
}
