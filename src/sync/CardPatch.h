#pragma once
// A card of the server changed only where the book changed: the properties
// of the fields the sync writes are rewritten, and everything else of the
// card (its picture, notes, a fourth telephone, labels, properties no
// program of ours knows) stays as the other programs wrote it, byte for
// byte, in its place. What goes where is the vCard mapping's
// (vcard/VCardMapping.h); the card read back gives the values written.

#include "store/BookFormat.h"

#include <optional>
#include <string>
#include <string_view>

namespace kestovar::sync {

// A mask of the fields of an entry: bit i stands for Field i (FIO, Phone1..3,
// Adress, Job, Email, URL, Pager, Nik), kBirthdayBit for the birthday.
inline constexpr unsigned kBirthdayBit = 1u << kFieldCount;
inline constexpr unsigned kAllFields = (kBirthdayBit << 1) - 1;

constexpr unsigned FieldBit(Field f)
{
    return 1u << static_cast<int>(f);
}

// The card (the first one of the text) with the properties of the fields in
// the mask rewritten so that it maps to the values' texts (UTF-8) and
// birthday there; an empty text removes its property, or empties it where a
// later one of its kind would otherwise take its place. Lines written anew
// are folded at 75 octets and end in CRLF; the card's VERSION decides the
// forms of new properties. A field whose property already gives its value is
// left as it is. Raises KestovarError when the text holds no card that
// reads whole.
std::string PatchCard(std::string_view cardText, const Entry& values, unsigned fields);

// A new card of the entry (UTF-8 texts), vCard 3.0, with the UID given.
std::string NewCard(const Entry& values, std::string_view uid);

// The UID of the first card of the text; nothing when it has none.
std::optional<std::string> CardUid(std::string_view cardText);

}  // namespace kestovar::sync
