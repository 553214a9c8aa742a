#include "store/IndexFile.h"

#include "base/File.h"

#include <array>
#include <bit>
#include <cstring>

namespace kestovar {

namespace {

constexpr std::array<std::uint32_t, 256> kCrcTable = [] {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[i] = c;
    }
    return table;
}();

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
    for (std::size_t i = 0; i < n; ++i)
        crc = kCrcTable[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

}  // namespace kestovar
