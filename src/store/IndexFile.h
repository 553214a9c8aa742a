#pragma once
// Book.idx: a plain index, 16-bit little-endian record numbers, entry p
// naming the record of the p-th name of the list. While a change of Book.dat
// is under way it carries a journal mark instead (see Journal.h).

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kestovar {

class ByteFile;

// Book.idx as it stands on disk for an index.
std::vector<std::uint8_t> IndexBytes(const std::vector<std::uint16_t>& index);

// Writes raw over Book.idx, which then ends with it, and flushes it unless
// told not to: each write leaves an index or a mark whole in the file and
// nothing after it.
void WriteIndexBytes(ByteFile& idx, const std::vector<std::uint8_t>& raw, bool flush = true);

// CRC-32 (the polynomial of zip and PNG) of n bytes, continuing from crc.
std::uint32_t Crc32(const std::uint8_t* data, std::size_t n, std::uint32_t crc = 0);

}  // namespace kestovar
