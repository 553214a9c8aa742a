#pragma once
// The three-way merge of one entry of the book with its card, field by
// field, against what both held at the last sync.
//
// The book's entries are as the book gives them (texts in UTF-8 that code
// page 1251 holds, within the field widths); the card's are what its card
// maps to (vcard::MapCard), any UTF-8. The birthday counts as one field:
// both unknown (whatever date each keeps), or both known with one date, is
// no difference.
//
//   only the card changed      the book takes the card's value, fitted
//                              (letters cp1251 lacks as '?', cut to width)
//   only the book changed      the card takes the book's value
//   both, to the same value    nothing to write (the card's value fitted
//                              equals the book's)
//   both, differently          a conflict: the book's value wins on both
//                              sides, and the field is reported
//
// A value that the book holds only fitted is thus never written back to
// the card unless the user changed that field in the book.

#include "store/BookFormat.h"

namespace kestovar::sync {

struct MergeResult {
    Entry local;                  // the book's entry after the merge
    bool localChanged = false;    // whether it differs from the book's now
    unsigned cardFields = 0;      // the fields the card takes (PatchCard's mask)
    Entry cardValues;             // the card's values: the book's in cardFields
    unsigned conflictFields = 0;  // fields both sides changed differently
};

// baseLocal/baseRemote: the book's entry and what the card mapped to at the
// last sync; local/remote: both now. header gives the book's field widths.
MergeResult MergeEntry(const Entry& baseLocal, const Entry& baseRemote, const Entry& local,
                       const Entry& remote, const BookHeader& header);

// A card's values as the book holds them: every text fitted to its field's
// width and code page 1251 (letters it lacks as '?'; control characters kept
// but the zero byte, which no field holds). The birthday as it is.
Entry FitEntry(const Entry& card, const BookHeader& header);

// Whether two birthdays are the same to the merge: both unknown, or both
// known with the same date.
bool SameBirthday(const Entry& a, const Entry& b);

}  // namespace kestovar::sync
