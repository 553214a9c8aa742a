#include "vcard/Charsets.h"

#include "base/Cp1251.h"

#include <cerrno>
#include <iconv.h>

namespace kestovar::vcard {

namespace {

void AppendUtf8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Shift_JIS as the glibc table has it reads 0x5C as the yen sign, which
// would undo the backslash escapes of every value; the phones that write it
// mean Microsoft's variant, where 0x5C is the backslash.
std::string IconvName(std::string_view upper)
{
    if (upper == "SHIFT_JIS" || upper == "SHIFT-JIS" || upper == "SJIS" || upper == "X-SJIS" ||
        upper == "MS_KANJI" || upper == "CSSHIFTJIS")
        return "CP932";
    return std::string(upper);
}

// Converts all of in from `from` into UTF-8, appended to out; false, with
// out as it was, when the bytes are not text in it.
bool Convert(iconv_t cd, std::string_view in, std::string& out)
{
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    const std::size_t start = out.size();
    char* src = const_cast<char*>(in.data());
    std::size_t srcLeft = in.size();
    std::size_t used = start;
    out.resize(start + in.size() * 2 + 16);
    for (;;) {
        char* dst = out.data() + used;
        std::size_t dstLeft = out.size() - used;
        const std::size_t rc = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
        used = static_cast<std::size_t>(dst - out.data());
        if (rc != static_cast<std::size_t>(-1)) {
            // Flush a stateful charset back to its initial shift state.
            dst = out.data() + used;
            dstLeft = out.size() - used;
            if (iconv(cd, nullptr, nullptr, &dst, &dstLeft) == static_cast<std::size_t>(-1)) {
                out.resize(out.size() + 16);
                continue;
            }
            used = static_cast<std::size_t>(dst - out.data());
            out.resize(used);
            return true;
        }
        if (errno != E2BIG) {
            out.resize(start);
            return false;
        }
        out.resize(out.size() * 2);
    }
}

struct Letter {
    char32_t lower = 0;  // the letter in lower case; 0 for a byte that is no letter
    bool upper = false;
};

// A Cyrillic reading of an 8-bit byte.
Letter Cp1251Letter(unsigned char b)
{
    if (b >= 0xC0)
        return {static_cast<char32_t>(0x430 + (b & 0x1F)), b < 0xE0};
    switch (b) {
    case 0xA8: return {0x451, true};   // Ё
    case 0xB8: return {0x451, false};  // ё
    case 0xAA: return {0x454, true};   // Є
    case 0xBA: return {0x454, false};
    case 0xB2: return {0x456, true};  // І
    case 0xB3: return {0x456, false};
    case 0xAF: return {0x457, true};  // Ї
    case 0xBF: return {0x457, false};
    case 0xA5: return {0x491, true};  // Ґ
    case 0xB4: return {0x491, false};
    case 0xA1: return {0x45E, true};  // Ў
    case 0xA2: return {0x45E, false};
    default: return {};
    }
}

// KOI8-R keeps its letters in the order of their Latin sound-alikes, so
// that text with the eighth bit lost stays readable.
constexpr char16_t kKoi8Letters[32] = {
    u'ю', u'а', u'б', u'ц', u'д', u'е', u'ф', u'г', u'х', u'и', u'й', u'к', u'л', u'м', u'н', u'о',
    u'п', u'я', u'р', u'с', u'т', u'у', u'ж', u'в', u'ь', u'ы', u'з', u'ш', u'э', u'щ', u'ч', u'ъ',
};

Letter Koi8Letter(unsigned char b)
{
    if (b >= 0xC0)
        return {kKoi8Letters[b & 0x1F], b >= 0xE0};
    if (b == 0xA3)
        return {0x451, false};
    if (b == 0xB3)
        return {0x451, true};
    return {};
}

bool Frequent(char32_t lower)
{
    for (const char16_t c : u"оеаинтсрвл") {
        if (c != 0 && lower == c)
            return true;
    }
    return false;
}

template <class Reading> int CyrillicScore(std::string_view bytes, Reading reading)
{
    int score = 0;
    std::size_t letters = 0;  // of the current word
    bool laterUpper = false, laterLower = false;
    auto endWord = [&] {
        if (letters >= 2 && !laterUpper)
            score += 1;
        else if (laterUpper && laterLower)
            score -= 2;
        letters = 0;
        laterUpper = laterLower = false;
    };
    for (const char ch : bytes) {
        const auto b = static_cast<unsigned char>(ch);
        if (b < 0x80) {
            endWord();
            continue;
        }
        const Letter letter = reading(b);
        if (letter.lower == 0) {
            score -= 2;
            endWord();
            continue;
        }
        if (Frequent(letter.lower))
            ++score;
        if (letters++ > 0)
            (letter.upper ? laterUpper : laterLower) = true;
    }
    endWord();
    return score;
}

bool AsciiLetter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// windows-1252 at 0x80..0x9F; the five bytes it leaves empty read as the
// controls of the same number, as in ISO-8859-1.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

}  // namespace

Decoder::~Decoder()
{
    close();
}

void Decoder::close()
{
    if (cd_ != nullptr)
        iconv_close(static_cast<iconv_t>(cd_));
    cd_ = nullptr;
    name_.clear();
}

Decoder::Result Decoder::append(std::string& out, std::string_view charset, std::string_view bytes)
{
    std::string upper(charset);
    for (char& c : upper) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    if (cd_ == nullptr || upper != name_) {
        close();
        const iconv_t cd = iconv_open("UTF-8", IconvName(upper).c_str());
        if (cd == reinterpret_cast<iconv_t>(-1))
            return Result::Unknown;
        cd_ = cd;
        name_ = upper;
    }
    return Convert(static_cast<iconv_t>(cd_), bytes, out) ? Result::Done : Result::Invalid;
}

const char* GuessName(Guess guess)
{
    switch (guess) {
    case Guess::Cp1251: return "windows-1251";
    case Guess::Koi8r: return "KOI8-R";
    case Guess::Cp1252: return "windows-1252";
    }
    return "";
}

Guess GuessCharset(std::string_view bytes)
{
    std::size_t high = 0, touching = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (static_cast<unsigned char>(bytes[i]) < 0x80)
            continue;
        ++high;
        if ((i > 0 && AsciiLetter(bytes[i - 1])) ||
            (i + 1 < bytes.size() && AsciiLetter(bytes[i + 1])))
            ++touching;
    }
    if (high == 0 || 2 * touching >= high)
        return Guess::Cp1252;
    const int cp1251 = CyrillicScore(bytes, Cp1251Letter);
    const int koi8 = CyrillicScore(bytes, Koi8Letter);
    return koi8 > cp1251 ? Guess::Koi8r : Guess::Cp1251;
}

void AppendGuessed(std::string& out, std::string_view bytes, Guess guess, Decoder& decoder)
{
    switch (guess) {
    case Guess::Cp1251: AppendCp1251AsUtf8(out, bytes); return;
    case Guess::Koi8r:
        // Every byte has a character in KOI8-R.
        decoder.append(out, "KOI8-R", bytes);
        return;
    case Guess::Cp1252:
        for (const char ch : bytes) {
            const auto b = static_cast<unsigned char>(ch);
            AppendUtf8(out, b >= 0x80 && b < 0xA0 ? kCp1252High[b - 0x80] : char32_t{b});
        }
        return;
    }
}

bool WideFileToUtf8(std::string_view bytes, std::string& out)
{
    auto at = [&](std::size_t i) {
        return i < bytes.size() ? static_cast<unsigned char>(bytes[i]) : 0x100u;
    };
    const char* charset = nullptr;
    std::size_t bom = 0;
    if (at(0) == 0xFF && at(1) == 0xFE && at(2) == 0 && at(3) == 0)
        charset = "UTF-32LE", bom = 4;
    else if (at(0) == 0 && at(1) == 0 && at(2) == 0xFE && at(3) == 0xFF)
        charset = "UTF-32BE", bom = 4;
    else if (at(0) == 0xFF && at(1) == 0xFE)
        charset = "UTF-16LE", bom = 2;
    else if (at(0) == 0xFE && at(1) == 0xFF)
        charset = "UTF-16BE", bom = 2;
    // Without a mark: an ASCII first character ("B" of BEGIN, or a line end)
    // shows the width and the order by where its zero bytes stand.
    else if (at(0) != 0 && at(0) < 0x80 && at(1) == 0 && at(2) == 0 && at(3) == 0)
        charset = "UTF-32LE";
    else if (at(0) == 0 && at(1) == 0 && at(2) == 0 && at(3) != 0 && at(3) < 0x80)
        charset = "UTF-32BE";
    else if (at(0) != 0 && at(0) < 0x80 && at(1) == 0)
        charset = "UTF-16LE";
    else if (at(0) == 0 && at(1) != 0 && at(1) < 0x80)
        charset = "UTF-16BE";
    if (charset == nullptr)
        return false;
    std::string text;
    Decoder decoder;
    if (decoder.append(text, charset, bytes.substr(bom)) != Decoder::Result::Done)
        return false;
    out.swap(text);
    return true;
}

}  // namespace kestovar::vcard
