/*
 * Converts the book's 28-byte header and its fixed-length records between the cp1251 bytes of
 * Book.dat and UTF-8 Entry values. The eight header widths live in named members; kWidthMembers is
 * the single mapping that widths, setWidths and width go through. CalcOffsets turns those widths
 * into running field ends, which FieldBytes, DecodeRecord and EncodeRecordInto use to find each
 * slot, so a header must be decoded before any record. RecordReader opens Book.dat once, decodes
 * its header and then reads records by number. IndexPermutation accepts an index only when it
 * names every record exactly once.
 */
#include "store/BookFormat.h"

#include "base/File.h"
#include "base/Cp1251.h"
#include "base/Errors.h"
#include "base/ProgramFiles.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestovar {

namespace {

// Indexed by the Field value, so it must keep the enum's order; EncodeRecordInto uses it only to
// name the field in its error messages.
constexpr const char* kFieldNames[kFieldCount] = {
    "FIO",
    "Phone1",
    "Phone2",
    "Phone3",
    "Adress",
    "Job",
    "Email",
    "URL",
    "Pager",
    "Nik",
};

// The width members in header order, as FieldWidths lists them.
constexpr std::array<std::uint8_t BookHeader::*, 8> kWidthMembers = {
    &BookHeader::LenFIO,
    &BookHeader::LenPhone,
    &BookHeader::LenAdress,
    &BookHeader::LenJob,
    &BookHeader::LenEmail,
    &BookHeader::LenURL,
    &BookHeader::LenPager,
    &BookHeader::LenNik,
};
// The widths' bytes follow the signature.
constexpr std::size_t kWidthsAt = kSignatureSize;

// Writes the low byte first, the order GetWord reads back; the value is cut to 16 bits, so 0x1234
// gives 34 12 and -1 gives FF FF.
void PutWord(std::uint8_t* p, int value)
{
    const auto w = static_cast<std::uint16_t>(value);
    p[0] = static_cast<std::uint8_t>(w & 0xFF);
    p[1] = static_cast<std::uint8_t>(w >> 8);
}

}  // namespace

// ---- Header and offsets ----------------------------------------------------

BookHeader BookHeader::NewBook()
{
    BookHeader h;
    std::memcpy(h.Signature.data(), kSignature, kSignatureSize);
    // With these widths a record is 99 + 3 * 15 + 6 * 99 + 7 = 745 bytes: the three phones share
    // the 15, and the 7 are the birthday bytes.
    h.setWidths({99, 15, 99, 99, 99, 99, 99, 99});
    h.Reserved = 0;
    h.Count = 0;
    return h;
}

// bytes must hold 28 bytes: 0..16 the signature, 17..24 the widths, 25 Reserved, 26..27 Count.
BookHeader BookHeader::Decode(const std::uint8_t* bytes)
{
    BookHeader h;
    std::memcpy(h.Signature.data(), bytes, kSignatureSize);
    FieldWidths w;
    std::copy_n(bytes + kWidthsAt, w.size(), w.begin());
    h.setWidths(w);
    h.Reserved = bytes[25];
    h.Count = GetWord(bytes + 26);
    return h;
}

std::array<std::uint8_t, kHeaderSize> BookHeader::Encode() const
{
    std::array<std::uint8_t, kHeaderSize> out{};
    std::memcpy(out.data(), Signature.data(), kSignatureSize);
    const FieldWidths w = widths();
    std::copy(w.begin(), w.end(), out.begin() + kWidthsAt);
    out[25] = Reserved;
    PutWord(out.data() + 26, Count);
    return out;
}

FieldWidths BookHeader::widths() const
{
    FieldWidths w;
    for (std::size_t i = 0; i < w.size(); ++i)
        w[i] = this->*kWidthMembers[i];
    return w;
}

void BookHeader::setWidths(const FieldWidths& w)
{
    for (std::size_t i = 0; i < w.size(); ++i)
        this->*kWidthMembers[i] = w[i];
}

std::uint8_t BookHeader::width(Field f) const
{
    // Phone1..Phone3 share the second width; the fields after them move up two.
    const auto i = static_cast<std::size_t>(f);
    // A value cast beyond the ten fields has no slot; a width of 0 keeps every caller inside the
    // record.
    if (i >= kFieldCount)
        return 0;
    // The index maps to a member: FIO 0 -> LenFIO, Phone1..Phone3 -> LenPhone, and Adress (4) -> 2
    // through Nik (9) -> 7. For example, Email (6) reads LenEmail.
    return this->*kWidthMembers[i == 0 ? 0 : i <= 3 ? 1 : i - 2];
}

std::size_t Offsets::start(Field f) const
{
    const auto i = static_cast<std::size_t>(f);
    // A field starts where the one before it ends, because value holds running totals; with a new
    // book's widths Phone2 starts at value[1] = 114.
    return i == 0 ? 0 : value[i - 1];
}

Offsets CalcOffsets(const BookHeader& header)
{
    // Ten widths of at most 255 each: the sums stay far below 65536.
    Offsets o;
    // For a new book the running sum gives value[0] = 99 (the end of FIO), value[1] = 114 and
    // value[9] = 738, where the birthday words start.
    std::uint16_t sum = 0;
    for (int i = 0; i < kFieldCount; ++i) {
        sum = static_cast<std::uint16_t>(sum + header.width(static_cast<Field>(i)));
        o.value[static_cast<std::size_t>(i)] = sum;
    }
    return o;
}

// ---- Birthday words ----------------------------------------------------------

Date BirthdayWords(const std::uint8_t* t)
{
    // Three little-endian words at t, t + 2 and t + 4; the seventh byte, the known flag, is read
    // by the caller.
    const Date date{GetWord(t), GetWord(t + 2), GetWord(t + 4)};
    if (!IsValidDate(date.Year, date.Month, date.Day))
        throw ConvertError("Invalid argument to date encode");
    return date;
}

// ---- Records -----------------------------------------------------------------

std::string& Entry::text(Field f)
{
    return const_cast<std::string&>(static_cast<const Entry&>(*this).text(f));
}

const std::string& Entry::text(Field f) const
{
    switch (f) {
    case Field::FIO: return FIO;
    case Field::Phone1: return Phone1;
    case Field::Phone2: return Phone2;
    case Field::Phone3: return Phone3;
    case Field::Adress: return Adress;
    case Field::Job: return Job;
    case Field::Email: return Email;
    case Field::URL: return URL;
    case Field::Pager: return Pager;
    case Field::Nik: return Nik;
    }
    // This is reached only for a value outside the enum, which falls back to FIO rather than
    // returning nothing.
    return FIO;
}

std::string_view FieldBytes(const std::uint8_t* record, const BookHeader& header,
                            const Offsets& offsets, Field f)
{
    const auto* slot = reinterpret_cast<const char*>(record + offsets.start(f));
    const std::size_t width = header.width(f);
    // A text that fills its slot has no terminating zero, so it is cut at the width: a 15-byte
    // phone with no zero yields all 15 bytes.
    const void* zero = std::memchr(slot, 0, width);
    return {slot, zero ? static_cast<std::size_t>(static_cast<const char*>(zero) - slot) : width};
}

void DecodeRecord(const std::uint8_t* bytes, const BookHeader& header, const Offsets& offsets,
                  Entry& rec)
{
    for (int i = 0; i < kFieldCount; ++i) {
        const auto f = static_cast<Field>(i);
        rec.text(f) = Cp1251ToUtf8(FieldBytes(bytes, header, offsets, f));
    }
    const std::uint8_t* t = bytes + offsets.birthday();
    rec.Birthday = BirthdayWords(t);
    // Any nonzero flag byte counts as known; it is set only after BirthdayWords has accepted the
    // date.
    rec.BirthdayKnown = t[6] != 0;
}

std::vector<std::uint8_t> EncodeRecord(const Entry& rec, const BookHeader& header,
                                       const Offsets& offsets)
{
    std::vector<std::uint8_t> out(offsets.recordLength());
    EncodeRecordInto(rec, header, offsets, out.data());
    return out;
}

void EncodeRecordInto(const Entry& rec, const BookHeader& header, const Offsets& offsets,
                      std::uint8_t* out)
{
    // Zeroing first makes the zero byte after a shorter text its terminator, and leaves the unused
    // bytes of each slot zero.
    std::memset(out, 0, offsets.recordLength());
    std::string bytes;  // a text whose UTF-8 is wider than its field, in cp1251
    for (int i = 0; i < kFieldCount; ++i) {
        const auto f = static_cast<Field>(i);
        const std::string& text = rec.text(f);
        char* slot = reinterpret_cast<char*>(out + offsets.start(f));
        // cp1251 never takes more bytes than UTF-8: a text whose UTF-8 fits
        // the field is converted where it goes, any other one beside it.
        const bool inPlace = text.size() <= header.width(f);
        // Ten Cyrillic letters take 20 UTF-8 bytes. In a 15-byte phone slot they go through bytes,
        // become 10 cp1251 bytes, and then fit.
        std::size_t size = 0;
        bool whole;
        if (inPlace) {
            whole = Utf8AsCp1251Into(text, slot, size);
        } else {
            bytes.clear();
            whole = AppendUtf8AsCp1251(bytes, text);
            size = bytes.size();
        }
        const char* written = inPlace ? slot : bytes.data();
        // A zero byte would end the text on reading, so it cannot be stored either.
        if (!whole || std::memchr(written, 0, size) != nullptr)
            throw KestovarError(std::string("The text of ") + kFieldNames[i] +
                                " holds characters that code page 1251 cannot store");
        // This check can only fail on the other path; a text converted in place was already no
        // longer than its slot.
        if (size > header.width(f))
            throw KestovarError(std::string("The text of ") + kFieldNames[i] +
                                " is longer than its field (" + std::to_string(header.width(f)) +
                                " bytes)");
        // The text is copied only after both checks, so a rejected text leaves its own slot zero.
        if (!inPlace)
            std::memcpy(slot, bytes.data(), size);
    }
    // A record whose date cannot be read back would be lost to every reader.
    if (!IsValidDate(rec.Birthday.Year, rec.Birthday.Month, rec.Birthday.Day))
        throw ConvertError("Invalid argument to date encode");
    std::uint8_t* t = out + offsets.birthday();
    // The words are written even when BirthdayKnown is false, which is why the date must be valid
    // in either case.
    PutWord(t, rec.Birthday.Year);
    PutWord(t + 2, rec.Birthday.Month);
    PutWord(t + 4, rec.Birthday.Day);
    t[6] = rec.BirthdayKnown ? 1 : 0;
}

void ReadRecord(ByteFile& file, const BookHeader& header, const Offsets& offsets, Entry& rec)
{
    std::vector<std::uint8_t> bytes(offsets.recordLength());
    file.read(bytes.data(), bytes.size());
    DecodeRecord(bytes.data(), header, offsets, rec);
}

void WriteRecord(ByteFile& file, const BookHeader& header, const Offsets& offsets, const Entry& rec)
{
    const auto bytes = EncodeRecord(rec, header, offsets);
    file.write(bytes.data(), bytes.size());
}

void ClearRecord(Entry& rec)
{
    // Only the texts are emptied; the birthday keeps its values.
    for (int i = 0; i < kFieldCount; ++i)
        rec.text(static_cast<Field>(i)).clear();
}

RecordReader::RecordReader(const std::string& programFolder)
    : dat_(std::make_unique<ByteFile>(ProgramFiles(programFolder).bookDat(),
                                      ByteFile::Mode::ReadOnly))
{
    // The header is read from the start of the freshly opened file, so its widths fix the offsets
    // for every later read.
    std::uint8_t head[kHeaderSize];
    dat_->read(head, kHeaderSize);
    header_ = BookHeader::Decode(head);
    offsets_ = CalcOffsets(header_);
}

RecordReader::~RecordReader() = default;

void RecordReader::read(std::uint16_t recNo, Entry& rec)
{
    // Record n lies at 28 + n * L; with L = 745, record 2 starts at byte 1518.
    dat_->seek(RecordOffset(recNo, offsets_));
    ReadRecord(*dat_, header_, offsets_, rec);
}

std::optional<std::vector<std::uint16_t>> IndexPermutation(const std::uint8_t* raw,
                                                           std::size_t count)
{
    // For count 0 the result is an empty order, not nullopt.
    std::vector<std::uint16_t> order(count);
    std::vector<bool> seen(count, false);
    for (std::size_t p = 0; p < count; ++p) {
        const std::uint16_t r = GetWord(raw + 2 * p);
        // An out-of-range number or a repeat rejects the whole index. count entries, each distinct
        // and below count, are then a permutation: 2, 0, 1 passes, while 0, 0, 2 fails at its
        // second entry.
        if (r >= count || seen[r])
            return std::nullopt;
        seen[r] = true;
        order[p] = r;
    }
    return order;
}

}  // namespace kestovar
