#include "store/Book.h"

#include "store/BookFile.h"
#include "store/Cp1251.h"
#include "store/Errors.h"

#include <algorithm>
#include <cerrno>
#include <array>
#include <cstring>
#include <exception>
#include <numeric>
#include <optional>
#include <stdexcept>
#include <sys/stat.h>

namespace kestovar {

namespace {

// Reads Book.dat this many bytes at a time (whole records).
constexpr std::size_t kReadBlock = 1 << 20;

// UpperCase1251 as a table, for the comparisons of a sort.
constexpr std::array<unsigned char, 256> kUpper = [] {
    std::array<unsigned char, 256> t{};
    for (unsigned b = 0; b < 256; ++b)
        t[b] = static_cast<unsigned char>(((b >= 0x61 && b <= 0x7A) || b >= 0xE0) ? b - 0x20
                                          : b == 0xB8                           ? 0xA8
                                                                                : b);
    return t;
}();

// The sort key of one character: its upper-cased cp1251 byte; a character
// cp1251 lacks sorts after all of them, by its code unit.
inline unsigned OrderKey(char16_t c)
{
    if (c < 0x80)
        return kUpper[c];
    if (c >= 0x0410 && c <= 0x044F)
        return kUpper[0xC0 + (c - 0x0410)];
    if (const auto byte = UnicodeToCp1251(c))
        return kUpper[*byte];
    return 0x100u + c;
}

std::uint16_t Word(const std::uint8_t* p)
{
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

} // namespace

NameLess CaselessCp1251Order()
{
    return [](std::u16string_view a, std::u16string_view b) {
        const std::size_t n = std::min(a.size(), b.size());
        for (std::size_t i = 0; i < n; ++i) {
            const unsigned ka = OrderKey(a[i]), kb = OrderKey(b[i]);
            if (ka != kb)
                return ka < kb;
        }
        return a.size() < b.size();
    };
}

Book::Book(std::string programFolder, NameLess less)
    : folder_(std::move(programFolder)),
      less_(less ? std::move(less) : CaselessCp1251Order()),
      header_(BookHeader::NewBook()),
      offsets_(CalcOffsets(header_))
{
}

Book::LoadReport Book::load()
{
    LoadReport report;
    names_.clear();
    index_.clear();
    refreshSearch();
    header_ = BookHeader::NewBook();
    offsets_ = CalcOffsets(header_);

    // Read-write, although the load only reads: a book that cannot be
    // changed is reported now rather than at the first edit.
    std::optional<BookFile> dat;
    try {
        dat.emplace(datPath(), BookFile::Mode::ReadWrite);
    } catch (const IoError& e) {
        if (e.code() != IoError::FromErrno(ENOENT).code())
            throw;
        createNewBook();
        report.created = true;
        return report;
    }

    const std::uint64_t fileSize = dat->size();
    if (fileSize < kHeaderSize)
        throw IoError::ReadBeyondEnd();
    std::uint8_t head[kHeaderSize];
    dat->seek(0);
    dat->read(head, kHeaderSize);
    header_ = BookHeader::Decode(head);
    offsets_ = CalcOffsets(header_);
    header_.Count = 0;

    // Every record passes the checks ReadRecord makes; only the name is kept.
    const std::size_t recLen = offsets_.recordLength();
    const std::size_t nameWidth = header_.LenFIO;
    const std::size_t birthday = offsets_.birthday();
    const std::uint64_t whole = (fileSize - kHeaderSize) / recLen;
    bool incompleteTail = (fileSize - kHeaderSize) % recLen != 0;
    std::size_t toRead = static_cast<std::size_t>(whole);
    if (whole > kMaxRecords) {
        // Record numbers are 16-bit: the rest cannot be listed.
        toRead = kMaxRecords;
        incompleteTail = false;
    }

    std::vector<std::string> bytes;  // record order
    std::vector<std::u16string> texts;
    bytes.reserve(toRead);
    texts.reserve(toRead);
    std::exception_ptr failure;
    try {
        const std::size_t perBlock = std::max<std::size_t>(1, kReadBlock / recLen);
        std::vector<std::uint8_t> block(std::min(perBlock, std::max<std::size_t>(toRead, 1)) * recLen);
        for (std::size_t r = 0; r < toRead;) {
            const std::size_t k = std::min(perBlock, toRead - r);
            dat->seek(RecordOffset(r, offsets_));
            dat->read(block.data(), k * recLen);
            for (std::size_t j = 0; j < k; ++j) {
                const std::uint8_t* rec = block.data() + j * recLen;
                const std::uint8_t* t = rec + birthday;
                if (!IsValidDate(Word(t), Word(t + 2), Word(t + 4)))
                    throw ConvertError("Invalid argument to date encode");
                const auto* name = reinterpret_cast<const char*>(rec);
                const void* zero = std::memchr(name, 0, nameWidth);
                const std::size_t len =
                    zero ? static_cast<std::size_t>(static_cast<const char*>(zero) - name) : nameWidth;
                bytes.emplace_back(name, len);
                texts.push_back(Cp1251ToUtf16(bytes.back()));
            }
            r += k;
        }
        if (incompleteTail)
            throw IoError::ReadBeyondEnd();
    } catch (const KestovarError&) {
        failure = std::current_exception();
    }
    dat.reset();

    const std::size_t n = texts.size();
    header_.Count = static_cast<std::uint16_t>(n);

    // After a failed read Book.idx stays as it is: it describes the whole
    // book, of which only a part could be read.
    std::optional<std::vector<std::uint16_t>> order;
    if (!failure)
        order = validIndex(texts);
    const bool rebuild = !order;
    if (rebuild)
        order = sortedOrder(texts);

    names_.reserve(n);
    for (const std::uint16_t r : *order)
        names_.push_back(ListName{std::move(bytes[r]), std::move(texts[r])});
    index_ = std::move(*order);

    refreshSearch();

    if (failure)
        std::rethrow_exception(failure);
    if (rebuild) {
        report.indexRebuilt = true;
        std::vector<std::uint8_t> raw(2 * n);
        for (std::size_t p = 0; p < n; ++p) {
            raw[2 * p] = static_cast<std::uint8_t>(index_[p] & 0xFF);
            raw[2 * p + 1] = static_cast<std::uint8_t>(index_[p] >> 8);
        }
        ReplaceFileAtomically(idxPath(), raw.data(), raw.size());
    }
    return report;
}

void Book::createNewBook()
{
    const auto head = header_.Encode();
    CreateFileAtomically(datPath(), head.data(), head.size());
    // A new book has an empty index; an index left from another book would
    // be taken for this one's.
    struct stat st {};
    if (::stat(idxPath().c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != 0)
        ReplaceFileAtomically(idxPath(), nullptr, 0);
}

std::optional<std::vector<std::uint16_t>> Book::validIndex(
    const std::vector<std::u16string>& texts) const
{
    const std::size_t n = texts.size();
    std::vector<std::uint8_t> raw(2 * n);
    try {
        BookFile idx(idxPath(), BookFile::Mode::ReadOnly);
        if (idx.size() != raw.size())
            return std::nullopt;
        idx.read(raw.data(), raw.size());
    } catch (const IoError&) {
        return std::nullopt;  // unreadable: rebuilt like a missing one
    }
    std::vector<std::uint16_t> order(n);
    std::vector<bool> seen(n, false);
    for (std::size_t p = 0; p < n; ++p) {
        const std::uint16_t r = Word(raw.data() + 2 * p);
        if (r >= n || seen[r])
            return std::nullopt;
        seen[r] = true;
        order[p] = r;
    }
    // Ties may stand in any order: the list keeps the order it was given.
    for (std::size_t p = 1; p < n; ++p) {
        if (less_(texts[order[p]], texts[order[p - 1]]))
            return std::nullopt;
    }
    return order;
}

std::vector<std::uint16_t> Book::sortedOrder(const std::vector<std::u16string>& texts) const
{
    std::vector<std::uint16_t> order(texts.size());
    std::iota(order.begin(), order.end(), std::uint16_t{0});
    // Stable: a name goes after the names equal to it, as when added one by one.
    std::stable_sort(order.begin(), order.end(), [&](std::uint16_t a, std::uint16_t b) {
        return less_(texts[a], texts[b]);
    });
    return order;
}

void Book::readEntry(std::size_t pos, TRecData& rec) const
{
    if (pos >= index_.size())
        throw std::out_of_range("Book::readEntry: no entry at this list position");
    BookFile dat(datPath(), BookFile::Mode::ReadOnly);
    dat.seek(RecordOffset(index_[pos], offsets_));
    ReadRecord(dat, header_, offsets_, rec);
}

void Book::refreshSearch()
{
    searchText_.clear();
    searchStart_.clear();
    searchFirst_.clear();
    std::size_t total = 0;
    for (const ListName& name : names_)
        total += name.bytes.size();
    searchText_.reserve(total);
    searchStart_.reserve(names_.size() + 1);
    searchFirst_.reserve(names_.size());
    for (const ListName& name : names_) {
        searchStart_.push_back(static_cast<std::uint32_t>(searchText_.size()));
        for (const char c : name.bytes)
            searchText_ += static_cast<char>(UpperCase1251(static_cast<unsigned char>(c)));
        searchFirst_ += name.bytes.empty() ? '\0' : searchText_[searchStart_.back()];
    }
    searchStart_.push_back(static_cast<std::uint32_t>(searchText_.size()));
}

long Book::findPrefix(std::string_view upperKey) const
{
    if (upperKey.empty())
        return -1;
    const std::size_t k = upperKey.size();
    if (searchFirst_.size() != names_.size()) {
        // The names changed without refreshSearch: look at them directly.
        for (std::size_t p = 0; p < names_.size(); ++p) {
            const std::string& name = names_[p].bytes;
            if (name.size() >= k && UpperCase1251(std::string_view(name).substr(0, k)) == upperKey)
                return static_cast<long>(p);
        }
        return -1;
    }
    // Only names with the key's first letter need a closer look.
    const char* first = searchFirst_.data();
    const std::size_t n = searchFirst_.size();
    std::size_t p = 0;
    while (p < n) {
        const void* hit = std::memchr(first + p, upperKey[0], n - p);
        if (hit == nullptr)
            break;
        p = static_cast<std::size_t>(static_cast<const char*>(hit) - first);
        const std::size_t start = searchStart_[p];
        if (searchStart_[p + 1] - start >= k &&
            std::memcmp(searchText_.data() + start, upperKey.data(), k) == 0)
            return static_cast<long>(p);
        ++p;
    }
    return -1;
}

} // namespace kestovar
