#include "store/IndexFile.h"

#include "base/File.h"

#include <array>
#include <bit>
#include <cstring>

namespace kestovar {

namespace {

// Eight tables, so that eight bytes go in per step: the checks of the
// entries' ids cover every record of the book.
using CrcTables = std::array<std::array<std::uint32_t, 256>, 8>;
constexpr CrcTables kCrcTables = [] {
    CrcTables t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        t[0][i] = c;
    }
    for (std::size_t s = 1; s < t.size(); ++s) {
        for (std::size_t i = 0; i < 256; ++i)
            t[s][i] = (t[s - 1][i] >> 8) ^ t[0][t[s - 1][i] & 0xFF];
    }
    return t;
}();
constexpr const std::array<std::uint32_t, 256>& kCrcTable = kCrcTables[0];

}  // namespace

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

void WriteIndexBytes(ByteFile& idx, const std::vector<std::uint8_t>& raw)
{
    idx.seek(0);
    if (!raw.empty())
        idx.write(raw.data(), raw.size());
    if (idx.size() != raw.size())
        idx.truncate(raw.size());
    idx.flush();
}

std::uint32_t Crc32(const std::uint8_t* data, std::size_t n, std::uint32_t crc)
{
    crc = ~crc;
    if constexpr (std::endian::native == std::endian::little) {
        const auto& t = kCrcTables;
        for (; n >= 8; data += 8, n -= 8) {
            std::uint32_t low, high;
            std::memcpy(&low, data, 4);
            std::memcpy(&high, data + 4, 4);
            low ^= crc;
            crc = t[7][low & 0xFF] ^ t[6][(low >> 8) & 0xFF] ^ t[5][(low >> 16) & 0xFF] ^
                  t[4][low >> 24] ^ t[3][high & 0xFF] ^ t[2][(high >> 8) & 0xFF] ^
                  t[1][(high >> 16) & 0xFF] ^ t[0][high >> 24];
        }
    }
    for (std::size_t i = 0; i < n; ++i)
        crc = kCrcTable[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

}  // namespace kestovar
