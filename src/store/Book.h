#pragma once
// The open book: the sorted list of names and its map to records, kept in
// step with Book.dat and Book.idx. Plain C++; the caller supplies the order
// of names (the windows use the collation of the user's language).

#include "base/ProgramFiles.h"
#include "store/UFileWorkKV.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestovar {

// Strict weak order of names, without regard to letter case.
using NameLess = std::function<bool(std::u16string_view, std::u16string_view)>;

// A plain order for callers without a collator: cp1251 bytes compared after
// UpperCase1251.
NameLess CaselessCp1251Order();

struct ListName {
    std::string bytes;    // cp1251, as stored
    std::u16string text;  // as shown
};

class Book {
public:
    Book(std::string programFolder, NameLess less);

    const std::string& folder() const { return files_.folder(); }
    std::string datPath() const { return files_.bookDat(); }
    std::string idxPath() const { return files_.bookIdx(); }

    struct LoadReport {
        bool created = false;       // no Book.dat existed: a new book was made
        bool indexRebuilt = false;  // Book.idx was missing or did not match
        // A deletion had been interrupted after the last record was copied
        // into the freed slot: the copy at the end was cut off.
        bool deletionFinished = false;
    };

    // Opens the book. A missing Book.dat gets a new 28-byte book and an empty
    // Book.idx. An existing Book.dat that cannot be opened for reading and
    // writing, or is shorter than its header, raises IoError and is left
    // exactly as it was. Book.idx is used only when it lists every record once
    // and its names are in the list's order; otherwise it is rebuilt. One
    // exception finishes a deletion that stopped after copying the last
    // record into the freed slot: its marked index shows it, and Book.dat is
    // cut back by the last record.
    // A record that cannot be read raises its error; the names read before it
    // stay in the list (and the index in memory covers just them).
    LoadReport load();

    const BookHeader& header() const { return header_; }
    const Offsets& offsets() const { return offsets_; }

    std::size_t size() const { return names_.size(); }
    const ListName& name(std::size_t pos) const { return names_[pos]; }
    const std::vector<ListName>& names() const { return names_; }
    std::uint16_t recordAt(std::size_t pos) const { return index_[pos]; }
    const std::vector<std::uint16_t>& index() const { return index_; }

    // Reads the entry at list position pos from Book.dat into rec.
    void readEntry(std::size_t pos, TRecData& rec) const;

    // Changes of the book. Each keeps Book.dat, Book.idx, the header's Count
    // and the list in step, orders its writes so that an interruption at any
    // point leaves files from which the next load makes a consistent book
    // that loses no entry, and ends with its files flushed to disk. On an
    // error the book in memory is reloaded from the files before the error
    // is raised again, so that list and files agree.

    // A text that the record cannot hold raises its error before anything is
    // written. When Book.dat does not hold the records the list knows (it
    // changed behind the book's back), add, edit and remove raise
    // IndexMismatchError and change nothing.

    // Adds rec as a new record at the end of Book.dat; returns the list
    // position of its name, which goes after the names equal to it. A full
    // book (65535 entries) raises BookFullError and writes nothing.
    std::size_t add(const TRecData& rec);
    // Rewrites the entry at list position pos with rec (same record number);
    // returns the new list position of its name: the name leaves the list and
    // goes back in after the names equal to it. Book.idx is written only when
    // the position changes; the header is not written.
    std::size_t edit(std::size_t pos, const TRecData& rec);
    // Deletes the entry at list position pos: the last record moves into the
    // freed slot. Before anything is changed, checks that Book.idx on disk is
    // the index in memory; raises IndexMismatchError otherwise. Afterwards the
    // name that was at pos + 1 stands at pos.
    void remove(std::size_t pos);
    // Empties the book: a 28-byte Book.dat with the same header but Count 0,
    // an empty Book.idx. Both files are replaced whole.
    void clear();

    // The incremental search: the first position whose name, upper-cased by
    // UpperCase1251, begins with key (already upper-cased cp1251); -1 for an
    // empty key or no match.
    long findPrefix(std::string_view upperKey) const;

private:
    void createNewBook();
    // While the load reads, names_ holds the names in record order. The order
    // that the first count entries of raw (Book.idx) give, when they list
    // each of the first count records once and their names stand in the
    // list's order.
    std::optional<std::vector<std::uint16_t>> indexOrder(const std::vector<std::uint8_t>& raw,
                                                         std::size_t count) const;
    // Whether records a and b of Book.dat are equal byte for byte.
    bool sameRecord(ByteFile& dat, std::size_t a, std::size_t b) const;
    // The list position where a name goes: after the names equal to it.
    std::size_t insertPosition(std::u16string_view text) const;
    // After a change of the files failed part-way: the book in memory is
    // made from the files again; a failing load is left as it ended.
    void reloadAfterFailure() noexcept;
    // The list order of names_ in record order, as the load sorts them.
    std::vector<std::uint16_t> sortedOrder() const;
    // Brings the search's upper-cased copy of the names in step with names_;
    // every change of names_ is followed by it, or by one of the two below.
    void refreshSearch();
    // The same after one name was inserted at pos, or erased from pos: only
    // that name is upper-cased.
    void searchInserted(std::size_t pos);
    void searchErased(std::size_t pos);

    ProgramFiles files_;
    NameLess less_;
    BookHeader header_;
    Offsets offsets_;
    std::vector<ListName> names_;       // list order
    std::vector<std::uint16_t> index_;  // list position -> record number

    // The names upper-cased by UpperCase1251, one after another: name p is
    // searchText_[searchStart_[p] .. searchStart_[p + 1]); searchFirst_[p]
    // is its first byte (0 for an empty name).
    std::string searchText_;
    std::vector<std::uint32_t> searchStart_;
    std::string searchFirst_;
};

} // namespace kestovar
