#pragma once
// A small, tolerant reader of vCard files as phones and address books write
// them: versions 2.1, 3.0 and 4.0, quoted-printable values, any CHARSET that
// iconv knows and a guess for 8-bit text without one (see Charsets.h),
// files in UTF-8 (with or without a byte-order mark), UTF-16 or UTF-32,
// folded lines, group prefixes, TYPE parameters in every spelling, CRLF or
// LF line ends. Plain C++. What other readers keep, it keeps too: a line it
// cannot read (a "#" comment, text without a name and colon) is left out
// and listed with the card, and a value that Android continues after a
// backslash at the end of a line, or after a soft break and an empty line,
// is read whole.
//
// It only splits the file into cards and properties and decodes the values'
// transfer encoding; what the properties mean is the mapping's business.

#include "vcard/Charsets.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestovar::vcard {

// A logical line longer than this (after unfolding) is refused: no card that
// an address book writes comes near it, pictures included.
inline constexpr std::size_t kMaxLogicalLine = 16u << 20;
// A card with more properties than this is refused, and the rest of them
// are not kept: real cards have a few dozen, and a card that never ends
// must not take memory without bound.
inline constexpr std::size_t kMaxProperties = 10000;

struct Property {
    std::string name;  // upper case, without its group ("TEL" of "item1.TEL")
    // Parameters in order: names upper case; a 2.1 bare parameter ("CELL")
    // comes as TYPE. Values as written, quotes removed.
    std::vector<std::pair<std::string, std::string>> params;
    // The value in UTF-8, its transfer encoding and charset (declared or
    // guessed) undone but its backslash escapes kept, so that its components can still be split.
    // Empty for a base64 value (pictures, sounds, keys), which is skipped.
    std::string value;
    int line = 0;      // where the property starts in the file, from 1
    int lastLine = 0;  // the last line it takes, folded or continued

    // Whether a TYPE parameter lists this type (case-insensitive), in any of
    // the spellings: TYPE=A,B; TYPE=A;TYPE=B; TYPE="a,b"; a bare 2.1 A.
    bool hasType(std::string_view type) const;
    // The value of the first parameter of that name (upper case), or "".
    std::string param(std::string_view name) const;
};

// What the reading of a card's text was not sure of, in Russian: a charset
// that is unknown or does not fit the bytes, a charset guessed.
struct CardNote {
    int line = 0;  // the property's line; 0 for the card as a whole
    std::string text;
};

// A line that could not be read and was left out: a comment, text without
// a property's name and colon. The rest of its card is kept.
struct SkippedLine {
    int line = 0;
    std::string why;  // in Russian
};

struct Card {
    int number = 0;  // its place in the file, from 1
    int line = 0;    // the line of its BEGIN:VCARD
    std::vector<Property> properties;
    std::vector<CardNote> notes;
    // A fault that makes the card unusable (a line without a colon, no
    // END:VCARD), with its line; empty when the card is sound.
    std::string error;
    int errorLine = 0;
    std::vector<SkippedLine> skipped;  // in file order
};

struct File {
    std::vector<Card> cards;
    // A fault that makes the whole file unreadable as vCard (text outside
    // BEGIN:VCARD ... END:VCARD), with its line; empty when there is none.
    std::string error;
    int errorLine = 0;
    std::vector<SkippedLine> skipped;  // comments between the cards
};

// Reads the cards of a file's bytes one at a time, for a caller that handles
// each card before the next: the card given to next() is refilled, and the
// storage of its properties is used again. Never throws on bad input: faults
// are recorded in the card and in error().
class Reader {
public:
    // A file in UTF-16 or UTF-32 is read from a UTF-8 copy of its own.
    explicit Reader(std::string_view bytes);
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    // The next card into card; false, with card unchanged, when no card is left.
    bool next(Card& card);

    // Whether nothing but blank lines is left to read.
    bool atEnd() const;

    // The first fault of the file outside its cards so far, with its line;
    // empty when there is none.
    const std::string& error() const { return error_; }
    int errorLine() const { return errorLine_; }
    // The lines between the cards left out so far (comments).
    const std::vector<SkippedLine>& skipped() const { return skipped_; }

private:
    bool nextLine(std::string_view& line);
    bool cutLine(std::string_view& line);
    bool logicalLine(std::string_view& view, int& lineNo, bool& tooLong);
    void parseProperty(std::string_view line, std::size_t colon, Card& card, std::size_t index);
    // The value of a property whose parameters are read: decoded, in UTF-8,
    // or left as 8-bit bytes for the card's guess.
    void parseValue(std::string_view raw, Card& card, std::size_t index);
    // Reads the values left for the guess in the charset that all of them
    // together fit best, and notes it in the card.
    void guessCharset(Card& card);
    void beginCard(Card& card, int lineNo);
    // A line of an open card that neither begins nor ends one: its next
    // property (used so far), or a fault of the card.
    void cardLine(Card& card, std::size_t& used, std::string_view line, std::size_t colon,
                  int lineNo, bool tooLong);
    void fileError(int lineNo, const char* message);

    std::string_view rest_;   // the bytes after the line ahead
    std::string_view ahead_;  // the line after the current one
    bool more_ = false;       // whether there is a line ahead
    int lineNo_ = 0;          // the current line's number, from 1
    int cards_ = 0;           // cards begun so far
    int pendingBegin_ = 0;    // the line of a BEGIN:VCARD that ended the last card
    bool base64_ = false;     // the last property was base64 data
    std::string logical_;     // a folded line, unfolded
    std::string scratch_;     // a value being converted
    std::string wide_;        // a UTF-16 or UTF-32 file in UTF-8
    bool unicodeFile_ = false;
    Decoder decoder_;
    // A value of the card that waits for the guess.
    struct Pending {
        std::size_t index = 0;  // of its property
        std::string charset;    // the one it named that could not read it; "" for none
        bool unknown = false;   // ... because iconv does not know it
    };
    std::vector<Pending> pending_;
    std::string error_;
    int errorLine_ = 0;
    std::vector<SkippedLine> skipped_;
};

// Reads every card of a file's bytes. Never throws on bad input: faults are
// recorded in the result.
File Read(std::string_view bytes);

// The components of a structured value (N, ADR, ORG), split on unescaped
// separators and unescaped.
std::vector<std::string> SplitComponents(std::string_view value, char separator = ';');

// Pieces of a card's line for other code that reads cards line by line
// (the sync's card patch), so that both read a line alike.
// ASCII letters compared without regard to case.
bool EqualsNoCase(std::string_view a, std::string_view b);
// Without the spaces and tabs around it.
std::string_view Trim(std::string_view s);
// Where a line's name and parameters end: its first colon outside double
// quotes; npos when there is none.
std::size_t ValueColon(std::string_view line);
// Whether a line's name and parameters hold the word (given in upper case),
// in any case.
bool HeadSays(std::string_view line, std::string_view word);

// Undoes the backslash escapes of a text value: \\ \, \; \: and \n (a line
// break, returned as '\n').
std::string Unescape(std::string_view value);

}  // namespace kestovar::vcard
