#pragma once
// What goes where between a vCard and an entry of the book, both ways.
//
//   N (family, given, additional), else FN   <->  FIO "Фамилия Имя Отчество"
//   the first three TEL that are not pagers  <->  Phone1..Phone3, in file order
//   TEL;TYPE=PAGER                           <->  Pager
//   the first ADR, its parts joined by ", "  <->  Adress
//   TITLE and ORG                            <->  Job (written back as TITLE)
//   the first EMAIL, the first URL           <->  Email, URL
//   every NICKNAME, joined by ", "           <->  Nik
//   BDAY                                     <->  a known birthday
//   X-KESTOVAR-UNKNOWN-BDAY                  <->  the date kept with an unknown one
//   X-KESTOVAR-FIO ... X-KESTOVAR-NICKNAME   <->  the exact text of a field that holds
//                                                 control characters (see below)
//
// Texts are UTF-8 here; fitting them into the book's code page and field
// widths is the import's business.

#include "store/BookFormat.h"
#include "vcard/VCardReader.h"

#include <string>
#include <vector>

namespace kestovar::vcard {

enum class Version { V30, V40 };

// The property that keeps the date of an unknown birthday, so that a book
// exported and imported again comes back byte for byte.
inline constexpr char kUnknownBirthdayProperty[] = "X-KESTOVAR-UNKNOWN-BDAY";

// A value holds no control character but the tab. A field that holds others
// (cp1251 0x01..0x1F, 0x7F) is written with them as spaces (a line break as
// "\n"), followed by a property of its own with the exact text, in which
// every control character, '%', '\\', ',' and ';' are written as %XX. The
// import takes the exact text while the standard property still says the
// same, spacing and commas aside: what another program changed there wins.
// In field order: FIO, Phone1..3, Adress, Job, Email, URL, Pager, Nik.
inline constexpr const char* kExactProperties[kFieldCount] = {
    "X-KESTOVAR-FIO",
    "X-KESTOVAR-PHONE1",
    "X-KESTOVAR-PHONE2",
    "X-KESTOVAR-PHONE3",
    "X-KESTOVAR-ADDRESS",
    "X-KESTOVAR-JOB",
    "X-KESTOVAR-EMAIL",
    "X-KESTOVAR-URL",
    "X-KESTOVAR-PAGER",
    "X-KESTOVAR-NICKNAME",
};

struct CardEntry {
    Entry rec;
    bool hasName = false;
    // Nothing of the card makes an entry: no name, no other text, no
    // birthday. A card that has something but no name makes an entry with
    // an empty name, as the entry dialog allows; a note says so.
    bool empty = false;
    // Bit i: field i is the exact text of its X-KESTOVAR- property, which
    // may hold control characters.
    unsigned exact = 0;
    // What of the card could not be taken as it stands, in Russian, one
    // sentence each (a birthday without a year, a fourth telephone).
    std::vector<std::string> notes;
};

// The entry a card makes. A card without a birthday gets `noBirthday` as the
// date kept with its unknown birthday (the entry dialog keeps today's).
CardEntry MapCard(const Card& card, const Date& noBirthday);

// Appends the entry as one card: CRLF line ends, lines folded at 75 octets,
// values escaped.
void WriteCard(std::string& out, const Entry& rec, Version version);

}  // namespace kestovar::vcard
