#pragma once
// Code page 1251 (Windows Cyrillic): the encoding of every text in the book
// and settings files.

#include <optional>
#include <string>
#include <string_view>

namespace kestovar {

// One cp1251 byte as a UTF-16 unit. 0x98, which has no character in cp1251,
// stands for the control U+0098, so that every byte reads back as itself.
char16_t Cp1251ToUnicode(unsigned char byte);

// The cp1251 byte of a character, or nothing when cp1251 has none for it.
std::optional<unsigned char> UnicodeToCp1251(char32_t ch);

std::u16string Cp1251ToUtf16(std::string_view bytes);
// The same into out, replacing what it held: a caller that converts many
// texts one at a time keeps one buffer.
void AssignCp1251AsUtf16(std::u16string& out, std::string_view bytes);
std::string Cp1251ToUtf8(std::string_view bytes);
// The same, appended to out: for callers that convert many texts into
// buffers of their own.
void AppendCp1251AsUtf8(std::string& out, std::string_view bytes);

// Nothing when the text holds a character cp1251 cannot store, or is not UTF-8.
std::optional<std::string> Utf8ToCp1251(std::string_view utf8);
// The same, appended to out; false (with out holding part of the text) when
// Utf8ToCp1251 would give nothing.
bool AppendUtf8AsCp1251(std::string& out, std::string_view utf8);
// The same into the utf8.size() bytes at out (no text needs more), for a
// caller that converts straight into a buffer of its own; written tells
// how many bytes it wrote, all of the text or part of it.
bool Utf8AsCp1251Into(std::string_view utf8, char* out, std::size_t& written);
std::optional<std::string> Utf16ToCp1251(std::u16string_view text);

// The search's upper-case mapping: each byte by itself, a-z, а-я and ё only.
constexpr unsigned char UpperCase1251(unsigned char byte)
{
    if ((byte >= 0x61 && byte <= 0x7A) || byte >= 0xE0)
        return static_cast<unsigned char>(byte - 0x20);
    return byte == 0xB8 ? 0xA8 : byte;
}
std::string UpperCase1251(std::string_view bytes);

// The run of Russian letters А..я that starts at utf8[from] (UTF-8 D0 90-BF
// and D1 80-8F), written as cp1251 to out, a byte for every two it reads;
// returns how many it read, 0 when none. Converters take the common case
// this way, without their general decoder.
inline std::size_t RussianRunAsCp1251(std::string_view utf8, std::size_t from, char* out)
{
    std::size_t i = from;
    for (; utf8.size() - i >= 2; i += 2) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        const auto cont = static_cast<unsigned char>(utf8[i + 1]);
        if (lead == 0xD0 && cont >= 0x90 && cont <= 0xBF)
            *out++ = static_cast<char>(cont + 0x30);
        else if (lead == 0xD1 && cont >= 0x80 && cont <= 0x8F)
            *out++ = static_cast<char>(cont + 0x70);
        else
            break;
    }
    return i - from;
}

}  // namespace kestovar
