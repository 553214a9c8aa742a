#pragma once
// The text encodings a vCard file comes in: a declared CHARSET converted
// through the C library's iconv, a guess for 8-bit text that declares none,
// and whole files in UTF-16 or UTF-32. Plain C++.

#include <string>
#include <string_view>

namespace kestovar::vcard {

// A conversion into UTF-8 from one charset at a time, named as a card names
// it. The conversion stays open for the next value in the same charset.
class Decoder {
public:
    Decoder() = default;
    ~Decoder();
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;

    enum class Result { Done, Unknown, Invalid };
    // Appends bytes in charset to out as UTF-8. Unknown: iconv knows no such
    // charset; Invalid: the bytes are not text in it. Either way out is left
    // as it was.
    Result append(std::string& out, std::string_view charset, std::string_view bytes);

private:
    void close();

    std::string name_;  // the charset of cd_, upper case
    void* cd_ = nullptr;
};

// The single-byte charsets 8-bit text without a declared one is read in.
enum class Guess { Cp1251, Koi8r, Cp1252 };

// The name of a guess as a user knows it: "windows-1251", "KOI8-R", ...
const char* GuessName(Guess guess);

// The charset the 8-bit bytes of a card's texts fit best. Latin text holds
// its 8-bit letters one or two at a time inside words of ASCII letters
// (Nüßlebaum); Cyrillic text is made of 8-bit letters throughout. When at
// least half of the 8-bit bytes touch an ASCII letter, the text is Latin,
// windows-1252. Otherwise windows-1251 and KOI8-R, which both keep the
// Russian letters in 0xC0..0xFF (capitals first in one, small letters first
// in the other, in other orders), are scored on the letters each
// reading gives: one point for every letter among the ten most frequent
// of Russian, one for every word whose letters after the first are lower
// case, minus two for every other mixed-case word and for every byte that
// is no letter. The higher score wins; windows-1251 on a tie.
Guess GuessCharset(std::string_view bytes);

// Appends single-byte text in the guessed charset to out as UTF-8; KOI8-R
// goes through the decoder, which keeps it open for the next value.
void AppendGuessed(std::string& out, std::string_view bytes, Guess guess, Decoder& decoder);

// A file in UTF-16 or UTF-32, known by its byte-order mark or, without one,
// by the zero bytes of its first character, converted to UTF-8 into out;
// false, with out untouched, for any other file.
bool WideFileToUtf8(std::string_view bytes, std::string& out);

}  // namespace kestovar::vcard
