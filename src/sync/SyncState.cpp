/*
 * Stores the sync state as one binary blob: the magic with its format version, the book URL, the
 * token, the pair count, then for each pair the entry id bytes, href, ETag and both entries,
 * closed by a CRC-32 of everything before it. Writer and Reader mirror each other field for field,
 * so a change to one must be made to the other in the same order. Decoding checks the magic and
 * CRC before parsing, and Reader raises SyncStateError on any short read. LoadSyncState reads at
 * most kMaxStateBytes, and SaveSyncState writes through ReplaceFileAtomically.
 */
#include "sync/SyncState.h"

#include "base/File.h"
#include "base/ProgramFiles.h"
#include "store/IndexFile.h"

#include <cstring>
#include <filesystem>

namespace kestovar::sync {

namespace {

// "KSYNC", a format version, then the state, then the CRC-32 of all before it.
constexpr char kMagic[8] = {'K', 'S', 'Y', 'N', 'C', 0, 0, 1};
// A state never needs more; a larger file is no state of ours.
constexpr std::uint64_t kMaxStateBytes = std::uint64_t{1} << 30;

class Writer {
public:
    void u8(std::uint8_t v) { out_.push_back(static_cast<char>(v)); }
    // Least significant byte first: 0x01020304 is written as 04 03 02 01, and Reader::u32 shifts
    // each byte back into place in the same order.
    void u32(std::uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            u8(static_cast<std::uint8_t>(v >> (8 * i)));
    }
    // A string is its 32-bit byte count followed by the raw bytes, with no terminator.
    void text(const std::string& s)
    {
        u32(static_cast<std::uint32_t>(s.size()));
        out_ += s;
    }
    void bytes(const std::uint8_t* p, std::size_t n)
    {
        out_.append(reinterpret_cast<const char*>(p), n);
    }
    // Every field's text in Field order, then the known flag, the year as 32 bits and the month
    // and day as one byte each. The year goes through uint32_t and back to int on reading.
    void entry(const Entry& e)
    {
        for (int f = 0; f < kFieldCount; ++f)
            text(e.text(static_cast<Field>(f)));
        u8(e.BirthdayKnown ? 1 : 0);
        u32(static_cast<std::uint32_t>(e.Birthday.Year));
        u8(static_cast<std::uint8_t>(e.Birthday.Month));
        u8(static_cast<std::uint8_t>(e.Birthday.Day));
    }
    std::string& out() { return out_; }

private:
    std::string out_;
};

class Reader {
public:
    explicit Reader(std::string_view in)
        : in_(in)
    {
    }
    std::uint8_t u8()
    {
        need(1);
        return static_cast<std::uint8_t>(in_[pos_++]);
    }
    std::uint32_t u32()
    {
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v |= std::uint32_t{u8()} << (8 * i);
        return v;
    }
    std::string text()
    {
        const std::uint32_t n = u32();
        need(n);
        std::string s(in_.substr(pos_, n));
        pos_ += n;
        return s;
    }
    void bytes(std::uint8_t* p, std::size_t n)
    {
        need(n);
        std::memcpy(p, in_.data() + pos_, n);
        pos_ += n;
    }
    Entry entry()
    {
        Entry e;
        for (int f = 0; f < kFieldCount; ++f)
            e.text(static_cast<Field>(f)) = text();
        e.BirthdayKnown = u8() != 0;
        e.Birthday.Year = static_cast<int>(u32());
        e.Birthday.Month = u8();
        e.Birthday.Day = u8();
        return e;
    }
    bool atEnd() const { return pos_ == in_.size(); }

private:
    // Comparing the bytes that remain, rather than pos_ + n, keeps a damaged length near 2^32 from
    // wrapping past the check.
    void need(std::size_t n) const
    {
        if (in_.size() - pos_ < n)
            Damaged();
    }

public:
    [[noreturn]] static void Damaged()
    {
        throw SyncStateError(
            "Файл состояния синхронизации Sync.state повреждён. Удалите учётную запись "
            "командой «kestovar-sync forget» и настройте её снова: книга не пострадает.");
    }

private:
    std::string_view in_;
    std::size_t pos_ = 0;
};

std::uint32_t CrcOf(std::string_view bytes)
{
    return Crc32(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

}  // namespace

// The birthday is compared even when it is unknown, so two entries that differ only in an unknown
// date are not the same here.
bool SameStored(const Entry& a, const Entry& b)
{
    for (int f = 0; f < kFieldCount; ++f)
        if (a.text(static_cast<Field>(f)) != b.text(static_cast<Field>(f)))
            return false;
    return a.BirthdayKnown == b.BirthdayKnown && a.Birthday == b.Birthday;
}

bool operator==(const SyncedPair& a, const SyncedPair& b)
{
    return a.entry == b.entry && a.href == b.href && a.etag == b.etag &&
           SameStored(a.local, b.local) && SameStored(a.remote, b.remote);
}

std::string EncodeSyncState(const SyncState& state)
{
    Writer w;
    w.out().append(kMagic, sizeof kMagic);
    w.text(state.bookUrl);
    w.text(state.token);
    w.u32(static_cast<std::uint32_t>(state.pairs.size()));
    for (const SyncedPair& p : state.pairs) {
        w.bytes(p.entry.data(), p.entry.size());
        w.text(p.href);
        w.text(p.etag);
        w.entry(p.local);
        w.entry(p.remote);
    }
    w.u32(CrcOf(w.out()));
    return std::move(w.out());
}

SyncState DecodeSyncState(std::string_view bytes)
{
    // At least 12 bytes are needed: the 8-byte magic and the 4-byte CRC.
    if (bytes.size() < sizeof kMagic + 4 ||
        bytes.substr(0, sizeof kMagic) != std::string_view(kMagic, sizeof kMagic))
        Reader::Damaged();
    const std::string_view body = bytes.substr(0, bytes.size() - 4);
    // The last four bytes hold the stored CRC. It is computed over everything before them, the
    // magic included, just as EncodeSyncState computed it over its whole buffer.
    Reader crc(bytes.substr(body.size()));
    if (crc.u32() != CrcOf(body))
        Reader::Damaged();

    Reader r(body.substr(sizeof kMagic));
    SyncState state;
    state.bookUrl = r.text();
    state.token = r.text();
    const std::uint32_t count = r.u32();
    // The count comes from the file. Every read inside is length-checked, so a count larger than
    // the data ends in Damaged and not in an overrun.
    for (std::uint32_t i = 0; i < count; ++i) {
        SyncedPair p;
        r.bytes(p.entry.data(), p.entry.size());
        p.href = r.text();
        p.etag = r.text();
        p.local = r.entry();
        p.remote = r.entry();
        state.pairs.push_back(std::move(p));
    }
    // Bytes left over after the last pair also count as damage.
    if (!r.atEnd())
        Reader::Damaged();
    return state;
}

SyncState LoadSyncState(const std::string& programFolder)
{
    const std::string path = ProgramFiles(programFolder).syncState();
    std::error_code absent;
    // The error_code overload does not throw; a path whose existence cannot be checked returns
    // false and also gives an empty state.
    if (!std::filesystem::exists(path, absent))
        return {};
    const std::vector<std::uint8_t> raw =
        ByteFile(path, ByteFile::Mode::ReadOnly).readAll(kMaxStateBytes);
    return DecodeSyncState(std::string_view(reinterpret_cast<const char*>(raw.data()), raw.size()));
}

void SaveSyncState(const std::string& programFolder, const SyncState& state)
{
    const std::string bytes = EncodeSyncState(state);
    ReplaceFileAtomically(ProgramFiles(programFolder).syncState(), bytes.data(), bytes.size());
}

}  // namespace kestovar::sync
