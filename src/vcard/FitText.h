#pragma once
// A card's text as a field of the book holds it: code page 1251, cut to the
// field's width. The import fits every card so, and the sync every value
// that a card gives the book.

#include <cstddef>
#include <string>
#include <string_view>

namespace kestovar::vcard {

struct Fitted {
    bool replaced = false;
    bool cut = false;
    // Whether the bytes read back give the text unchanged: nothing replaced
    // or cut, no character written in more bytes than it needs.
    bool same = true;
};

// A text as a field of the given width holds it, into bytes (cp1251):
// characters that cp1251 lacks become '?', and the rest is cut to width.
// Control characters other than the tab become '?' too, unless the text is
// a field's exact text (controls), which keeps every one but the zero byte.
Fitted Fit(std::string_view utf8, std::size_t width, bool controls, std::string& bytes);

// A telephone number as Fit gives it, except that a number too long for its
// field first loses its formatting (spaces, brackets, dashes, dots), so that
// "+7 (916) 123-45-67" is kept whole as "+79161234567": a number cut short
// cannot be dialled. Only a number that does not fit even then is cut.
Fitted FitPhone(std::string_view utf8, std::size_t width, bool controls, std::string& bytes);

// The number without its formatting: spaces (the no-break ones too),
// brackets, dashes of every kind and dots left out.
std::string PhoneDigits(std::string_view utf8);

}  // namespace kestovar::vcard
