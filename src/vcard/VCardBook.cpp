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
    // or cut, no character written in more bytes than it needs.
    bool same = true;
};

// A text as a field of the given width holds it, into bytes (cp1251):
// characters that cp1251 lacks become '?', and the rest is cut to width.
// Control characters other than the tab become '?' too, unless the text is
// a field's exact text (controls), which keeps every one but the zero byte.
Fitted Fit(std::string_view utf8, std::size_t width, bool controls, std::string& bytes)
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
        if (byte && (*byte >= 0x20 || *byte == '\t' || (controls && *byte != 0))) {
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

// Appends a text to a report line with its control characters (a name may
// hold them, and a damaged record anything) as '?', so that none drives the
// terminal.
void AppendPrintable(std::string& out, std::string_view text)
{
    const std::size_t at = out.size();
    out.append(text);
    std::replace_if(
        out.begin() + static_cast<std::ptrdiff_t>(at), out.end(),
        [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }, '?');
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
std::string EntryKey(const Entry& rec)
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
    if (whole <= kMaxRecords)
        out.tailBytes = (size - kHeaderSize) % recLen;
    const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(whole, kMaxRecords));

    std::vector<std::uint8_t> bytes(count * recLen);
    dat->read(bytes.data(), bytes.size());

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
    // Each record straight into its place in the list.
    out.entries.resize(count);
    std::size_t n = 0;
    for (const std::uint16_t r : *order) {
        Entry& rec = out.entries[n];
        try {
            DecodeRecord(bytes.data() + r * recLen, out.header, offsets, rec);
            ++n;
        } catch (const ConvertError&) {
            // The texts are read before the birthday: the name is there.
            out.damaged.push_back({r, std::move(rec.FIO)});
        }
    }
    out.entries.resize(n);
    std::sort(out.damaged.begin(), out.damaged.end(),
              [](const DamagedRecord& a, const DamagedRecord& b) { return a.recNo < b.recNo; });
    return out;
}

ExportResult ExportBook(const std::string& programFolder, Version version)
{
    const BookEntries book = ReadBookEntries(programFolder);
    ExportResult out;
    out.text.reserve(book.entries.size() * 256);
    for (const Entry& rec : book.entries)
        WriteCard(out.text, rec, version);
    out.exported = book.entries.size();
    for (const DamagedRecord& d : book.damaged) {
        std::string line = "Запись № " + std::to_string(d.recNo + 1) +
                           " в Book.dat повреждена (дата рождения не читается) и не выгружена";
        if (d.name.empty()) {
            line += ", имени в ней нет.";
        } else {
            line += ": «";
            AppendPrintable(line, d.name);
            line += "».";
        }
        out.reports.push_back(std::move(line));
    }
    if (book.tailBytes != 0) {
        const std::size_t recLen = CalcOffsets(book.header).recordLength();
        out.reports.push_back("Book.dat кончается неполной записью (" +
                              std::to_string(book.tailBytes) + " байт из " +
                              std::to_string(recLen) + "): она не выгружена.");
    }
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
    // A book with a damaged record cannot be changed; a dry run says so too.
    if (!current.damaged.empty())
        throw BookDamagedError(current.damaged.front().recNo);
    const BookHeader& header = current.header;
    result.countBefore = current.entries.size();
    // How many cards fit; the reading stops at the first one past them.
    const std::size_t room = kMaxRecords - std::min(result.countBefore, kMaxRecords);
    std::unordered_set<std::string> existing;
    existing.reserve(current.entries.size());
    for (const Entry& rec : current.entries)
        existing.insert(EntryKey(rec));

    std::vector<Entry> toAdd;
    std::size_t sizes = 0;
    for (const Source& source : sources)
        sizes += source.bytes.size();
    // A guess only: the cards of real exports take well over 64 bytes each.
    toAdd.reserve(std::min<std::size_t>(sizes / 64, room + 1));
    bool anyBad = false;
    std::size_t leftOut = 0;  // report lines past kMaxReports
    auto report = [&](std::string line) {
        if (result.reports.size() < kMaxReports)
            result.reports.push_back(std::move(line));
        else
            ++leftOut;
    };
    const std::string badTail = options.skipBad ? " — пропущена" : "";

    Card card;  // every card of a file is read into this one
    std::string bytes, key;
    bool full = false;      // a card past the room was met: the reading stopped
    bool moreLeft = false;  // ... and input was left unread
    for (std::size_t s = 0; s < sources.size() && !full; ++s) {
        const Source& source = sources[s];
        const std::string file = "«" + source.name + "»";
        const std::size_t firstReport = result.reports.size();
        Reader reader(source.bytes);
        bool anyCard = false;
        while (!full && reader.next(card)) {
            anyCard = true;
            auto number = [&] { return file + ", карточка " + std::to_string(card.number); };
            if (!card.error.empty()) {
                anyBad = true;
                ++result.skipped;
                report(number() + ", строка " + std::to_string(card.errorLine) + ": " + card.error + badTail);
                continue;
            }
            CardEntry entry = MapCard(card, today);
            if (entry.empty) {
                anyBad = true;
                ++result.skipped;
                report(number() + ", строка " + std::to_string(card.line) +
                       ": пустая карточка: нет ни имени, ни телефонов, ни других данных" + badTail);
                continue;
            }
            // The card's name as it reads, before it is fitted; made only
            // for a report.
            std::string labelText;
            auto label = [&]() -> const std::string& {
                if (labelText.empty()) {
                    labelText = number();
                    if (!entry.rec.FIO.empty()) {
                        labelText += " (";
                        AppendPrintable(labelText, entry.rec.FIO);
                        labelText += ')';
                    }
                }
                return labelText;
            };

            std::vector<std::string> changes;
            key.clear();
            for (int i = 0; i < kFieldCount; ++i) {
                const auto f = static_cast<Field>(i);
                const std::size_t width = header.width(f);
                std::string& text = entry.rec.text(f);
                const Fitted fitted = Fit(text, width, ((entry.exact >> i) & 1u) != 0, bytes);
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
            if (toAdd.size() > room) {
                full = true;
                moreLeft = !reader.atEnd();
                for (std::size_t later = s + 1; later < sources.size() && !moreLeft; ++later)
                    moreLeft = !Reader(sources[later].bytes).atEnd();
            }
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

    if (leftOut != 0) {
        result.reports.push_back("Не показано сообщений: " + std::to_string(leftOut) +
                                 " (показаны первые " + std::to_string(kMaxReports) + ").");
    }
    // The limit first: mending bad cards would not make them fit.
    if (full) {
        result.refusal = "Импорт остановлен: в книге " + std::to_string(result.countBefore) +
                         " записей, добавить нужно " + (moreLeft ? "не меньше " : "") +
                         std::to_string(toAdd.size()) + ", а в книге может быть не больше " +
                         std::to_string(kMaxRecords) + ".";
        return result;
    }
    if (anyBad && !options.skipBad) {
        result.refusal = "Ничего не добавлено: в файлах есть ошибки. Исправьте их или повторите "
                         "импорт с --skip-bad, чтобы пропустить плохие карточки.";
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
