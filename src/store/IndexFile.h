#pragma once
// Book.idx: a plain index (16-bit little-endian record numbers, entry p
// naming the record of the p-th name of the list), or, while a change of
// Book.dat is under way, an index with a journal mark, so that the next load
// can finish or undo the change when it stopped.
//
// A marked Book.idx is an index followed by a trailer of eight words:
//
//   index      16-bit record numbers (which index: see JournalMark)
//   arg        one word (see JournalMark)
//   datSize    32 bits: the size of Book.dat that the mark was written for
//   dataCheck  32 bits: CRC-32 of the records the mark covers, which stand
//              at the end of a Book.dat of that size
//   kind       one word, 0xFFFD, 0xFFFE or 0xFFFF
//   markCheck  32 bits: CRC-32 of every byte of the file before it
//
// all little-endian. The load obeys a mark only when its own check holds and
// Book.dat has the size and the covered records that the mark names; a mark
// that does not fit the book is not obeyed, and the index is rebuilt. A
// Book.idx without a mark whose own check holds is taken for a plain index
// (and rebuilt unless it is a valid one).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace kestovar {

class ByteFile;

// Book.idx as it stands on disk for an index.
std::vector<std::uint8_t> IndexBytes(const std::vector<std::uint16_t>& index);

// Writes raw over Book.idx, which then ends with it, and flushes it: each
// write leaves an index or a mark whole in the file and nothing after it.
void WriteIndexBytes(ByteFile& idx, const std::vector<std::uint8_t>& raw);

// CRC-32 (the polynomial of zip and PNG) of n bytes, continuing from crc.
std::uint32_t Crc32(const std::uint8_t* data, std::size_t n, std::uint32_t crc = 0);

struct JournalMark {
    enum class Kind : std::uint16_t {
        // A batch import: index is the book's index before it, arg the number
        // of new records, which the check covers.
        Import = 0xFFFD,
        // An edit: index is the index of the edited book, arg the record's
        // slot; the new record stands after the last one as a journal, which
        // the check covers.
        Edit = 0xFFFE,
        // A deletion: index is the index of the book without the entry, arg
        // the freed slot, into which the last record moves; the check covers
        // that last record.
        Deletion = 0xFFFF,
    };

    Kind kind = Kind::Edit;
    std::vector<std::uint16_t> index;
    std::uint16_t arg = 0;
    std::uint32_t datSize = 0;
    std::uint32_t dataCheck = 0;

    // How many records at the end of Book.dat the check covers.
    std::size_t covered() const { return kind == Kind::Import ? arg : 1; }

    std::vector<std::uint8_t> encode() const;
    // The mark that Book.idx holds, when it holds one whose own check holds.
    static std::optional<JournalMark> Decode(const std::vector<std::uint8_t>& raw);
};

// The words of the trailer after the index.
inline constexpr std::size_t kMarkTrailerWords = 8;

} // namespace kestovar
