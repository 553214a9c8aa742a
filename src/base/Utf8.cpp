#include "base/Utf8.h"

#include <cstdint>
#include <cstring>

namespace kestovar {

bool IsUtf8(std::string_view s)
{
    const std::size_t n = s.size();
    std::size_t i = 0;
    while (i < n) {
        // ASCII eight bytes at a time: card files are mostly ASCII.
        if (n - i >= 8) {
            std::uint64_t word;
            std::memcpy(&word, s.data() + i, 8);
            if ((word & 0x8080808080808080u) == 0) {
                i += 8;
                continue;
            }
        }
        const auto b = static_cast<unsigned char>(s[i]);
        // ASCII and two-byte characters (Cyrillic) without the general case.
        if (b < 0x80) {
            ++i;
            continue;
        }
        if (b >= 0xC2 && b <= 0xDF && n - i >= 2 &&
            (static_cast<unsigned char>(s[i + 1]) & 0xC0) == 0x80) {
            // A word is mostly such characters: the rest of it in this loop.
            for (i += 2; n - i >= 2; i += 2) {
                const auto lead = static_cast<unsigned char>(s[i]);
                if (lead < 0xC2 || lead > 0xDF ||
                    (static_cast<unsigned char>(s[i + 1]) & 0xC0) != 0x80)
                    break;
            }
            continue;
        }
        std::size_t extra;
        if (b < 0x80)
            extra = 0;
        else if (b >= 0xC2 && b <= 0xDF)
            extra = 1;
        else if (b >= 0xE0 && b <= 0xEF)
            extra = 2;
        else if (b >= 0xF0 && b <= 0xF4)
            extra = 3;
        else
            return false;
        if (n - i - 1 < extra)
            return false;
        for (std::size_t k = 1; k <= extra; ++k) {
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80)
                return false;
        }
        i += extra + 1;
    }
    return true;
}

}  // namespace kestovar
