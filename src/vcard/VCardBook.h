#pragma once
// The book to and from vCard files: the export of every entry, and the
// import of cards in one batch. Plain C++; the caller reads the files and
// makes sure the program is not running before an import.

#include "base/Errors.h"
#include "store/BookFormat.h"
#include "vcard/VCardMapping.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kestovar::vcard {

// The entries of the book in the program folder, in list order, read
// without writing anything: Book.idx gives the order when it lists every
// record once, otherwise the names are sorted. A missing Book.dat is an
// empty book, one shorter than its header raises IoError. A record that
// cannot be read (birthday words that are no date) is left out and listed
// in damaged; so are the bytes of an incomplete last record, in tailBytes.
struct DamagedRecord {
    std::size_t recNo = 0;  // from 0
    std::string name;       // what its name field holds, UTF-8
};
// The texts stay in cp1251, as the fields hold them, in one buffer: an
// export of a full book turns them into cards one entry at a time.
struct BookEntries {
    bool exists = false;  // there is a Book.dat
    BookHeader header = BookHeader::NewBook();
    std::vector<std::uint16_t> recNos;   // the readable records, in list order
    std::vector<std::uint32_t> checks;   // CRC-32 of each record, by record number
    bool indexUsed = false;              // Book.idx gave the order
    std::vector<DamagedRecord> damaged;  // in record order
    std::uint64_t tailBytes = 0;

    // How many entries can be read.
    std::size_t size() const { return recNos.size(); }
    // A field of a record as the book holds it: cp1251, without its zero bytes.
    std::string_view text(std::size_t recNo, Field f) const;
    // A readable record as an entry, its texts in UTF-8; rec's strings keep
    // their storage for the next one.
    void entry(std::size_t recNo, Entry& rec) const;
    // Asks the processor for a record's texts, which entry() is soon to read.
    void prefetch(std::size_t recNo) const;

    // What each record holds, by record number: where its texts start in
    // texts and their sizes, then its birthday.
    struct Stored {
        std::uint32_t at = 0;
        std::array<std::uint8_t, kFieldCount> sizes{};
        bool birthdayKnown = false;
        Date birthday;
    };
    std::vector<Stored> records;
    std::string texts;
};
BookEntries ReadBookEntries(const std::string& programFolder);

struct ExportResult {
    std::string text;  // every readable entry as a vCard; "" for an empty book
    // One line per record left out (damaged, or an incomplete last one), in
    // Russian, naming its record number and what of its name is readable.
    std::vector<std::string> reports;
    std::size_t exported = 0;
    // What else is told on standard error: a Book.ids that could not be kept.
    std::vector<std::string> notes;
};

// An export from a folder that holds no book.
class NoBookError : public KestovarError {
public:
    explicit NoBookError(const std::string& folder);
};

// Every entry that can be read, in list order, so that a damaged record
// never stands in the way of a backup of the others; each card with the
// entry's id (Book.ids) as its UID, the one the sync gives its card, so that
// other programs know it again in the next export and after an edit.
// The export may run beside the program, whose changes keep Book.ids in
// place: only with keepIds (the caller holds the program's locks) and a
// book that reads whole does it make or reconcile Book.ids, through Book.
// Otherwise it writes nothing and takes the ids that Book.ids gives; a
// record that it has no id for (no Book.ids yet) gets a new one, which the
// next export does not repeat. A folder without Book.dat raises
// NoBookError.
ExportResult ExportBook(const std::string& programFolder, Version version, bool keepIds);

// Report lines an import keeps at most; more are counted in one last line,
// so that a file of a million bad or repeated cards takes no more memory
// than the book's worth of them.
inline constexpr std::size_t kMaxReports = 100000;

struct Source {
    std::string name;   // as the user gave it, for the reports
    std::string bytes;  // the file's contents
};

struct ImportOptions {
    bool dryRun = false;   // report only; write nothing
    bool strict = false;   // refuse a card whose text would be cut or changed
    bool skipBad = false;  // add the sound cards even when others are bad
};

struct ImportResult {
    // One line per report, in file order: what was cut, replaced, skipped or
    // refused, naming the file, the card's number and its name; with a dry
    // run also every card that would be added.
    std::vector<std::string> reports;
    std::size_t added = 0;    // added, or with a dry run that would be
    std::size_t skipped = 0;  // duplicates and bad cards left out
    // Why nothing was (or would be) added; empty when the import went ahead.
    std::string refusal;
    std::size_t countBefore = 0;  // entries in the book before the import
    // The batch failed while writing (a full disk): its message, and the
    // entries the book holds afterwards, either countBefore or all added.
    std::string failure;
    std::size_t countAfter = 0;
};

// Reads the sources and adds their cards to the book in one batch
// (Book::importBatch). A card whose name and telephones equal an entry that
// the book held before is skipped. Nothing is added when a file or card is
// bad (unless skipBad) or when the book would pass 65535 entries; the
// reading stops at the first card that would not fit. A card without a
// birthday keeps `today` as the date of its unknown birthday, as the entry
// dialog does. An error while reading the book (a damaged record included)
// is raised; one while writing the batch is returned in failure.
ImportResult ImportCards(const std::string& programFolder, const std::vector<Source>& sources,
                         const ImportOptions& options, const Date& today);

}  // namespace kestovar::vcard
