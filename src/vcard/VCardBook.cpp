#include "vcard/VCardBook.h"

#include "base/File.h"
#include "base/Cp1251.h"
#include "base/Errors.h"
#include "store/Book.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <numeric>
#include <optional>
#include <unordered_set>

namespace kestovar::vcard {

namespace {

// The captions of the entry dialog, for the reports.
constexpr const char* kFieldCaptions[kFieldCount] = {
    "Ф.И.О", "Телефон 1", "Телефон 2", "Телефон 3", "Адрес",
    "Должность", "E-mail", "URL", "Пейджер", "Ник(и)",
};

// The order Book.idx gives, when it lists each of the count records once.
std::optional<std::vector<std::uint16_t>> IndexOrder(const std::string& path, std::size_t count)
{
    std::vector<std::uint8_t> raw;
    try {
        raw = ByteFile(path, ByteFile::Mode::ReadOnly).readAll(2 * count);
    } catch (const IoError&) {
        return std::nullopt;
    }
    if (raw.size() != 2 * count)
        return std::nullopt;
    return IndexPermutation(raw.data(), count);
}

struct Fitted {
    bool replaced = false;
    bool cut = false;
    // Whether the bytes read back give the text unchanged: nothing replaced
    // or cut, no tab, no character written in more bytes than it needs.
    bool same = true;
};

// A text as a field of the given width holds it, into bytes (cp1251):
// characters that cp1251 lacks (and control characters) become '?', and the
// rest is cut to width.
Fitted Fit(std::string_view utf8, std::size_t width, std::string& bytes)
{
    Fitted f;
    bytes.resize(utf8.size());  // never more bytes than UTF-8 has
    std::size_t out = 0;
    std::size_t i = 0;
    while (i < utf8.size()) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        // Most characters are printable ASCII or Russian letters.
        if (lead >= 0x20 && lead < 0x80) {
            bytes[out++] = static_cast<char>(lead);
            ++i;
            continue;
        }
        if ((lead == 0xD0 || lead == 0xD1) && i + 1 < utf8.size()) {
            const char32_t c = ((lead & 0x1Fu) << 6) | (static_cast<unsigned char>(utf8[i + 1]) & 0x3Fu);
            if ((static_cast<unsigned char>(utf8[i + 1]) & 0xC0) == 0x80 && c >= 0x410 && c <= 0x44F) {
                bytes[out++] = static_cast<char>(0xC0 + (c - 0x410));
                i += 2;
                continue;
            }
        }
        // The texts come from the reader as UTF-8; a stray byte counts as a
        // character cp1251 lacks.
        const std::size_t len = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        char32_t c = len == 1 ? lead : lead & (0x3F >> (len - 1));
        bool valid = lead < 0x80 || (lead >= 0xC2 && lead <= 0xF4);
        for (std::size_t k = 1; k < len && valid; ++k) {
            const auto cont = i + k < utf8.size() ? static_cast<unsigned char>(utf8[i + k]) : 0;
            valid = (cont & 0xC0) == 0x80;
            c = (c << 6) | (cont & 0x3F);
        }
        i += valid ? len : 1;
        const auto byte = valid ? UnicodeToCp1251(c) : std::nullopt;
        if (c == '\t' && valid) {
            bytes[out++] = ' ';
            f.same = false;
        } else if (byte && *byte >= 0x20) {
            bytes[out++] = static_cast<char>(*byte);
            if (len != (c < 0x80 ? 1u : c < 0x800 ? 2u : 3u))
                f.same = false;
        } else {
            bytes[out++] = '?';
            f.replaced = true;
            f.same = false;
        }
    }
    bytes.resize(out);
    if (bytes.size() > width) {
        bytes.resize(width);
        f.cut = true;
        f.same = false;
    }
    return f;
}

std::string DuplicateKey(const std::array<std::string, 4>& nameAndPhones)
{
    std::string key;
    for (const std::string& part : nameAndPhones) {
        key += part;
        key += '\0';
    }
    return key;
}

// The key of an entry read from the book, whose texts came from cp1251.
std::string EntryKey(const TRecData& rec)
{
    auto cp = [](const std::string& utf8) { return Utf8ToCp1251(utf8).value_or(utf8); };
    return DuplicateKey(std::array<std::string, 4>{cp(rec.FIO), cp(rec.Phone1), cp(rec.Phone2), cp(rec.Phone3)});
}

} // namespace

BookEntries ReadBookEntries(const std::string& programFolder)
{
    BookEntries out;
    std::optional<ByteFile> dat;
    try {
        dat.emplace(programFolder + "/Book.dat", ByteFile::Mode::ReadOnly);
    } catch (const IoError& e) {
        if (e.code() == IoError::FromErrno(ENOENT).code())
            return out;
        throw;
    }
    const std::uint64_t size = dat->size();
    if (size < kHeaderSize)
        throw IoError::ReadBeyondEnd();
    std::uint8_t head[kHeaderSize];
    dat->read(head, kHeaderSize);
    out.header = BookHeader::Decode(head);
    const Offsets offsets = CalcOffsets(out.header);
    const std::size_t recLen = offsets.recordLength();
    const std::uint64_t whole = (size - kHeaderSize) / recLen;
    // Record numbers are 16-bit: records past them are no entries.
    if (whole <= kMaxRecords && (size - kHeaderSize) % recLen != 0)
        throw IoError::ReadBeyondEnd();
    const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(whole, kMaxRecords));

    std::vector<std::uint8_t> bytes(count * recLen);
    dat->read(bytes.data(), bytes.size());
    std::vector<TRecData> records(count);
    for (std::size_t r = 0; r < count; ++r)
        DecodeRecord(bytes.data() + r * recLen, out.header, offsets, records[r]);

    auto order = IndexOrder(programFolder + "/Book.idx", count);
    if (!order) {
        std::vector<std::u16string> names(count);
        for (std::size_t r = 0; r < count; ++r) {
            const auto* name = reinterpret_cast<const char*>(bytes.data() + r * recLen);
            names[r] = Cp1251ToUtf16(std::string_view(name, ::strnlen(name, out.header.LenFIO)));
        }
        const NameLess less = CaselessCp1251Order();
        order.emplace(count);
        std::iota(order->begin(), order->end(), std::uint16_t{0});
        std::stable_sort(order->begin(), order->end(),
                         [&](std::uint16_t a, std::uint16_t b) { return less(names[a], names[b]); });
    }
    out.entries.reserve(count);
    for (const std::uint16_t r : *order)
        out.entries.push_back(std::move(records[r]));
    return out;
}

std::string ExportBook(const std::string& programFolder, Version version)
{
    const BookEntries book = ReadBookEntries(programFolder);
    std::string out;
    out.reserve(book.entries.size() * 256);
    for (const TRecData& rec : book.entries)
        WriteCard(out, rec, version);
    return out;
}

ImportResult ImportCards(const std::string& programFolder, const std::vector<Source>& sources,
                         const ImportOptions& options, const Date& today)
{
    ImportResult result;
    // The real import loads the book first: the load repairs what an
    // interrupted change left, and the batch goes through the open book.
    std::optional<Book> book;
    if (!options.dryRun) {
        book.emplace(programFolder, CaselessCp1251Order());
        // What the load repaired is told as the main window would tell it.
        if (auto notice = Book::Notice(book->load()))
            result.reports.push_back(std::move(*notice));
    }
    const BookEntries current = ReadBookEntries(programFolder);
    const BookHeader& header = current.header;
    result.countBefore = current.entries.size();
    std::unordered_set<std::string> existing;
    existing.reserve(current.entries.size());
    for (const TRecData& rec : current.entries)
        existing.insert(EntryKey(rec));

    std::vector<TRecData> toAdd;
    std::size_t sizes = 0;
    for (const Source& source : sources)
        sizes += source.bytes.size();
    // A guess only: the cards of real exports take well over 64 bytes each.
    toAdd.reserve(std::min<std::size_t>(sizes / 64, kMaxRecords));
    bool anyBad = false;
    auto report = [&](std::string line) { result.reports.push_back(std::move(line)); };
    const std::string badTail = options.skipBad ? " — пропущена" : "";

    Card card;  // every card of a file is read into this one
    std::string bytes, key;
    for (const Source& source : sources) {
        const std::string file = "«" + source.name + "»";
        const std::size_t firstReport = result.reports.size();
        Reader reader(source.bytes);
        bool anyCard = false;
        while (reader.next(card)) {
            anyCard = true;
            auto number = [&] { return file + ", карточка " + std::to_string(card.number); };
            if (!card.error.empty()) {
                anyBad = true;
                ++result.skipped;
                report(number() + ", строка " + std::to_string(card.errorLine) + ": " + card.error + badTail);
                continue;
            }
            CardEntry entry = MapCard(card, today);
            if (!entry.hasName) {
                anyBad = true;
                ++result.skipped;
                report(number() + ", строка " + std::to_string(card.line) +
                       ": карточка без имени (нет ни N, ни FN)" + badTail);
                continue;
            }
            // The card's name as it reads, before it is fitted; made only
            // for a report.
            std::string labelText;
            auto label = [&]() -> const std::string& {
                if (labelText.empty())
                    labelText = number() + " (" + entry.rec.FIO + ")";
                return labelText;
            };

            std::vector<std::string> changes;
            key.clear();
            for (int i = 0; i < kFieldCount; ++i) {
                const auto f = static_cast<Field>(i);
                const std::size_t width = header.width(f);
                std::string& text = entry.rec.text(f);
                const Fitted fitted = Fit(text, width, bytes);
                auto field = [i] { return std::string("«") + kFieldCaptions[i] + "»"; };
                if (fitted.replaced)
                    changes.push_back("в поле " + field() +
                                      " знаки, которых нет в кодировке 1251, заменены на «?»");
                if (fitted.cut)
                    changes.push_back("поле " + field() + " обрезано до " + std::to_string(width) +
                                      " знаков");
                if (i <= static_cast<int>(Field::Phone3)) {
                    key += bytes;
                    key += '\0';
                }
                if (!fitted.same) {
                    if (f == Field::FIO)
                        label();
                    text.clear();
                    AppendCp1251AsUtf8(text, bytes);
                }
            }
            if (!existing.empty() && existing.count(key) != 0) {
                ++result.skipped;
                report(label() + ": пропущена — запись с таким именем и телефонами уже есть в книге");
                continue;
            }
            for (const std::string& note : entry.notes)
                report(label() + ": " + note);
            if (options.strict && !changes.empty()) {
                anyBad = true;
                ++result.skipped;
                for (const std::string& change : changes)
                    report(label() + ": отклонена (--strict): " + change + badTail);
                continue;
            }
            for (const std::string& change : changes)
                report(label() + ": " + change);
            if (options.dryRun)
                report(label() + ": будет добавлена");
            toAdd.push_back(std::move(entry.rec));
        }
        // A fault of the file comes before what its cards gave.
        if (!reader.error().empty()) {
            anyBad = true;
            result.reports.insert(result.reports.begin() + static_cast<std::ptrdiff_t>(firstReport),
                                  file + ", строка " + std::to_string(reader.errorLine()) + ": " +
                                      reader.error());
        } else if (!anyCard) {
            report(file + ": в файле нет ни одной карточки");
        }
    }

    if (anyBad && !options.skipBad) {
        result.refusal = "Ничего не добавлено: в файлах есть ошибки. Исправьте их или повторите "
                         "импорт с --skip-bad, чтобы пропустить плохие карточки.";
        return result;
    }
    if (result.countBefore + toAdd.size() > kMaxRecords) {
        result.refusal = "Импорт остановлен: в книге " + std::to_string(result.countBefore) +
                         " записей, добавить нужно " + std::to_string(toAdd.size()) +
                         ", а в книге может быть не больше " + std::to_string(kMaxRecords) + ".";
        return result;
    }
    if (options.dryRun) {
        result.added = toAdd.size();
        return result;
    }
    try {
        book->importBatch(toAdd);
        result.added = toAdd.size();
    } catch (const KestovarError& e) {
        result.failure = e.what();
    }
    result.countAfter = book->size();
    return result;
}

} // namespace kestovar::vcard
