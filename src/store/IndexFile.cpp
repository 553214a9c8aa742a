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

void PutWord(std::vector<std::uint8_t>& out, std::uint16_t w)
{
    out.push_back(static_cast<std::uint8_t>(w & 0xFF));
    out.push_back(static_cast<std::uint8_t>(w >> 8));
}

void PutLong(std::vector<std::uint8_t>& out, std::uint32_t v)
{
    PutWord(out, static_cast<std::uint16_t>(v & 0xFFFF));
    PutWord(out, static_cast<std::uint16_t>(v >> 16));
}

std::uint16_t Word(const std::uint8_t* p)
{
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

std::uint32_t Long(const std::uint8_t* p)
{
    return static_cast<std::uint32_t>(Word(p)) | (static_cast<std::uint32_t>(Word(p + 2)) << 16);
}

} // namespace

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

std::vector<std::uint8_t> JournalMark::encode() const
{
    std::vector<std::uint8_t> out;
    out.reserve(2 * (index.size() + kMarkTrailerWords));
    for (const std::uint16_t r : index)
        PutWord(out, r);
    PutWord(out, arg);
    PutLong(out, datSize);
    PutLong(out, dataCheck);
    PutWord(out, static_cast<std::uint16_t>(kind));
    PutLong(out, Crc32(out.data(), out.size()));
    return out;
}

std::optional<JournalMark> JournalMark::Decode(const std::vector<std::uint8_t>& raw)
{
    const std::size_t size = raw.size();
    if (size % 2 != 0 || size < 2 * kMarkTrailerWords)
        return std::nullopt;
    const std::uint8_t* end = raw.data() + size;
    // The kind first: a plain index is not worth the check of its bytes.
    const std::uint16_t kind = Word(end - 6);
    if (kind != static_cast<std::uint16_t>(Kind::Import) &&
        kind != static_cast<std::uint16_t>(Kind::Edit) &&
        kind != static_cast<std::uint16_t>(Kind::Deletion))
        return std::nullopt;
    if (Long(end - 4) != Crc32(raw.data(), size - 4))
        return std::nullopt;
    JournalMark mark;
    mark.kind = static_cast<Kind>(kind);
    mark.dataCheck = Long(end - 10);
    mark.datSize = Long(end - 14);
    mark.arg = Word(end - 16);
    const std::size_t words = size / 2 - kMarkTrailerWords;
    mark.index.resize(words);
    for (std::size_t p = 0; p < words; ++p)
        mark.index[p] = Word(raw.data() + 2 * p);
    return mark;
}

} // namespace kestovar
