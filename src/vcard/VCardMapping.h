#pragma once
// What goes where between a vCard and an entry of the book, both ways.
//
//   N (family, given, additional), else FN   <->  FIO "Фамилия Имя Отчество"
//   the first three TEL that are not pagers  <->  Phone1..Phone3, in file order,
//     faxes after the voice numbers
//   TEL;TYPE=PAGER                           <->  Pager
//   the first ADR, its parts joined by ", "  <->  Adress
//     (without an ADR, LABEL)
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

#include <cstddef>
#include <string>
#include <string_view>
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
    // sentence each (a birthday without a year, a fourth telephone, a
    // second e-mail, URL or address).
    std::vector<std::string> notes;
};

// The entry a card makes. A card without a birthday gets `noBirthday` as the
// date kept with its unknown birthday (the entry dialog keeps today's).
CardEntry MapCard(const Card& card, const Date& noBirthday);

// The year of the date kept with an unknown birthday that stands for a
// birthday without a year: the import keeps such a day in a leap year, so
// that 29 February fits. The export writes it as a day without a year too
// (BDAY:--MMDD, or Apple's X-APPLE-OMIT-YEAR in 3.0), so that other programs
// keep the day.
inline constexpr int kNoYearBirthdayYear = 2000;

// Appends the entry as one card: CRLF line ends, lines folded at 75 octets,
// values escaped; with its UID when uid is not empty.
void WriteCard(std::string& out, const Entry& rec, Version version, std::string_view uid = {});

// A URL as a URI that a strict 4.0 reader takes: a host outside ASCII in
// punycode, every other character that a URI does not allow as %XX (UTF-8),
// and "http://" before a text without a scheme (a bare "example.ru").
std::string UriText(std::string_view url);

// ---- The pieces of WriteCard, for a caller that rewrites single properties ----

// Appends a text value escaped (\\ \, \; and a line break as \n); returns
// whether it held control characters other than the tab: these become a
// line break or a space, and the field's exact text belongs in its
// X-KESTOVAR- property too. semicolons false leaves ';' as it is: a 4.0
// text value allows no "\;" outside the components of N and ADR.
bool AppendEscaped(std::string& out, std::string_view text, bool semicolons = true);
// Appends the exact text of a field as its X-KESTOVAR- property holds it.
void AppendPercentEncoded(std::string& out, std::string_view text);
// Appends the value of N for a name: "family;given;rest;;".
void AppendNameParts(std::string& out, std::string_view fio);
// Appends a birthday's date as the version writes it.
void AppendDate(std::string& out, const Date& d, Version version);
// Folds the content line that begins at out[start] where it stands, so that
// no line passes 75 octets and no UTF-8 character is split.
void Fold(std::string& out, std::size_t start);

}  // namespace kestovar::vcard
