#include "store/IndexStamp.h"

#include "store/IndexFile.h"

#include "base/File.h"
#include "base/Errors.h"

#include <cstring>
#include <sys/stat.h>

namespace kestovar {

namespace {

constexpr char kMagic[8] = {'K', 'v', 'S', 't', 'a', 'm', 'p', '1'};
// Magic, two identities of 7 numbers, two checks, the collation's length;
// then the collation's name and a CRC-32 of everything before it.
constexpr std::size_t kFixedSize = 8 + 2 * 7 * 8 + 4 + 4 + 2;
constexpr std::size_t kMaxCollationName = 1024;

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
    Put(out, namesCheck, 4);
    Put(out, indexCheck, 4);
    Put(out, collation.size(), 2);
    out.insert(out.end(), collation.begin(), collation.end());
    Put(out, Crc32(out.data(), out.size()), 4);
    return out;
}

std::optional<IndexStamp> IndexStamp::Decode(const std::vector<std::uint8_t>& bytes)
{
    if (bytes.size() < kFixedSize + 4 || std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0)
        return std::nullopt;
    const std::uint8_t* in = bytes.data() + sizeof kMagic;
    IndexStamp stamp;
    stamp.dat = GetIdentity(in);
    stamp.idx = GetIdentity(in);
    stamp.namesCheck = static_cast<std::uint32_t>(Get(in, 4));
    stamp.indexCheck = static_cast<std::uint32_t>(Get(in, 4));
    const auto nameLength = static_cast<std::size_t>(Get(in, 2));
    if (bytes.size() != kFixedSize + nameLength + 4)
        return std::nullopt;
    stamp.collation.assign(reinterpret_cast<const char*>(in), nameLength);
    in += nameLength;
    if (Get(in, 4) != Crc32(bytes.data(), bytes.size() - 4))
        return std::nullopt;
    return stamp;
}

std::uint32_t NamesCheck(const NameList& names)
{
    const std::string& bytes = names.bytes();
    std::uint32_t crc = Crc32(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    // The starts too: the same bytes cut into other names are another list.
    std::vector<std::uint8_t> starts(4 * names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::uint32_t s = names.start(i + 1);
        for (int b = 0; b < 4; ++b)
            starts[4 * i + b] = static_cast<std::uint8_t>(s >> (8 * b));
    }
    return Crc32(starts.data(), starts.size(), crc);
}

std::optional<IndexStamp> ReadIndexStamp(const std::string& path) noexcept
{
    try {
        ByteFile file(path, ByteFile::Mode::ReadOnly);
        return IndexStamp::Decode(file.readAll(kFixedSize + kMaxCollationName + 4));
    } catch (...) {
        return std::nullopt;
    }
}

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
