#include "base/Cp1251.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <utility>

namespace kestovar {

namespace {

// Bytes 0x80..0xBF; 0xC0..0xFF are U+0410..U+044F in order, 0x00..0x7F ASCII.
// 0x98 has no character in cp1251; it stands for the control U+0098 so that a
// foreign byte there survives an edit of its entry unchanged.
constexpr std::array<char16_t, 64> kHigh = {
    u'\u0402', u'\u0403', u'\u201A', u'\u0453', u'\u201E', u'\u2026', u'\u2020', u'\u2021',
    u'\u20AC', u'\u2030', u'\u0409', u'\u2039', u'\u040A', u'\u040C', u'\u040B', u'\u040F',
    u'\u0452', u'\u2018', u'\u2019', u'\u201C', u'\u201D', u'\u2022', u'\u2013', u'\u2014',
    u'\u0098', u'\u2122', u'\u0459', u'\u203A', u'\u045A', u'\u045C', u'\u045B', u'\u045F',
    u'\u00A0', u'\u040E', u'\u045E', u'\u0408', u'\u00A4', u'\u0490', u'\u00A6', u'\u00A7',
    u'\u0401', u'\u00A9', u'\u0404', u'\u00AB', u'\u00AC', u'\u00AD', u'\u00AE', u'\u0407',
    u'\u00B0', u'\u00B1', u'\u0406', u'\u0456', u'\u0491', u'\u00B5', u'\u00B6', u'\u00B7',
    u'\u0451', u'\u2116', u'\u0454', u'\u00BB', u'\u0458', u'\u0405', u'\u0455', u'\u0457',
};

constexpr std::array<char16_t, 256> kToUnicode = [] {
    std::array<char16_t, 256> t{};
    for (unsigned b = 0; b < 0x80; ++b)
        t[b] = static_cast<char16_t>(b);
    for (unsigned b = 0x80; b < 0xC0; ++b)
        t[b] = kHigh[b - 0x80];
    for (unsigned b = 0xC0; b < 0x100; ++b)
        t[b] = static_cast<char16_t>(0x0410 + (b - 0xC0));
    return t;
}();

// The characters of 0x80..0xBF sorted by code, for a binary search.
using CodeByte = std::pair<char16_t, unsigned char>;
constexpr std::array<CodeByte, 64> kFromUnicode = [] {
    std::array<CodeByte, 64> t{};
    for (unsigned b = 0x80; b < 0xC0; ++b)
        t[b - 0x80] = {kHigh[b - 0x80], static_cast<unsigned char>(b)};
    std::sort(t.begin(), t.end());
    return t;
}();

// The UTF-8 form of every byte: each is in the basic plane, so three bytes
// at most.
struct Utf8Of {
    std::uint8_t size = 0;
    std::array<char, 3> bytes{};
};
constexpr std::array<Utf8Of, 256> kToUtf8 = [] {
    std::array<Utf8Of, 256> t{};
    for (unsigned b = 0; b < 256; ++b) {
        const char16_t c = kToUnicode[b];
        Utf8Of& u = t[b];
        if (c < 0x80) {
            u.size = 1;
            u.bytes = {static_cast<char>(c), 0, 0};
        } else if (c < 0x800) {
            u.size = 2;
            u.bytes = {static_cast<char>(0xC0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3F)), 0};
        } else {
            u.size = 3;
            u.bytes = {static_cast<char>(0xE0 | (c >> 12)),
                       static_cast<char>(0x80 | ((c >> 6) & 0x3F)),
                       static_cast<char>(0x80 | (c & 0x3F))};
        }
    }
    return t;
}();

}  // namespace

char16_t Cp1251ToUnicode(unsigned char byte)
{
    return kToUnicode[byte];
}

std::optional<unsigned char> UnicodeToCp1251(char32_t ch)
{
    if (ch < 0x80)
        return static_cast<unsigned char>(ch);
    if (ch >= 0x0410 && ch <= 0x044F)
        return static_cast<unsigned char>(0xC0 + (ch - 0x0410));
    if (ch > 0xFFFF)
        return std::nullopt;
    const auto unit = static_cast<char16_t>(ch);
    const auto it = std::lower_bound(kFromUnicode.begin(),
                                     kFromUnicode.end(),
                                     unit,
                                     [](const CodeByte& e, char16_t c) { return e.first < c; });
    if (it == kFromUnicode.end() || it->first != unit)
        return std::nullopt;
    return it->second;
}

std::u16string Cp1251ToUtf16(std::string_view bytes)
{
    std::u16string out;
    AssignCp1251AsUtf16(out, bytes);
    return out;
}

void AssignCp1251AsUtf16(std::u16string& out, std::string_view bytes)
{
    out.resize(bytes.size());
    char16_t* to = out.data();
    for (const char b : bytes)
        *to++ = kToUnicode[static_cast<unsigned char>(b)];
}

std::string Cp1251ToUtf8(std::string_view bytes)
{
    std::string out;
    AppendCp1251AsUtf8(out, bytes);
    return out;
}

void AppendCp1251AsUtf8(std::string& out, std::string_view bytes)
{
    // Sized exactly first: texts read from a book are kept, and a book holds
    // many of them. Eight bytes at a time where none lies in 0x80..0xBF:
    // ASCII takes a byte in UTF-8, and 0xC0..0xFF (the Russian letters) two.
    constexpr std::uint64_t kHighBits = 0x8080808080808080u;
    const char* const from = bytes.data();
    const std::size_t n = bytes.size();
    std::size_t size = 0;
    for (std::size_t i = 0; i < n;) {
        std::uint64_t w;
        if (n - i >= 8 && (std::memcpy(&w, from + i, 8), (w & ~(w << 1) & kHighBits) == 0)) {
            size += 8 + static_cast<std::size_t>(std::popcount(w & kHighBits));
            i += 8;
            continue;
        }
        size += kToUtf8[static_cast<unsigned char>(from[i++])].size;
    }
    const std::size_t at = out.size();
    out.resize(at + size);
    char* p = out.data() + at;
    char* const end = p + size;
    for (std::size_t i = 0; i < n;) {
        std::uint64_t w;
        if (n - i >= 8 && (std::memcpy(&w, from + i, 8), (w & kHighBits) == 0)) {
            std::memcpy(p, &w, 8);
            p += 8;
            i += 8;
            continue;
        }
        const Utf8Of& u = kToUtf8[static_cast<unsigned char>(from[i++])];
        // All three bytes where there is room (those past the character are
        // written over by the next), so that no loop depends on its size.
        if (end - p >= 3) {
            std::memcpy(p, u.bytes.data(), 3);
        } else {
            for (std::size_t k = 0; k < u.size; ++k)
                p[k] = u.bytes[k];
        }
        p += u.size;
    }
}

std::optional<std::string> Utf8ToCp1251(std::string_view utf8)
{
    std::string out;
    if (!AppendUtf8AsCp1251(out, utf8))
        return std::nullopt;
    return out;
}

bool AppendUtf8AsCp1251(std::string& out, std::string_view utf8)
{
    // Never more bytes than the UTF-8 has.
    const std::size_t at = out.size();
    out.resize(at + utf8.size());
    std::size_t written = 0;
    const bool whole = Utf8AsCp1251Into(utf8, out.data() + at, written);
    out.resize(at + written);
    return whole;
}

bool Utf8AsCp1251Into(std::string_view utf8, char* out, std::size_t& written)
{
    char* p = out;
    auto fail = [&] {
        written = static_cast<std::size_t>(p - out);
        return false;
    };
    std::size_t i = 0;
    while (i < utf8.size()) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        // ASCII and the Russian letters without the general decoder.
        if (lead < 0x80) {
            *p++ = static_cast<char>(lead);
            ++i;
            continue;
        }
        if (const std::size_t run = RussianRunAsCp1251(utf8, i, p)) {
            i += run;
            p += run / 2;
            continue;
        }
        char32_t c;
        std::size_t extra;
        char32_t min;
        if ((lead & 0xE0) == 0xC0) {
            c = lead & 0x1F;
            extra = 1;
            min = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            c = lead & 0x0F;
            extra = 2;
            min = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            c = lead & 0x07;
            extra = 3;
            min = 0x10000;
        } else {
            return fail();
        }
        if (utf8.size() - i - 1 < extra)
            return fail();
        for (std::size_t k = 1; k <= extra; ++k) {
            const auto cont = static_cast<unsigned char>(utf8[i + k]);
            if ((cont & 0xC0) != 0x80)
                return fail();
            c = (c << 6) | (cont & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
        if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
            return fail();
        const auto byte = UnicodeToCp1251(c);
        if (!byte)
            return fail();
        *p++ = static_cast<char>(*byte);
        i += extra + 1;
    }
    written = static_cast<std::size_t>(p - out);
    return true;
}

std::optional<std::string> Utf16ToCp1251(std::u16string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (char16_t u : text) {
        // Every character of cp1251 lies in the basic plane: a surrogate,
        // paired or not, finds no byte.
        const auto byte = UnicodeToCp1251(u);
        if (!byte)
            return std::nullopt;
        out += static_cast<char>(*byte);
    }
    return out;
}

std::string UpperCase1251(std::string_view bytes)
{
    std::string out(bytes);
    for (char& c : out)
        c = static_cast<char>(UpperCase1251(static_cast<unsigned char>(c)));
    return out;
}

}  // namespace kestovar
