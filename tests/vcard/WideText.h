#pragma once
// Text in UTF-16 or UTF-32, written by the tests from UTF-8 on their own.

#include <string>
#include <string_view>
#include <vector>

namespace vcardtest {

// The code points of a UTF-8 text.
inline std::vector<char32_t> CodePoints(std::string_view utf8)
{
    std::vector<char32_t> out;
    for (std::size_t i = 0; i < utf8.size();) {
        const auto b = static_cast<unsigned char>(utf8[i]);
        const int n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        char32_t c = n == 1 ? b : b & (0x7F >> n);
        for (int k = 1; k < n; ++k)
            c = (c << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        out.push_back(c);
        i += n;
    }
    return out;
}

// A UTF-8 text in UTF-16 (width 2) or UTF-32 (width 4), in either order,
// with or without a byte-order mark.
inline std::string Wide(std::string_view utf8, int width, bool bigEndian, bool mark)
{
    std::string out;
    auto unit = [&](char32_t u, int bytes) {
        for (int k = 0; k < bytes; ++k) {
            const int shift = 8 * (bigEndian ? bytes - 1 - k : k);
            out += static_cast<char>((u >> shift) & 0xFF);
        }
    };
    std::vector<char32_t> text = CodePoints(utf8);
    if (mark)
        text.insert(text.begin(), 0xFEFF);
    for (const char32_t c : text) {
        if (width == 4) {
            unit(c, 4);
        } else if (c < 0x10000) {
            unit(c, 2);
        } else {
            unit(0xD800 + ((c - 0x10000) >> 10), 2);
            unit(0xDC00 + ((c - 0x10000) & 0x3FF), 2);
        }
    }
    return out;
}

}  // namespace vcardtest
