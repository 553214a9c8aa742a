#pragma once
// The open book: the sorted list of names and its map to records, kept in
// step with Book.dat and Book.idx. Plain C++; the caller supplies the order
// of names (the windows use the collation of the user's language).
//
// The names are kept once, in record order, where the load put them; the
// list reaches them through the index.

#include "base/ProgramFiles.h"
#include "store/BookFormat.h"
#include "store/EntryIds.h"
#include "store/Journal.h"
#include "store/NameList.h"
#include "store/NameOrder.h"

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestovar {

class Book {
public:
    // A collation without an order is the plain one, CaselessCp1251Order.
    Book(std::string programFolder, Collation collation);

    const std::string& folder() const { return files_.folder(); }
    std::string datPath() const { return files_.bookDat(); }
    std::string idxPath() const { return files_.bookIdx(); }
    std::string idsPath() const { return files_.bookIds(); }
    std::string stampPath() const { return files_.bookStamp(); }

    // Why a load cut bytes off the end of Book.dat (see Journal.h).
    using TailCause = kestovar::TailCause;

    struct LoadReport {
        bool created = false;       // no Book.dat existed: a new book was made
        bool indexRebuilt = false;  // Book.idx was missing, did not match, or held a mark
        // A deletion had been interrupted after its mark was on disk: the
        // last record was copied into the freed slot and cut off.
        bool deletionFinished = false;
        // An edit had been interrupted after its new record had reached the
        // end of Book.dat: it was copied into its slot and cut off.
        bool editFinished = false;
        // A batch import had been interrupted after every new record had
        // reached Book.dat: they were kept.
        bool importFinished = false;
        // ... before they all had: the book is as before the import.
        bool importUndone = false;
        // The file beside the book that holds what the load cut off the end
        // of Book.dat, and why; empty when nothing was cut.
        std::string tailKeptIn;
        TailCause tailCause = TailCause::Incomplete;
    };

    // What the user is told once about a load's repair of Book.dat (a torn
    // last record kept aside, an interrupted import undone), or nothing when
    // the load repaired nothing worth telling.
    static std::optional<std::string> Notice(const LoadReport& report);

    // Opens the book. A missing Book.dat gets a new 28-byte book and an empty
    // Book.idx. An existing Book.dat that cannot be opened for reading and
    // writing, or is shorter than its header, raises IoError and is left
    // exactly as it was. Book.idx is used only when it lists every record once
    // and its names are in the list's order; otherwise it is rebuilt. The
    // order is taken on trust when Book.stamp (see IndexStamp.h) vouches for
    // these names, this index and this collation; otherwise every name is
    // compared, and a book found in order gets a new stamp.
    // A Book.idx with a journal mark (see Journal.h) that fits Book.dat
    // finishes or undoes the change it announces; a mark that does not fit
    // is not obeyed, and the index is rebuilt from the whole book.
    // No load makes a record disappear that the user did not ask to replace
    // or delete: whatever it cuts off the end of Book.dat (see TailCause)
    // goes first into a file of its own beside the book, "Book.dat.tail" (or
    // "Book.dat.tail.2" and on when that name is taken), see LoadReport.
    // A record that cannot be read, other than the last, raises its error;
    // the names read before it stay in the list (and the index in memory
    // covers just them), and add, edit and remove refuse to change the book
    // until it has been repaired. When the load cannot finish its repair of
    // the files (a full disk), it raises that error with the list showing
    // the book as it will be, and changes are refused until a load can.
    LoadReport load();

    const BookHeader& header() const { return header_; }
    const Offsets& offsets() const { return offsets_; }

    std::size_t size() const { return names_.size(); }
    // The name at list position pos: cp1251 as stored, and as shown.
    std::string_view nameBytes(std::size_t pos) const { return names_[index_[pos]]; }
    std::u16string nameText(std::size_t pos) const { return Cp1251ToUtf16(nameBytes(pos)); }
    std::uint16_t recordAt(std::size_t pos) const { return index_[pos]; }
    const std::vector<std::uint16_t>& index() const { return index_; }

    // Reads the entry at list position pos from Book.dat into rec.
    void readEntry(std::size_t pos, Entry& rec) const;

    // Changes of the book. Each keeps Book.dat, Book.idx, the header's Count
    // and the list in step, orders its writes so that an interruption at any
    // point leaves files from which the next load makes a consistent book
    // that loses no entry, and ends with its files flushed to disk (but for
    // an import's final index, whose loss its standing mark makes good). On
    // an error the book in memory is reloaded from the files before the
    // error is raised again, so that list and files agree.

    // A text that the record cannot hold raises its error before anything is
    // written. Before anything is written, each change checks that Book.dat
    // is the file the book loaded and unchanged since its own last write
    // (device, inode, size, modification time), that Book.idx is exactly the
    // index in memory, and that the records it touches hold the names the
    // list shows; when another program changed the files, it writes nothing,
    // reloads the book and raises BookChangedError. After a load that could
    // not finish its repair, each change first loads again and raises
    // BookNotRepairedError while the repair still fails. Every write of
    // Book.idx leaves an index or a mark, nothing after it.

    // Adds rec as a new record at the end of Book.dat; returns the list
    // position of its name, which goes after the names equal to it. A full
    // book (65535 entries) raises BookFullError and writes nothing.
    // An append that fails cuts Book.dat back to its whole records.
    std::size_t add(const Entry& rec);
    // Adds many records in one batch (the vCard import), all or nothing.
    // Book.idx first gets a mark (the old index, the number of new records,
    // the size of Book.dat with them and their check) and is flushed; then
    // the records are appended to Book.dat in one write, the header written,
    // and both flushed; then the final Book.idx, without a flush: should it
    // not reach the disk, the mark finishes the import. A power loss may
    // keep any part of the one large append: while the mark stands, the load
    // keeps the new records only when all of them pass its check, and
    // otherwise keeps them aside and cuts them off. A batch that fails is
    // undone before its error is raised: the records cut off, the old index
    // back. Each name goes after the names equal to it, as if added one by
    // one in the given order. More than the book can hold raises
    // BookFullError and writes nothing. Implemented in BookImport.cpp.
    void importBatch(const std::vector<Entry>& recs);
    // Rewrites the entry at list position pos with rec (same record number);
    // returns the new list position of its name: the name leaves the list and
    // goes back in after the names equal to it. The new record is written at
    // the end of Book.dat first, announced by a mark in Book.idx, so that a
    // record torn in its slot is copied again by the next load; the header
    // is not written.
    std::size_t edit(std::size_t pos, const Entry& rec);
    // Deletes the entry at list position pos: the last record moves into the
    // freed slot. Afterwards the name that was at pos + 1 stands at pos.
    void remove(std::size_t pos);
    // Empties the book: a 28-byte Book.dat with the same header but Count 0,
    // an empty Book.idx. Both files are replaced whole.
    void clear();

    // Where Book.ids (see EntryIds.h) exists, each change above also keeps
    // its slots in step, once the book's own change is on the disk: the ids
    // stay with their entries. That upkeep never fails the change nor undoes
    // it; what it could not write, entryIds repairs. When Book.ids lags
    // behind the book (an upkeep was lost), a change first reconciles it.
    // The load never reads Book.ids.

    // The id of each entry by record number (entryIds()[recordAt(pos)] is
    // that of list position pos), as many as Book.dat has records. Makes
    // Book.ids when there is none, with new ids; otherwise reconciles it with
    // the records (see ReconcileIds), and replaces it whole when that
    // changed anything. Refuses as the changes do when the files changed
    // behind the book or it could not be loaded whole; raises the IoError of
    // a Book.ids that cannot be read or written. With keep false (a dry run
    // of the sync) the ids are the same but nothing is written.
    std::vector<EntryId> entryIds(bool keep = true);

    // The incremental search: the first position whose name, upper-cased by
    // UpperCase1251, begins with key (already upper-cased cp1251); -1 for an
    // empty key or no match.
    long findPrefix(std::string_view upperKey) const;

private:
    void createNewBook();
    // The identity of Book.dat as the book last saw it: after the load and
    // after each of its own changes.
    struct FileState {
        std::uint64_t device = 0, inode = 0, size = 0;
        std::int64_t mtimeSec = 0, mtimeNsec = 0;
        friend bool operator==(const FileState&, const FileState&) = default;
    };
    static std::optional<FileState> StateOf(int fd);
    void rememberState(const ByteFile& dat);
    // Opens Book.dat for a change: refuses (with refuseDamaged) when the load
    // stopped at a damaged record or could not finish its repair, and when
    // the file is not the one the book saw last, and then reloads and raises
    // BookChangedError.
    ByteFile openForChange(bool refuseDamaged);
    [[noreturn]] void refuseStale();
    // Book.idx for a change; one that is missing or is not the index in
    // memory means the files changed.
    ByteFile openIndex();
    // Whether record recNo holds the name the book has for it.
    bool recordNamed(ByteFile& dat, std::size_t recNo) const;
    // The steps of a load. A load under way: what it read of Book.dat and
    // what it makes of it.
    struct Reading {
        NameList records;  // record order
        BookRepair repair;
        // The list's order, when Book.idx gives it (or the change its mark
        // announces); otherwise the index is rebuilt from the names.
        std::optional<std::vector<std::uint16_t>> order;
        bool allRead = false;        // every record of Book.dat was read
        bool marked = false;         // Book.idx held a mark
        bool compared = false;       // the order was found by comparing every name
        std::exception_ptr failure;  // what the load raises in the end
    };
    // The book in memory before a load: empty, and what crashed
    // replacements left behind gone.
    void forgetBook();
    // Book.dat, or nothing when there was none and a new book was made.
    std::optional<ByteFile> openBookFile();
    void readHeader(ByteFile& dat);
    Reading readRecords(ByteFile& dat);
    // Reads the names of the first toRead records; a record that cannot be
    // read raises its error, with the names before it in records.
    void readNames(ByteFile& dat, std::size_t toRead, NameList& records) const;
    // The list's order from Book.idx, or what its journal mark makes of the
    // book; cuts a book beyond the 65535 records it can list.
    void readIndex(ByteFile& dat, Reading& reading, LoadReport& report) const;
    // Makes Book.dat the book that was read; a failure is kept for the end.
    void repairFiles(ByteFile& dat, Reading& reading, LoadReport& report);
    // The list and the index from what was read; raises the load's failure,
    // or writes the index when it was rebuilt or held a mark.
    void listNames(Reading& reading, LoadReport& report);
    // Writes index_ over Book.idx, in place when it exists.
    void writeIndexFile();
    // The CRC-32 of each listed record of Book.dat, by record number.
    std::vector<std::uint32_t> recordChecks(ByteFile& dat) const;
    // The ids of the records of dat, reconciled with Book.ids, which is
    // replaced when that changed anything; with create, a missing Book.ids is
    // made, otherwise nothing is done and nothing returned.
    std::vector<EntryId> reconcileIdsFile(ByteFile& dat, bool create, bool keep = true);
    // Book.ids opened for the upkeep of a change, before the change writes:
    // nothing when there is none or it is not ours. Given Book.dat (dat), a
    // Book.ids that lags behind it is reconciled first. Never raises.
    std::optional<ByteFile> idsForUpkeep(ByteFile* dat) noexcept;
    // The upkeep of a change that has reached the disk; its failure leaves
    // Book.ids to the next reconcile.
    static void KeepIds(std::optional<ByteFile>& ids,
                        const std::function<void(ByteFile&)>& step) noexcept;
    // Encodes recs one after another into records, each
    // offsets_.recordLength() bytes; returns the listed names followed by theirs.
    NameList encodeBatch(const std::vector<Entry>& recs, std::uint8_t* records) const;
    // The list position where a name goes: after the names equal to it.
    std::size_t insertPosition(std::u16string_view text) const;
    // Whether Book.stamp vouches for the order that raw (Book.idx) gives
    // records, the names of Book.dat (dat).
    bool stampVouches(const ByteFile& dat, const std::vector<std::uint8_t>& raw,
                      const NameList& records) const;
    // Book.stamp for the book as it is now in memory and on disk.
    void writeStamp() const noexcept;
    // After a change of the files failed part-way: the book in memory is
    // made from the files again; a failing load is left as it ended.
    void reloadAfterFailure() noexcept;

    ProgramFiles files_;
    Collation collation_;
    BookHeader header_;
    Offsets offsets_;
    NameList names_;                    // record order
    std::vector<std::uint16_t> index_;  // list position -> record number
    std::optional<FileState> datState_;
    // The record at which the last load stopped, unreadable.
    std::optional<std::size_t> damagedRecord_;
    // Why the last load could not finish repairing the files.
    std::optional<std::string> unrepaired_;
};

}  // namespace kestovar
