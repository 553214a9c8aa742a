/*
 * Encodes and decodes a stamp of Book.dat and Book.idx: each file's identity as fstat or stat
 * gives it (device, inode, size, modification and change times), two 64-bit checks (names and
 * index) and the collation's name. All of it is little-endian, closed by a CRC-32 of every byte
 * before it. ContentCheck is the 64-bit check; NamesCheck applies it to the list's bytes and then
 * to its starts. ReadIndexStamp and WriteIndexStamp never throw: any failure reads as no stamp or
 * drops the write.
 */
#include "store/IndexStamp.h"

#include "store/IndexFile.h"

#include "base/File.h"
#include "base/Errors.h"

#include <bit>
#include <cstring>
#include <sys/stat.h>

namespace kestovar {

namespace {

constexpr char kMagic[8] = {'K', 'v', 'S', 't', 'a', 'm', 'p', '1'};
// Magic, two identities of 7 numbers, two checks, the collation's length;
// then the collation's name and a CRC-32 of everything before it.
constexpr std::size_t kFixedSize = 8 + 2 * 7 * 8 + 8 + 8 + 2;
// WriteIndexStamp writes no name longer than this, and ReadIndexStamp reads no more than a stamp
// with one this long.
constexpr std::size_t kMaxCollationName = 1024;

// Appends the low bytes of v, least significant first; Get reads them the same way and moves in
// past them.
void Put(std::vector<std::uint8_t>& out, std::uint64_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

std::uint64_t Get(const std::uint8_t*& in, int bytes)
{
    std::uint64_t v = 0;
    for (int i = 0; i < bytes; ++i)
        v |= std::uint64_t{in[i]} << (8 * i);
    in += bytes;
    return v;
}

void PutIdentity(std::vector<std::uint8_t>& out, const FileIdentity& id)
{
    // Seven 8-byte fields in the order GetIdentity reads them back; the signed times go through
    // uint64_t and come back by the reverse cast.
    for (const std::uint64_t v : {id.device,
                                  id.inode,
                                  id.size,
                                  static_cast<std::uint64_t>(id.mtimeSec),
                                  static_cast<std::uint64_t>(id.mtimeNsec),
                                  static_cast<std::uint64_t>(id.ctimeSec),
                                  static_cast<std::uint64_t>(id.ctimeNsec)})
        Put(out, v, 8);
}

FileIdentity GetIdentity(const std::uint8_t*& in)
{
    FileIdentity id;
    id.device = Get(in, 8);
    id.inode = Get(in, 8);
    id.size = Get(in, 8);
    id.mtimeSec = static_cast<std::int64_t>(Get(in, 8));
    id.mtimeNsec = static_cast<std::int64_t>(Get(in, 8));
    id.ctimeSec = static_cast<std::int64_t>(Get(in, 8));
    id.ctimeNsec = static_cast<std::int64_t>(Get(in, 8));
    return id;
}

FileIdentity IdentityOf(const struct stat& st)
{
    return FileIdentity{static_cast<std::uint64_t>(st.st_dev),
                        static_cast<std::uint64_t>(st.st_ino),
                        static_cast<std::uint64_t>(st.st_size),
                        static_cast<std::int64_t>(st.st_mtim.tv_sec),
                        static_cast<std::int64_t>(st.st_mtim.tv_nsec),
                        static_cast<std::int64_t>(st.st_ctim.tv_sec),
                        static_cast<std::int64_t>(st.st_ctim.tv_nsec)};
}

}  // namespace

// Nothing when fstat (here) or stat (OfPath) fails, rather than an exception.
std::optional<FileIdentity> FileIdentity::OfFile(int fd)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return std::nullopt;
    return IdentityOf(st);
}

std::optional<FileIdentity> FileIdentity::OfPath(const std::string& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return std::nullopt;
    return IdentityOf(st);
}

std::vector<std::uint8_t> IndexStamp::encode() const
{
    std::vector<std::uint8_t> out(kMagic, kMagic + sizeof kMagic);
    PutIdentity(out, dat);
    PutIdentity(out, idx);
    Put(out, namesCheck, 8);
    Put(out, indexCheck, 8);
    // The length has two bytes; WriteIndexStamp refuses names over 1024 characters, so it fits
    // whenever the stamp is written from there.
    Put(out, collation.size(), 2);
    out.insert(out.end(), collation.begin(), collation.end());
    // The CRC-32 covers every byte before it, magic and name included; with the name "C" the stamp
    // is 138 + 1 + 4 = 143 bytes.
    Put(out, Crc32(out.data(), out.size()), 4);
    return out;
}

std::optional<IndexStamp> IndexStamp::Decode(const std::vector<std::uint8_t>& bytes)
{
    // Fewer bytes than the fixed part plus the CRC cannot hold a stamp; the exact size is checked
    // once the name's length is read.
    if (bytes.size() < kFixedSize + 4 || std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0)
        return std::nullopt;
    const std::uint8_t* in = bytes.data() + sizeof kMagic;
    IndexStamp stamp;
    stamp.dat = GetIdentity(in);
    stamp.idx = GetIdentity(in);
    stamp.namesCheck = Get(in, 8);
    stamp.indexCheck = Get(in, 8);
    const auto nameLength = static_cast<std::size_t>(Get(in, 2));
    // The name's length must account for every remaining byte but the CRC, so a stamp cut short or
    // with bytes after it is refused.
    if (bytes.size() != kFixedSize + nameLength + 4)
        return std::nullopt;
    stamp.collation.assign(reinterpret_cast<const char*>(in), nameLength);
    in += nameLength;
    if (Get(in, 4) != Crc32(bytes.data(), bytes.size() - 4))
        return std::nullopt;
    return stamp;
}

std::uint64_t ContentCheck(const void* data, std::size_t n, std::uint64_t seed)
{
    // Four lanes of multiply and rotate over 8-byte words, so that the
    // multiplications overlap, then mixed together with the length.
    constexpr std::uint64_t k1 = 0x9E3779B97F4A7C15u, k2 = 0xC2B2AE3D27D4EB4Fu;
    const auto* p = static_cast<const std::uint8_t*>(data);
    // Each lane starts from the seed in its own way, which lets NamesCheck chain one check into
    // the next through seed.
    std::uint64_t lane[4] = {seed ^ k1, seed ^ k2, seed + k1, seed - k2};
    const auto word = [](const std::uint8_t* at) {
        std::uint64_t w;
        std::memcpy(&w, at, sizeof w);
        // Words are read little-endian on any host, so the same bytes give the same check
        // everywhere.
        if constexpr (std::endian::native == std::endian::big)
            w = __builtin_bswap64(w);
        return w;
    };
    const auto step = [](std::uint64_t h, std::uint64_t w) {
        h ^= w * k2;
        h = (h << 31) | (h >> 33);
        return h * k1;
    };
    std::size_t i = 0;
    for (; i + 32 <= n; i += 32) {
        for (int l = 0; l < 4; ++l)
            lane[l] = step(lane[l], word(p + i + 8 * l));
    }
    // Fewer than 32 bytes remain here, so at most three whole words are left; they go to lanes 0,
    // 1 and 2 in turn. With n = 45: one block of 32, one word into lane 0 from byte 32, and bytes
    // 40-44 form the tail.
    for (int l = 0; i + 8 <= n; i += 8, ++l)
        lane[l] = step(lane[l], word(p + i));
    std::uint64_t tail = 0;
    // The last n - i bytes (under 8) are packed little-endian, the byte at i lowest.
    for (std::size_t j = n; j > i; --j)
        tail = (tail << 8) | p[j - 1];
    std::uint64_t h = step(lane[0], tail) ^ ((lane[1] << 7) | (lane[1] >> 57)) ^
                      ((lane[2] << 13) | (lane[2] >> 51)) ^ ((lane[3] << 29) | (lane[3] >> 35));
    // The length is mixed in, so zero bytes at the end of the tail, which add nothing to tail,
    // still change the check.
    h ^= n;
    h ^= h >> 33;
    h *= k2;
    h ^= h >> 29;
    h *= k1;
    return h ^ (h >> 32);
}

std::uint64_t NamesCheck(const NameList& names)
{
    const std::string& bytes = names.bytes();
    const std::uint64_t check = ContentCheck(bytes.data(), bytes.size());
    // The starts too: the same bytes cut into other names are another list.
    const std::vector<std::uint32_t>& starts = names.starts();
    // The starts are hashed with the bytes' check as seed, as 4-byte little-endian numbers; a
    // little-endian host hashes the vector's memory directly, and a big-endian one builds that
    // form first.
    if constexpr (std::endian::native == std::endian::little)
        return ContentCheck(starts.data(), 4 * starts.size(), check);
    std::vector<std::uint8_t> le(4 * starts.size());
    for (std::size_t i = 0; i < starts.size(); ++i) {
        for (int b = 0; b < 4; ++b)
            le[4 * i + b] = static_cast<std::uint8_t>(starts[i] >> (8 * b));
    }
    return ContentCheck(le.data(), le.size(), check);
}

std::optional<IndexStamp> ReadIndexStamp(const std::string& path) noexcept
{
    try {
        auto file = ByteFile::OpenIfExists(path, ByteFile::Mode::ReadOnly);
        if (!file)
            return std::nullopt;
        // A missing file, a read error and a stamp that does not decode all give nothing alike;
        // the caller cannot tell them apart.
        return IndexStamp::Decode(file->readAll(kFixedSize + kMaxCollationName + 4));
    } catch (...) {
        return std::nullopt;
    }
}

// Writes without a flush and drops every error; a stamp torn by a crash fails Decode's length or
// CRC check and reads as none.
void WriteIndexStamp(const std::string& path, const IndexStamp& stamp) noexcept
{
    if (stamp.collation.size() > kMaxCollationName)
        return;
    try {
        const auto bytes = stamp.encode();
        ByteFile file(path, ByteFile::Mode::Create);
        file.write(bytes.data(), bytes.size());
    } catch (...) {
    }
}

}  // namespace kestovar
