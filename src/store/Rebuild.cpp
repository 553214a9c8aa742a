#include "store/Rebuild.h"

#include "base/File.h"
#include "base/ProgramFiles.h"
#include "store/BookFormat.h"
#include "store/EntryIds.h"
#include "store/IndexFile.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace kestovar {

namespace {

// Bytes moved per read and per write: large enough that the rebuild costs
// little more than a copy of the file, small enough not to matter in memory.
constexpr std::size_t kBlock = 256 * 1024;

constexpr int kMaxWidth = 99;

// A box's number, as the conversion of the edit boxes takes it: leading blanks,
// an optional sign, then digits and nothing else. Saturates far beyond 99.
bool ParseBox(const std::string& text, long& value)
{
    std::size_t i = text.find_first_not_of(" \t");
    if (i == std::string::npos)
        return false;
    bool negative = false;
    if (text[i] == '+' || text[i] == '-') {
        negative = text[i] == '-';
        ++i;
    }
    if (i == text.size())
        return false;
    long v = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
        v = std::min(v * 10 + (text[i] - '0'), 1000000L);
    }
    value = negative ? -v : v;
    return true;
}

// One record from the old layout into the new one, whose bytes start as zeros:
// each text up to its first zero byte and at most its new width (texts are
// cp1251, one byte a character, so a cut never splits one), then the birthday
// bytes unchanged.
void ConvertRecord(const std::uint8_t* from, const BookHeader& oldHeader, const Offsets& oldOffsets,
                   std::uint8_t* to, const BookHeader& newHeader, const Offsets& newOffsets)
{
    for (int i = 0; i < kFieldCount; ++i) {
        const auto f = static_cast<Field>(i);
        const std::uint8_t* slot = from + oldOffsets.start(f);
        const std::size_t oldWidth = oldHeader.width(f);
        const void* zero = std::memchr(slot, 0, oldWidth);
        const std::size_t len =
            zero ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(zero) - slot)
                 : oldWidth;
        std::memcpy(to + newOffsets.start(f), slot, std::min<std::size_t>(len, newHeader.width(f)));
    }
    std::memcpy(to + newOffsets.birthday(), from + oldOffsets.birthday(), kBirthdayBytes);
}

// Copies the whole of dat into out.
void CopyAll(ByteFile& dat, std::uint64_t size, ByteFile& out, const RebuildProgress& progress)
{
    std::vector<std::uint8_t> buffer(kBlock);
    dat.seek(0);
    while (dat.position() < size) {
        const auto n =
            static_cast<std::size_t>(std::min<std::uint64_t>(kBlock, size - dat.position()));
        dat.read(buffer.data(), n);
        out.write(buffer.data(), n);
        if (progress)
            progress(dat.position(), size);
    }
}

// The file that receives the new contents of target before the rename, which
// must stay on one file system. Beside the file that a link leads to, no lock
// keeps two rebuilds apart: a temporary file of this process alone. Otherwise
// ~Book.tmp, which only a rebuild holding the lock on the program folder
// uses; one that is there was left by a killed rebuild, and goes first so that
// a link in its place is not followed.
ByteFile NewContentsFor(const std::string& target, const std::string& bookTmp)
{
    if (FollowLinks(target) != target)
        return CreateReplacementTemp(target);
    ::unlink(bookTmp.c_str());
    return ByteFile(bookTmp, ByteFile::Mode::Create);
}

}  // namespace

WidthRangeError::WidthRangeError()
    : KestovarError("Ширина поля должна быть от 0 до 99.")
{
}

FieldWidths ParseWidths(const std::array<std::string, 8>& boxTexts)
{
    FieldWidths widths{};
    for (std::size_t i = 0; i < boxTexts.size(); ++i) {
        long value = 0;
        if (!ParseBox(boxTexts[i], value))
            throw ConvertError("'" + boxTexts[i] + "' is not a valid integer value");
        if (value < 0 || value > kMaxWidth)
            throw WidthRangeError();
        widths[i] = static_cast<std::uint8_t>(value);
    }
    return widths;
}

void RebuildBook(const std::string& programFolder, const FieldWidths& widths, bool makeBackup,
                 const RebuildProgress& progress)
{
    const ProgramFiles files(programFolder);
    const std::string datPath = files.bookDat();
    const std::string tmpPath = files.bookTmp();
    const std::string bakPath = files.bookBak();

    // Read-write, although it is only read: a book that cannot be changed is
    // reported before anything is written.
    ByteFile dat(datPath, ByteFile::Mode::ReadWrite);
    const std::uint64_t size = dat.size();
    if (size < kHeaderSize)
        throw IoError::ReadBeyondEnd();
    std::uint8_t head[kHeaderSize];
    dat.read(head, kHeaderSize);
    const BookHeader oldHeader = BookHeader::Decode(head);
    const Offsets oldOffsets = CalcOffsets(oldHeader);
    const std::size_t oldLen = oldOffsets.recordLength();
    // A torn last record would be lost by the new book; the load reports it
    // the same way.
    if ((size - kHeaderSize) % oldLen != 0)
        throw IoError::ReadBeyondEnd();
    const std::uint64_t records = (size - kHeaderSize) / oldLen;

    BookHeader newHeader = oldHeader;
    newHeader.setWidths(widths);
    newHeader.Count = static_cast<std::uint16_t>(std::min<std::uint64_t>(records, kMaxRecords));
    const Offsets newOffsets = CalcOffsets(newHeader);
    const std::size_t newLen = newOffsets.recordLength();

    // Where the sync keeps ids, they go over to the new records: the checks
    // of the old records find each entry's id, those of the new ones go into
    // the new Book.ids.
    // A Book.ids that cannot be read or is not ours is left to the sync.
    std::optional<IdsFile> oldIds;
    try {
        if (const auto raw = ReadIdsBytes(files.bookIds()))
            oldIds = DecodeIdsFile(*raw);
    } catch (const KestovarError&) {
    }
    const auto listed = static_cast<std::size_t>(std::min<std::uint64_t>(records, kMaxRecords));
    std::vector<std::uint32_t> oldChecks, newChecks;
    if (oldIds) {
        oldChecks.reserve(listed);
        newChecks.reserve(listed);
    }

    std::string pending;  // the temporary file written, not yet renamed
    try {
        if (records > 0 && makeBackup) {
            {
                ByteFile tmp = NewContentsFor(bakPath, tmpPath);
                pending = tmp.path();
                CopyAll(dat, size, tmp, progress);
                tmp.flush();
            }
            RenameOver(pending, bakPath);
            pending.clear();
        }

        {
            ByteFile tmp = NewContentsFor(datPath, tmpPath);
            pending = tmp.path();
            const auto encoded = newHeader.Encode();
            tmp.write(encoded.data(), encoded.size());

            const std::size_t perBlock =
                std::max<std::size_t>(1, kBlock / std::max(oldLen, newLen));
            std::vector<std::uint8_t> in(perBlock * oldLen), out(perBlock * newLen);
            dat.seek(kHeaderSize);
            for (std::uint64_t r = 0; r < records;) {
                const auto k =
                    static_cast<std::size_t>(std::min<std::uint64_t>(perBlock, records - r));
                dat.read(in.data(), k * oldLen);
                std::fill_n(out.begin(), k * newLen, std::uint8_t{0});
                for (std::size_t j = 0; j < k; ++j) {
                    ConvertRecord(in.data() + j * oldLen,
                                  oldHeader,
                                  oldOffsets,
                                  out.data() + j * newLen,
                                  newHeader,
                                  newOffsets);
                    if (oldIds && r + j < listed) {
                        oldChecks.push_back(Crc32(in.data() + j * oldLen, oldLen));
                        newChecks.push_back(Crc32(out.data() + j * newLen, newLen));
                    }
                }
                tmp.write(out.data(), k * newLen);
                r += k;
                if (progress)
                    progress(dat.position(), size);
            }
            tmp.flush();
        }
        RenameOver(pending, datPath);
    } catch (...) {
        if (!pending.empty())
            ::unlink(pending.c_str());
        throw;
    }

    if (!oldIds)
        return;
    try {
        const std::vector<EntryId> ids = ReconcileIds(oldIds, oldHeader.widths(), oldChecks);
        const auto bytes = EncodeIdsFile(newHeader.widths(), ids, newChecks);
        ReplaceFileAtomically(files.bookIds(), bytes.data(), bytes.size());
    } catch (...) {
        // The book is rebuilt all the same. Book.ids still names the old
        // widths, and its slots still stand in record order, which the
        // reconcile then goes by.
    }
}

void RemoveRebuildLeftover(const std::string& programFolder) noexcept
{
    try {
        const ProgramFiles files(programFolder);
        const std::string tmpPath = files.bookTmp();
        struct stat st {};
        if (::lstat(tmpPath.c_str(), &st) == 0 && S_ISREG(st.st_mode))
            ::unlink(tmpPath.c_str());
        for (const std::string& target : {files.bookDat(), files.bookBak()})
            RemoveReplacementLeftoversOf(target);
    } catch (...) {
        // What is left costs only room on the disk.
    }
}

}  // namespace kestovar
