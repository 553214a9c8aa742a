#include "vcard/FitText.h"

#include "base/Cp1251.h"

#include <cstdint>
#include <cstring>

namespace kestovar::vcard {

Fitted Fit(std::string_view utf8, std::size_t width, bool controls, std::string& bytes)
{
    Fitted f;
    bytes.resize(utf8.size());  // never more bytes than UTF-8 has
    std::size_t out = 0;
    std::size_t i = 0;
    while (i < utf8.size()) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        // Most characters are printable ASCII or Russian letters. A run of
        // printable ASCII goes eight bytes at a time: none below 0x20 or
        // above 0x7F.
        if (lead >= 0x20 && lead < 0x80) {
            bytes[out++] = static_cast<char>(lead);
            ++i;
            constexpr std::uint64_t kOnes = 0x0101010101010101u, kHigh = 0x8080808080808080u;
            while (utf8.size() - i >= 8) {
                std::uint64_t w;
                std::memcpy(&w, utf8.data() + i, 8);
                if (((w - kOnes * 0x20) | w) & kHigh)
                    break;
                std::memcpy(bytes.data() + out, &w, 8);
                out += 8;
                i += 8;
            }
            continue;
        }
        if (const std::size_t run = RussianRunAsCp1251(utf8, i, bytes.data() + out)) {
            i += run;
            out += run / 2;
            continue;
        }
        // The texts come from the reader as UTF-8; a stray byte counts as a
        // character cp1251 lacks.
        const std::size_t len = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        char32_t c = len == 1 ? lead : lead & (0x3F >> (len - 1));
        bool valid = lead < 0x80 || (lead >= 0xC2 && lead <= 0xF4);
        for (std::size_t k = 1; k < len && valid; ++k) {
            const auto cont = i + k < utf8.size() ? static_cast<unsigned char>(utf8[i + k]) : 0;
            valid = (cont & 0xC0) == 0x80;
            c = (c << 6) | (cont & 0x3F);
        }
        i += valid ? len : 1;
        const auto byte = valid ? UnicodeToCp1251(c) : std::nullopt;
        if (byte && (*byte >= 0x20 || *byte == '\t' || (controls && *byte != 0))) {
            bytes[out++] = static_cast<char>(*byte);
            if (len != (c < 0x80 ? 1u : c < 0x800 ? 2u : 3u))
                f.same = false;
        } else {
            bytes[out++] = '?';
            f.replaced = true;
            f.same = false;
        }
    }
    bytes.resize(out);
    if (bytes.size() > width) {
        bytes.resize(width);
        f.cut = true;
        f.same = false;
    }
    return f;
}

std::string PhoneDigits(std::string_view utf8)
{
    // Multi-byte separators that phones and office programs put in numbers.
    static constexpr std::string_view kWide[] = {
        "\u00A0",
        "\u2007",
        "\u2009",
        "\u202F",  // spaces
        "\u2010",
        "\u2011",
        "\u2012",
        "\u2013",
        "\u2014",
        "\u2212",  // dashes
    };
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size();) {
        const char c = utf8[i];
        if (c == ' ' || c == '\t' || c == '(' || c == ')' || c == '[' || c == ']' || c == '-' ||
            c == '.') {
            ++i;
            continue;
        }
        bool skipped = false;
        for (const std::string_view wide : kWide) {
            if (utf8.substr(i, wide.size()) == wide) {
                i += wide.size();
                skipped = true;
                break;
            }
        }
        if (!skipped)
            out += utf8[i++];
    }
    return out;
}

Fitted FitPhone(std::string_view utf8, std::size_t width, bool controls, std::string& bytes)
{
    Fitted f = Fit(utf8, width, controls, bytes);
    if (!f.cut && !f.replaced)
        return f;
    // A dash or space that the code page lacks would become '?' as well.
    std::string kept = bytes;
    const Fitted bare = Fit(PhoneDigits(utf8), width, controls, bytes);
    if (f.cut || !bare.replaced) {
        f = bare;
        f.same = false;  // the text kept is not the one given
    } else {
        bytes = std::move(kept);
    }
    return f;
}

}  // namespace kestovar::vcard
