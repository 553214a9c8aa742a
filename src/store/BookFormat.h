#pragma once
// The book's file formats and its record codec.
//
// Book.dat: a 28-byte header, then fixed-length records in no particular
// order; record n lies at byte 28 + n * L. Book.idx: 16-bit little-endian
// record numbers, entry p naming the record of the p-th name of the list.
// Texts in the files are cp1251; in memory they are UTF-8.

#include "base/Dates.h"
#include "base/Errors.h"
#include "base/File.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestovar {

inline constexpr std::size_t kHeaderSize = 28;
inline constexpr std::size_t kSignatureSize = 17;
inline constexpr char kSignature[kSignatureSize + 1] = "BaseFileKestovar ";
inline constexpr std::size_t kBirthdayBytes = 7;
inline constexpr int kFieldCount = 10;
// The largest book: Count and record numbers are 16-bit.
inline constexpr std::size_t kMaxRecords = 65535;

// The ten text fields, in record order.
enum class Field { FIO, Phone1, Phone2, Phone3, Adress, Job, Email, URL, Pager, Nik };

// The eight widths in header order: LenFIO, LenPhone (all three phones),
// LenAdress, LenJob, LenEmail, LenURL, LenPager, LenNik.
using FieldWidths = std::array<std::uint8_t, 8>;

struct BookHeader {
    std::array<char, kSignatureSize> Signature{};
    std::uint8_t LenFIO = 0;
    std::uint8_t LenPhone = 0;
    std::uint8_t LenAdress = 0;
    std::uint8_t LenJob = 0;
    std::uint8_t LenEmail = 0;
    std::uint8_t LenURL = 0;
    std::uint8_t LenPager = 0;
    std::uint8_t LenNik = 0;
    std::uint8_t Reserved = 0;
    std::uint16_t Count = 0;

    // The header of a new book: the signature, widths 99, 15, 99 x 6, Count 0.
    static BookHeader NewBook();
    // From the first 28 bytes of Book.dat. Widths are taken as they are (a
    // foreign file may hold any byte; nothing here depends on them being <= 99).
    static BookHeader Decode(const std::uint8_t* bytes);
    std::array<std::uint8_t, kHeaderSize> Encode() const;

    // The widths as a list, and back: the one place that knows which
    // member holds which.
    FieldWidths widths() const;
    void setWidths(const FieldWidths& w);
    // The width of one field; the three phones share LenPhone.
    std::uint8_t width(Field f) const;
    friend bool operator==(const BookHeader&, const BookHeader&) = default;
};

// Offsets[0..9]: the start of Phone1 ... Nik, then of the birthday words (T).
struct Offsets {
    std::array<std::uint16_t, kFieldCount> value{};

    std::size_t start(Field f) const;  // FIO starts at 0
    std::size_t birthday() const { return value[9]; }
    std::size_t recordLength() const { return value[9] + kBirthdayBytes; }
};

Offsets CalcOffsets(const BookHeader& header);

inline std::uint64_t RecordOffset(std::size_t recNo, const Offsets& offsets)
{
    return kHeaderSize + static_cast<std::uint64_t>(recNo) * offsets.recordLength();
}

// Book.dat is looked at this many bytes at a time, in whole records: mapped
// rather than copied (see FileWindow), and small enough that the part in
// memory adds little to the program's size.
inline constexpr std::size_t kReadBlock = 1 << 20;

// Shows records first .. first + count - 1 of dat in blocks of kReadBlock
// and hands each to each(number of its first record, its bytes, how many
// records it holds); a block that the file does not hold whole raises "Read
// beyond end of file", also when another program cuts the file short while
// each looks at it, whatever each made of the zeros it saw.
template <class F>
void ForEachRecordBlock(ByteFile& dat, const Offsets& offsets, std::size_t first, std::size_t count,
                        F&& each)
{
    const std::size_t recLen = offsets.recordLength();
    const std::size_t perBlock = std::max<std::size_t>(1, kReadBlock / recLen);
    FileWindow window;
    for (std::size_t r = 0; r < count;) {
        const std::size_t k = std::min(perBlock, count - r);
        const std::uint8_t* block = window.show(dat, RecordOffset(first + r, offsets), k * recLen);
        try {
            each(first + r, block, k);
        } catch (...) {
            if (window.cut())
                throw IoError::ReadBeyondEnd();
            throw;
        }
        if (window.cut())
            throw IoError::ReadBeyondEnd();
        r += k;
    }
}

// A 16-bit little-endian number of the book files.
inline std::uint16_t GetWord(const std::uint8_t* p)
{
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

// The record numbers that the first count entries of an index (2 bytes
// each) name, when they name each of count records exactly once.
std::optional<std::vector<std::uint16_t>> IndexPermutation(const std::uint8_t* raw,
                                                           std::size_t count);

// The date of a record's birthday words (year, month, day at t); words that
// form no valid date raise ConvertError("Invalid argument to date encode").
Date BirthdayWords(const std::uint8_t* t);

// The current record. Texts are UTF-8.
struct Entry {
    std::string FIO, Phone1, Phone2, Phone3, Adress, Job, Email, URL, Pager, Nik;
    Date Birthday;
    bool BirthdayKnown = false;

    std::string& text(Field f);
    const std::string& text(Field f) const;
};

// The text of one field of a record as its slot holds it (cp1251): up to
// its first zero byte, or the whole slot.
std::string_view FieldBytes(const std::uint8_t* record, const BookHeader& header,
                            const Offsets& offsets, Field f);

// Decodes one record of offsets.recordLength() bytes into rec: the ten
// texts first, then the birthday; birthday words that are no valid date raise
// ConvertError("Invalid argument to date encode") with the texts already
// replaced and Birthday/BirthdayKnown as they were.
void DecodeRecord(const std::uint8_t* bytes, const BookHeader& header, const Offsets& offsets,
                  Entry& rec);

// Encodes rec as one record. A text that cp1251 cannot hold, or that is
// longer than its field, raises KestovarError instead of spilling into the
// next field.
std::vector<std::uint8_t> EncodeRecord(const Entry& rec, const BookHeader& header,
                                       const Offsets& offsets);
// The same into the offsets.recordLength() bytes at out, for a caller that
// encodes many records into one buffer. On an error out holds part of the
// record.
void EncodeRecordInto(const Entry& rec, const BookHeader& header, const Offsets& offsets,
                      std::uint8_t* out);

// Reads the record at the file's position into rec; the position advances by L.
void ReadRecord(ByteFile& file, const BookHeader& header, const Offsets& offsets, Entry& rec);
// Writes rec as one record at the file's position; the position advances by L.
void WriteRecord(ByteFile& file, const BookHeader& header, const Offsets& offsets,
                 const Entry& rec);
// Empties the ten texts; Birthday and BirthdayKnown keep their values.
void ClearRecord(Entry& rec);

// Reads records of Book.dat by their numbers, the file opened once and its
// header read at construction, which raises the IoError of either.
class RecordReader {
public:
    explicit RecordReader(const std::string& programFolder);
    ~RecordReader();
    RecordReader(const RecordReader&) = delete;
    RecordReader& operator=(const RecordReader&) = delete;

    // Reads record recNo into rec, as ReadRecord does.
    void read(std::uint16_t recNo, Entry& rec);

private:
    std::unique_ptr<ByteFile> dat_;
    BookHeader header_;
    Offsets offsets_;
};

}  // namespace kestovar
