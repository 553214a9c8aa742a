#include "vcard/VCardBook.h"

#include "base/File.h"
#include "base/Cp1251.h"
#include "base/Errors.h"
#include "base/ProgramFiles.h"
#include "store/Book.h"
#include "store/EntryIds.h"
#include "store/IndexFile.h"
#include "store/NameOrder.h"
#include "vcard/FitText.h"

#include <algorithm>
#include <cerrno>
#include <optional>
#include <unordered_map>
#include <unordered_set>

namespace kestovar::vcard {

namespace {

// The captions of the entry dialog, for the reports.
constexpr const char* kFieldCaptions[kFieldCount] = {
    "Ф.И.О",
    "Телефон 1",
    "Телефон 2",
    "Телефон 3",
    "Адрес",
    "Должность",
    "E-mail",
    "URL",
    "Пейджер",
    "Ник(и)",
};

// The order Book.idx gives, when it lists each of the count records once.
std::optional<std::vector<std::uint16_t>> IndexFileOrder(const std::string& path, std::size_t count)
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

// Appends a text to a report line with its control characters (a name may
// hold them, and a damaged record anything) as '?', so that none drives the
// terminal.
void AppendPrintable(std::string& out, std::string_view text)
{
    const std::size_t at = out.size();
    out.append(text);
    std::replace_if(
        out.begin() + static_cast<std::ptrdiff_t>(at),
        out.end(),
        [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; },
        '?');
}

// The key of an entry of the book, whose texts are cp1251 already.
std::string EntryKey(const BookEntries& book, std::size_t recNo)
{
    std::string key;
    for (const Field f : {Field::FIO, Field::Phone1, Field::Phone2, Field::Phone3}) {
        key += book.text(recNo, f);
        key += '\0';
    }
    return key;
}

}  // namespace

std::string_view BookEntries::text(std::size_t recNo, Field f) const
{
    const Stored& r = records[recNo];
    std::size_t at = r.at;
    for (int i = 0; i < static_cast<int>(f); ++i)
        at += r.sizes[static_cast<std::size_t>(i)];
    return std::string_view(texts).substr(at, r.sizes[static_cast<std::size_t>(f)]);
}

void BookEntries::entry(std::size_t recNo, Entry& rec) const
{
    const Stored& r = records[recNo];
    const char* p = texts.data() + r.at;
    for (int i = 0; i < kFieldCount; ++i) {
        std::string& text = rec.text(static_cast<Field>(i));
        const std::size_t size = r.sizes[static_cast<std::size_t>(i)];
        text.clear();
        AppendCp1251AsUtf8(text, std::string_view(p, size));
        p += size;
    }
    rec.Birthday = r.birthday;
    rec.BirthdayKnown = r.birthdayKnown;
}

void BookEntries::prefetch(std::size_t recNo) const
{
    constexpr std::size_t kLine = 64;
    const Stored& r = records[recNo];
    std::size_t end = r.at;
    for (const std::uint8_t n : r.sizes)
        end += n;
    for (std::size_t at = r.at & ~(kLine - 1); at < end; at += kLine)
        __builtin_prefetch(texts.data() + at);
}

BookEntries ReadBookEntries(const std::string& programFolder)
{
    BookEntries out;
    std::optional<ByteFile> dat =
        ByteFile::OpenIfExists(ProgramFiles(programFolder).bookDat(), ByteFile::Mode::ReadOnly);
    if (!dat)
        return out;
    out.exists = true;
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

    // The records a block at a time, each while it is in the cache: its
    // check, and its texts into one buffer, which holds a fraction of the
    // bytes of fields padded to their widths.
    out.checks.resize(count);
    out.records.resize(count);
    std::vector<bool> damaged(count);
    ForEachRecordBlock(
        *dat, offsets, 0, count, [&](std::size_t first, const std::uint8_t* block, std::size_t k) {
            for (std::size_t j = 0; j < k; ++j) {
                const std::size_t r = first + j;
                const std::uint8_t* bytes = block + j * recLen;
                out.checks[r] = Crc32(bytes, recLen);
                BookEntries::Stored& stored = out.records[r];
                stored.at = static_cast<std::uint32_t>(out.texts.size());
                for (int i = 0; i < kFieldCount; ++i) {
                    const std::string_view text =
                        FieldBytes(bytes, out.header, offsets, static_cast<Field>(i));
                    stored.sizes[static_cast<std::size_t>(i)] =
                        static_cast<std::uint8_t>(text.size());
                    out.texts.append(text);
                }
                try {
                    stored.birthday = BirthdayWords(bytes + offsets.birthday());
                    stored.birthdayKnown = bytes[offsets.birthday() + 6] != 0;
                } catch (const ConvertError&) {
                    damaged[r] = true;
                }
            }
            // The texts of the whole book, guessed from those of the first block.
            if (first == 0)
                out.texts.reserve(out.texts.size() * count / k + out.texts.size() / 8 + 1);
        });

    auto order = IndexFileOrder(programFolder + "/Book.idx", count);
    out.indexUsed = order.has_value();
    if (!order) {
        NameList names;
        for (std::size_t r = 0; r < count; ++r)
            names.push_back(out.text(r, Field::FIO));
        order = SortedOrder(names, CaselessCp1251Order());
    }
    out.recNos.reserve(count);
    for (const std::uint16_t r : *order) {
        if (!damaged[r])
            out.recNos.push_back(r);
    }
    for (std::size_t r = 0; r < count; ++r) {
        if (damaged[r])
            out.damaged.push_back({r, Cp1251ToUtf8(out.text(r, Field::FIO))});
    }
    return out;
}

NoBookError::NoBookError(const std::string& folder)
    : KestovarError("в папке «" + folder +
                    "» нет книги (Book.dat): выгружать нечего, файл не записан")
{
}

namespace {

// The ids of the records, by record number: from Book.ids as it stands,
// reconciled in memory only (see ReconcileIds).
std::vector<EntryId> IdsAsTheyStand(const std::string& programFolder, const BookEntries& book)
{
    std::optional<IdsFile> old;
    try {
        if (const auto raw = ReadIdsBytes(ProgramFiles(programFolder).bookIds()))
            old = DecodeIdsFile(*raw);
    } catch (const IoError&) {
        // Not a file that can be read: no ids to keep.
    }
    return ReconcileIds(old, book.header.widths(), book.checks);
}

// The ids of the records through the open book, which makes Book.ids or
// brings it in step; nothing when the book cannot (a load that repairs or
// fails, a Book.ids that cannot be written), with why in notes.
std::optional<std::vector<EntryId>> KeptIds(const std::string& programFolder,
                                            const BookEntries& book,
                                            std::vector<std::string>& notes)
{
    try {
        Book open(programFolder, CaselessCp1251Order());
        const Book::LoadReport loaded = open.load();
        if (loaded.created || loaded.deletionFinished || loaded.editFinished ||
            loaded.importFinished || loaded.importUndone || !loaded.tailKeptIn.empty())
            return std::nullopt;  // not expected of a book that read whole
        std::vector<EntryId> ids = open.entryIds(true);
        if (ids.size() == book.checks.size())
            return ids;
    } catch (const KestovarError& e) {
        notes.push_back(std::string("Постоянные UID записей не сохранены (Book.ids): ") + e.what() +
                        ". В следующем экспорте UID могут быть другими.");
    }
    return std::nullopt;
}

}  // namespace

ExportResult ExportBook(const std::string& programFolder, Version version, bool keepIds)
{
    const BookEntries book = ReadBookEntries(programFolder);
    if (!book.exists)
        throw NoBookError(programFolder);
    ExportResult out;
    // Only a book that reads whole, whose Book.idx lists it, is opened for
    // its ids: the load would repair anything else, and an export is no
    // time to change the book behind the user's back.
    std::optional<std::vector<EntryId>> ids;
    if (keepIds && book.damaged.empty() && book.tailBytes == 0 && book.indexUsed)
        ids = KeptIds(programFolder, book, out.notes);
    if (!ids)
        ids = IdsAsTheyStand(programFolder, book);
    // Room for the whole text at once: a card takes its texts, at most
    // twice as many bytes in UTF-8 (three for a few signs), and a few hundred
    // bytes of its own. Pages that the text leaves unused are never touched.
    out.text.reserve(book.texts.size() * 3 + book.size() * 512);
    Entry rec;  // each entry in turn, its strings' storage kept
    // The texts lie in record order and the cards go in list order: the
    // texts of a card a few places on are asked into the cache while this
    // one is written, and where they lie a few places further, or every
    // card would wait for its own.
    constexpr std::size_t kAhead = 8;
    for (std::size_t i = 0; i < book.recNos.size(); ++i) {
        if (i + 2 * kAhead < book.recNos.size())
            __builtin_prefetch(&book.records[book.recNos[i + 2 * kAhead]]);
        if (i + kAhead < book.recNos.size())
            book.prefetch(book.recNos[i + kAhead]);
        const std::uint16_t r = book.recNos[i];
        book.entry(r, rec);
        WriteCard(out.text, rec, version, UidText((*ids)[r]));
    }
    out.exported = book.size();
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

namespace {

// A card in the reports: its file and its number there.
std::string CardNumber(const std::string& file, const Card& card)
{
    return file + ", карточка " + std::to_string(card.number);
}

// The label of a card in the reports: its number, and its name as it reads
// before it is fitted. Made only when a report needs it, which must happen
// before the name is fitted.
class CardLabel {
public:
    CardLabel(const std::string& file, const Card& card, const std::string& name)
        : file_(file),
          card_(card),
          name_(name)
    {
    }
    const std::string& operator()()
    {
        if (text_.empty()) {
            text_ = CardNumber(file_, card_);
            if (!name_.empty()) {
                text_ += " (";
                AppendPrintable(text_, name_);
                text_ += ')';
            }
        }
        return text_;
    }

private:
    const std::string& file_;
    const Card& card_;
    const std::string& name_;
    std::string text_;
};

// The reading of an import's cards: what it takes for the batch, and its
// reports.
class CardReading {
public:
    CardReading(const BookEntries& current, const ImportOptions& options, const Date& today,
                ImportResult& result);

    // Reads the sources in turn, until a card that the book has no room for.
    void read(const std::vector<Source>& sources);
    // Why nothing is to be added; empty when the batch may go ahead.
    std::string refusal();
    std::vector<Entry>& taken() { return toAdd_; }

private:
    void readFile(const std::vector<Source>& sources, std::size_t s);
    // One card: reported and skipped, or taken.
    void takeCard(const Card& card, const std::string& file);
    // Fits the entry's texts into the book's fields; returns what that
    // changed, for the reports, and makes key_ the name and telephones.
    std::vector<std::string> fitFields(CardEntry& entry, CardLabel& label);
    void report(std::string line);
    // Whether a card was past the room, and input was left unread after it.
    bool moreAfter(const Reader& reader, const std::vector<Source>& sources, std::size_t s) const;

    const BookHeader& header_;
    const ImportOptions& options_;
    const Date& today_;
    ImportResult& result_;
    std::size_t room_;  // how many cards fit
    std::unordered_set<std::string> existing_;
    // The name and telephones of the cards taken so far, and where each was:
    // its file's name for the reports (in files_) and its number there. The
    // report's text is made only for a card met twice.
    struct Place {
        std::size_t file = 0;
        int number = 0;
    };
    std::unordered_map<std::string, Place> seen_;
    std::vector<std::string> files_;
    std::vector<Entry> toAdd_;
    bool anyBad_ = false;
    std::size_t leftOut_ = 0;  // report lines past kMaxReports
    std::string badTail_;
    bool full_ = false;        // a card past the room was met: the reading stopped
    bool moreLeft_ = false;    // ... and input was left unread
    std::string bytes_, key_;  // reused from card to card
};

CardReading::CardReading(const BookEntries& current, const ImportOptions& options,
                         const Date& today, ImportResult& result)
    : header_(current.header),
      options_(options),
      today_(today),
      result_(result),
      room_(kMaxRecords - std::min(current.size(), kMaxRecords)),
      badTail_(options.skipBad ? " — пропущена" : "")
{
    existing_.reserve(current.size());
    for (const std::uint16_t r : current.recNos)
        existing_.insert(EntryKey(current, r));
}

void CardReading::report(std::string line)
{
    if (result_.reports.size() < kMaxReports)
        result_.reports.push_back(std::move(line));
    else
        ++leftOut_;
}

void CardReading::read(const std::vector<Source>& sources)
{
    std::size_t sizes = 0;
    for (const Source& source : sources)
        sizes += source.bytes.size();
    // A guess only: the cards of real exports take well over 64 bytes each.
    toAdd_.reserve(std::min<std::size_t>(sizes / 64, room_ + 1));
    seen_.reserve(toAdd_.capacity());
    for (std::size_t s = 0; s < sources.size() && !full_; ++s)
        readFile(sources, s);
}

void CardReading::readFile(const std::vector<Source>& sources, std::size_t s)
{
    files_.push_back("«" + sources[s].name + "»");
    const std::string& file = files_.back();
    const std::size_t firstReport = result_.reports.size();
    Reader reader(sources[s].bytes);
    Card card;  // every card of the file is read into this one
    bool anyCard = false;
    while (!full_ && reader.next(card)) {
        anyCard = true;
        takeCard(card, file);
        if (full_)
            moreLeft_ = moreAfter(reader, sources, s);
    }
    // Comments between the cards, then a fault of the file, come before
    // what its cards gave.
    std::vector<std::string> first;
    for (const SkippedLine& line : reader.skipped())
        first.push_back(file + ", строка " + std::to_string(line.line) + " не прочитана (" +
                        line.why + ") и пропущена");
    result_.reports.insert(result_.reports.begin() + static_cast<std::ptrdiff_t>(firstReport),
                           first.begin(),
                           first.end());
    if (!reader.error().empty()) {
        anyBad_ = true;
        result_.reports.insert(
            result_.reports.begin() + static_cast<std::ptrdiff_t>(firstReport + first.size()),
            file + ", строка " + std::to_string(reader.errorLine()) + ": " + reader.error());
    } else if (!anyCard) {
        report(file + ": в файле нет ни одной карточки");
    }
}

bool CardReading::moreAfter(const Reader& reader, const std::vector<Source>& sources,
                            std::size_t s) const
{
    bool more = !reader.atEnd();
    for (std::size_t later = s + 1; later < sources.size() && !more; ++later)
        more = !Reader(sources[later].bytes).atEnd();
    return more;
}

void CardReading::takeCard(const Card& card, const std::string& file)
{
    if (!card.error.empty()) {
        anyBad_ = true;
        ++result_.skipped;
        report(CardNumber(file, card) + ", строка " + std::to_string(card.errorLine) + ": " +
               card.error + badTail_);
        return;
    }
    CardEntry entry = MapCard(card, today_);
    if (entry.empty) {
        anyBad_ = true;
        ++result_.skipped;
        report(CardNumber(file, card) + ", строка " + std::to_string(card.line) +
               ": пустая карточка: нет ни имени, ни телефонов, ни других данных" + badTail_);
        return;
    }
    CardLabel label(file, card, entry.rec.FIO);
    const std::vector<std::string> changes = fitFields(entry, label);
    if (!existing_.empty() && existing_.count(key_) != 0) {
        ++result_.skipped;
        report(label() + ": пропущена — запись с таким именем и телефонами уже есть в книге");
        return;
    }
    // A card met before in this import, in the same file or an earlier one
    // (the same file given twice), is as much a duplicate.
    if (const auto first = seen_.find(key_); first != seen_.end()) {
        ++result_.skipped;
        report(label() +
               ": пропущена — карточка с таким же именем и телефонами уже есть в "
               "этом импорте (" +
               files_[first->second.file] + ", карточка " + std::to_string(first->second.number) +
               ")");
        return;
    }
    // Lines that could not be read leave the rest of the card as it was;
    // --strict refuses the card, whose data may be in them.
    std::vector<std::string> unread;
    for (const SkippedLine& line : card.skipped)
        unread.push_back("строка " + std::to_string(line.line) + " не прочитана (" + line.why +
                         ")");
    if (options_.strict && !unread.empty()) {
        anyBad_ = true;
        ++result_.skipped;
        for (const std::string& line : unread)
            report(label() + ": отклонена (--strict): " + line + badTail_);
        return;
    }
    for (const std::string& line : unread)
        report(label() + ": " + line + " и пропущена");
    for (const CardNote& note : card.notes) {
        report(label() + (note.line != 0 ? ", строка " + std::to_string(note.line) : "") + ": " +
               note.text);
    }
    for (const std::string& note : entry.notes)
        report(label() + ": " + note);
    if (options_.strict && !changes.empty()) {
        anyBad_ = true;
        ++result_.skipped;
        for (const std::string& change : changes)
            report(label() + ": отклонена (--strict): " + change + badTail_);
        return;
    }
    for (const std::string& change : changes)
        report(label() + ": " + change);
    if (options_.dryRun)
        report(label() + ": будет добавлена");
    seen_.emplace(key_, Place{files_.size() - 1, card.number});
    toAdd_.push_back(std::move(entry.rec));
    full_ = toAdd_.size() > room_;
}

std::vector<std::string> CardReading::fitFields(CardEntry& entry, CardLabel& label)
{
    std::vector<std::string> changes;
    key_.clear();
    for (int i = 0; i < kFieldCount; ++i) {
        const auto f = static_cast<Field>(i);
        const std::size_t width = header_.width(f);
        std::string& text = entry.rec.text(f);
        const bool controls = ((entry.exact >> i) & 1u) != 0;
        const bool phone = (f >= Field::Phone1 && f <= Field::Phone3) || f == Field::Pager;
        const Fitted fitted =
            phone ? FitPhone(text, width, controls, bytes_) : Fit(text, width, controls, bytes_);
        auto field = [i] { return std::string("«") + kFieldCaptions[i] + "»"; };
        if (fitted.replaced)
            changes.push_back("в поле " + field() +
                              " знаки, которых нет в кодировке 1251, заменены на «?»");
        if (fitted.cut)
            changes.push_back("поле " + field() + " обрезано до " + std::to_string(width) +
                              " знаков");
        if (i <= static_cast<int>(Field::Phone3)) {
            key_ += bytes_;
            key_ += '\0';
        }
        if (!fitted.same) {
            // The label keeps the name as the card gave it.
            if (f == Field::FIO)
                label();
            text.clear();
            AppendCp1251AsUtf8(text, bytes_);
        }
    }
    return changes;
}

std::string CardReading::refusal()
{
    if (leftOut_ != 0) {
        result_.reports.push_back("Не показано сообщений: " + std::to_string(leftOut_) +
                                  " (показаны первые " + std::to_string(kMaxReports) + ").");
    }
    // The limit first: mending bad cards would not make them fit.
    if (full_) {
        return "Импорт остановлен: в книге " + std::to_string(result_.countBefore) +
               " записей, добавить нужно " + (moreLeft_ ? "не меньше " : "") +
               std::to_string(toAdd_.size()) + ", а в книге может быть не больше " +
               std::to_string(kMaxRecords) + ".";
    }
    if (anyBad_ && !options_.skipBad) {
        return "Ничего не добавлено: в файлах есть ошибки. Исправьте их или повторите "
               "импорт с --skip-bad, чтобы пропустить плохие карточки.";
    }
    return {};
}

}  // namespace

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
    result.countBefore = current.size();

    CardReading reading(current, options, today, result);
    reading.read(sources);
    result.refusal = reading.refusal();
    if (!result.refusal.empty())
        return result;
    if (options.dryRun) {
        result.added = reading.taken().size();
        return result;
    }
    try {
        book->importBatch(reading.taken());
        result.added = reading.taken().size();
    } catch (const KestovarError& e) {
        result.failure = e.what();
    }
    result.countAfter = book->size();
    return result;
}

}  // namespace kestovar::vcard
