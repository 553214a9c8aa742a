#pragma once
// The identity of each entry of the book, which outlives every local change
// of it, for the sync that maps entries to the cards of a server. The book's
// own files have no room for it and must stay as they are, so the ids live
// in a file of their own beside the book, Book.ids. Only the sync and the
// vCard export (for the cards' UIDs) create it (Book::entryIds); without it
// no change of the book touches it.
//
// Book.ids, all numbers little-endian:
//
//   magic     8 bytes   "KestIds" and 0x1A
//   version   16 bits   1
//   widths    8 bytes   the eight field widths of the Book.dat header (in
//                       header order) whose records the checks below were
//                       taken of
//   reserved  16 bits   0
//   check     32 bits   CRC-32 of the 20 header bytes before it
//
// then one 20-byte slot per record number of Book.dat:
//
//   id        16 bytes  the entry's id; all zero: none (a slot that a crash
//                       left empty)
//   crc       32 bits   CRC-32 of the record's bytes as they stand in Book.dat
//
// Each change of the book keeps the slots in step with the records after the
// book itself has reached the disk: an add appends a slot, an import one per
// new record, an edit writes the slot's crc, a deletion copies the last slot
// into the freed one (flushed) and then cuts the last off, emptying the book
// cuts every slot; the rebuild with new widths writes the file anew, with the
// new records' checks and widths. A crash or a failing disk may lose that
// upkeep; the checks let the next reconcile (ReconcileIds) find which record
// is which, and the widths tell checks of records that a rebuild rewrote,
// which are not compared. The slot puts the id before the crc, so that a
// write torn in its first half leaves a crc that no longer fits.

#include "store/BookFormat.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestovar {

using EntryId = std::array<std::uint8_t, 16>;

// A new id: 128 random bits from the system (getrandom), never all zero.
// Raises IoError when the system gives none.
EntryId NewEntryId();
// count new ids, from one request to the system.
std::vector<EntryId> NewEntryIds(std::size_t count);
// As 32 lowercase hexadecimal digits.
std::string IdText(const EntryId& id);
// As the UID of the entry's card, wherever a card is made of it (the sync,
// the export): the digits in groups of 8-4-4-4-12 joined by '-', so that
// other programs take it for the UUID it looks like.
std::string UidText(const EntryId& id);
// The id of 32 hexadecimal digits (either case), nothing else.
std::optional<EntryId> ParseIdText(std::string_view text);

// ---- Book.ids ---------------------------------------------------------------

inline constexpr std::size_t kIdsHeaderSize = 24;
inline constexpr std::size_t kIdSlotSize = 20;
// Where the crc of a slot starts.
inline constexpr std::size_t kIdSlotCheck = 16;

struct IdSlot {
    EntryId id{};
    std::uint32_t check = 0;
};

// What Book.ids holds: the widths its checks were taken in, and its slots.
struct IdsFile {
    FieldWidths widths{};
    std::vector<IdSlot> idSlots;
};

// The header of a Book.ids for a book of these widths.
std::array<std::uint8_t, kIdsHeaderSize> IdsHeader(const FieldWidths& widths);
// The widths a header names, when it is the header of a Book.ids this
// program writes (magic, version and check); nothing for anything else.
std::optional<FieldWidths> DecodeIdsHeader(const std::uint8_t* header);
// Book.ids from its bytes: nothing when its header does not hold (a foreign
// or damaged file); a slot that is not whole at the end (an append that a
// crash cut short) is left out.
std::optional<IdsFile> DecodeIdsFile(const std::vector<std::uint8_t>& raw);
// One slot's bytes at to.
void PutIdSlot(std::uint8_t* to, const EntryId& id, std::uint32_t check);
// Book.ids for a book of these widths: ids[r] and checks[r] in slot r.
std::vector<std::uint8_t> EncodeIdsFile(const FieldWidths& widths, const std::vector<EntryId>& ids,
                                        const std::vector<std::uint32_t>& checks);

// Book.ids as it stands: nothing when there is none. A file longer than any
// book's Book.ids gives no bytes, as a foreign one. Raises the IoError of a
// file that cannot be read (one that is no regular file, say).
std::optional<std::vector<std::uint8_t>> ReadIdsBytes(const std::string& path);

// The ids of the records of a book of these widths whose CRC-32s are checks
// (by record number), from Book.ids as it stands (nothing: none), for the
// case that the upkeep of a change was lost:
//  1. a record whose own slot has its crc keeps that slot's id;
//  2. a record left over takes the id of a slot left over elsewhere with its
//     crc (a record that a deletion moved; the highest such slot first);
//  3. a record left over takes the slot of its own number (an entry edited
//     in place);
//  4. the rest get new ids; slots left over are gone (deleted entries).
// Where the file's checks were taken in other widths (the book was rebuilt
// meanwhile), record numbers alone decide: every record takes its own slot.
// No id is given twice, nor an all-zero one.
std::vector<EntryId> ReconcileIds(const std::optional<IdsFile>& old, const FieldWidths& widths,
                                  const std::vector<std::uint32_t>& checks);

}  // namespace kestovar
