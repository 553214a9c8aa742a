#pragma once
// The journal of the book's changes. While a deletion, an edit or a batch
// import is under way, Book.idx carries a mark that says what the change is
// doing; the next load obeys a mark that fits Book.dat and finishes the
// change (or undoes an import whose records did not all reach the disk). A
// change that fails is undone at once, with the same cuts.
//
// A marked Book.idx is an index followed by a trailer of eight words:
//
//   index      16-bit record numbers (which index: see JournalMark)
//   arg        one word (see JournalMark)
//   datSize    32 bits: the size of Book.dat that the mark was written for
//   dataCheck  32 bits: CRC-32 of the records the mark covers, which stand
//              at the end of a Book.dat of that size
//   kind       one word, 0xFFFD, 0xFFFE or 0xFFFF
//   markCheck  32 bits: CRC-32 of every byte of the file before it
//
// all little-endian. The load obeys a mark only when its own check holds and
// Book.dat has the size and the covered records that the mark names; a mark
// that does not fit the book is not obeyed, and the index is rebuilt. A
// Book.idx without a mark whose own check holds is taken for a plain index
// (and rebuilt unless it is a valid one). No load makes a record disappear
// that the user did not delete or replace: what it cuts off the end of
// Book.dat goes first into a file of its own beside the book.

#include "store/BookFormat.h"
#include "store/IndexFile.h"
#include "store/NameList.h"
#include "store/NameOrder.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kestovar {

class ByteFile;

struct JournalMark {
    enum class Kind : std::uint16_t { Import = 0xFFFD, Edit = 0xFFFE, Deletion = 0xFFFF };

    // The mark of each change, written before it touches Book.dat, which
    // then holds n records; records are the bytes that the check covers.
    // A deletion of the record in slot freed: index is the book's without
    // the entry; the last record, which the check covers, moves into the slot.
    static JournalMark ForDeletion(std::vector<std::uint16_t> index, std::uint16_t freed,
                                   std::size_t n, const Offsets& offsets,
                                   const std::vector<std::uint8_t>& moved);
    // An edit of the record in slot: index is the edited book's; the new
    // record goes after the last one first, as a journal that the check
    // covers, and then into its slot.
    static JournalMark ForEdit(std::vector<std::uint16_t> index, std::uint16_t slot, std::size_t n,
                               const Offsets& offsets, const std::vector<std::uint8_t>& record);
    // A batch import of count records after the n there are: index is the
    // book's before it; the check covers all the new records.
    static JournalMark ForImport(std::vector<std::uint16_t> index, std::size_t n,
                                 const Offsets& offsets, const std::uint8_t* records,
                                 std::size_t count);

    Kind kind = Kind::Edit;
    std::vector<std::uint16_t> index;
    std::uint16_t arg = 0;  // the slot of a deletion or an edit, the count of an import
    std::uint32_t datSize = 0;
    std::uint32_t dataCheck = 0;

    // How many records at the end of Book.dat the check covers.
    std::size_t covered() const { return kind == Kind::Import ? arg : 1; }

    std::vector<std::uint8_t> encode() const;
    // The mark that Book.idx holds, when it holds one whose own check holds.
    static std::optional<JournalMark> Decode(const std::vector<std::uint8_t>& raw);
};

// The words of the trailer after the index.
inline constexpr std::size_t kMarkTrailerWords = 8;

// ---- The changes' side ------------------------------------------------------

// Puts the mark over Book.idx, flushed: from here the load obeys it.
void WriteMark(ByteFile& idx, const JournalMark& mark);
// Takes the mark off Book.idx, leaving the index of the first entries words
// before it, flushed.
void DropMark(ByteFile& idx, std::size_t entries);
// Undoes the appends of a change that failed: cuts Book.dat back to end and,
// when header is given, puts it back at the start, flushed. Whether that
// reached the disk: when not (a full disk, say), Book.dat keeps what the
// next load finds and cuts off. A KestovarError stops it quietly.
bool CutBack(ByteFile& dat, std::uint64_t end, const BookHeader* header);

// ---- The load's side --------------------------------------------------------

// Book.idx as the load reads it for a Book.dat of n records: only when it is
// no longer than n entries and a mark's trailer; otherwise, or when it cannot
// be read, nothing (then it is rebuilt like a missing one).
std::optional<std::vector<std::uint8_t>> ReadIndexFile(const std::string& path, std::size_t n);

// Why a load cut bytes off the end of Book.dat (and kept them aside).
enum class TailCause {
    Incomplete,   // a last record that an append cut short
    Damaged,      // a whole last record that cannot be read (a power
                  // loss may leave one zero-filled)
    Journal,      // an edit's journal that never reached the disk whole
    BeyondLimit,  // records past the 65535 that a book can list
    Import,       // the records of an interrupted batch import
};

// What a load does to Book.dat: keeps the first `keep` records (the rest
// goes aside, for `cause`), then copies the last of them into slot copyInto
// and cuts it off (an edit's journal or a deletion's last record).
struct BookRepair {
    std::uint64_t keep = 0;
    TailCause cause = TailCause::Incomplete;
    std::optional<std::size_t> copyInto;
};

// What a load made of a mark.
struct MarkOutcome {
    enum class Change { None, DeletionFinished, EditFinished, ImportFinished, ImportUndone };
    Change change = Change::None;
    // The list's order of the book after the change, finished or undone;
    // nothing when the mark does not fit, or the index must be rebuilt.
    std::optional<std::vector<std::uint16_t>> order;
};

// Obeys the mark that Book.idx (raw) holds, records being the names of all
// the records of Book.dat: records and repair are made to describe the book
// after the change, finished or undone. A mark that does not fit them
// changes nothing, except an edit's journal that is not whole, which goes.
MarkOutcome ObeyMark(const JournalMark& mark, const std::vector<std::uint8_t>& raw, ByteFile& dat,
                     const Offsets& offsets, const Collation& less, NameList& records,
                     BookRepair& repair);

// Carries out repair on Book.dat (datPath): first what goes off the end is
// kept in a new file beside it, "<datPath>.tail" (".tail.2" and on when that
// is taken), and cut; then the copy. Returns the kept file's path, or "" when
// nothing was cut.
std::string RepairBook(ByteFile& dat, const std::string& datPath, const Offsets& offsets,
                       const BookRepair& repair);

}  // namespace kestovar
