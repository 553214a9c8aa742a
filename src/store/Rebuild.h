#pragma once
// Rebuilding the book with new field widths: every record of Book.dat is
// rewritten with the new layout into ~Book.tmp, which then takes the place of
// Book.dat. Record numbers and their order stay, so Book.idx is not touched.

#include "base/Errors.h"
#include "store/BookFormat.h"

#include <array>
#include <cstdint>
#include <functional>
#include <string>

namespace kestovar {

// A width box holds a number outside 0 to 99. A warning rather than an error:
// the user mistyped, nothing failed.
class WidthRangeError : public KestovarError {
public:
    WidthRangeError();
};

// The widths from the texts of the eight width boxes (UTF-8), in header order.
// The first box that is not a decimal number (an empty one included) raises
// ConvertError("'<text>' is not a valid integer value"); a number outside 0 to
// 99 raises WidthRangeError. Opens no file.
FieldWidths ParseWidths(const std::array<std::string, 8>& boxTexts);

// How far the rebuild has read Book.dat, in bytes of total (its size).
using RebuildProgress = std::function<void(std::uint64_t position, std::uint64_t total)>;

// Rewrites programFolder + "/Book.dat" with the given widths. Texts longer
// than their new width lose their tail (a width of 0 drops the field), the
// birthday bytes are copied as they are, and the header keeps its signature
// and reserved byte, with Count the number of records.
//
// With makeBackup and at least one record, a copy of Book.dat byte for byte
// first replaces Book.bak. After each block read, progress gets the position
// in Book.dat and its size: up to the size during the backup, then again
// during the records. A book without records reports no progress.
//
// Each new file is written as ~Book.tmp in the program folder, flushed and
// renamed over its target, so Book.dat and Book.bak are at every moment the old
// file or the new one, whole. A target that is a symbolic link stays one: the
// file it leads to is replaced, and the new file is written beside that file
// instead (see CreateReplacementTemp), on its file system. Memory does not
// grow with the book, but for the ids of its entries.
//
// Where Book.ids exists, it is then replaced by one in the new widths, every
// entry keeping its id (see EntryIds.h); its failure fails nothing.
//
// Raises IoError: "File not found" without Book.dat; "Read beyond end of file"
// for a Book.dat shorter than its header or ending in an incomplete record,
// before anything is written; the error of any other failing call. After an
// error no temporary file is left. Book.dat is then the old book, except when
// only the final sync of the folder failed: then it is already the new one.
// Either way the caller loads the book afresh afterwards.
void RebuildBook(const std::string& programFolder, const FieldWidths& widths, bool makeBackup,
                 const RebuildProgress& progress = {});

// Removes what a killed rebuild left: ~Book.tmp in programFolder when it is a
// regular file (a link of that name is not followed), and, where Book.dat or
// Book.bak is a link, the temporary files of their replacements beside the
// files they lead to whose process has ended. Only for the window's start,
// once it holds the lock on the program folder that every rebuild runs under:
// elsewhere a window's rebuild may be writing ~Book.tmp. Never raises.
void RemoveRebuildLeftover(const std::string& programFolder) noexcept;

}  // namespace kestovar
