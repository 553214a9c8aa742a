#include "vcard/VCardMapping.h"

#include "base/Hex.h"

#include <idn2.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace kestovar::vcard {

namespace {

// The searches eight bytes at a time take a word's first byte for its lowest.
static_assert(std::endian::native == std::endian::little);

// Searches eight bytes at a time: a word's bytes are flagged by the high bit
// of each, as below.
constexpr std::uint64_t kOnes = 0x0101010101010101u, kHigh = 0x8080808080808080u;

// The bytes of w equal to c.
constexpr std::uint64_t BytesEqual(std::uint64_t w, unsigned char c)
{
    const std::uint64_t x = w ^ (kOnes * c);
    return (x - kOnes) & ~x & kHigh;
}

// The bytes of w below c (c at most 0x80).
constexpr std::uint64_t BytesBelow(std::uint64_t w, unsigned char c)
{
    return (w - kOnes * c) & ~w & kHigh;
}

// Where, from i on, the first byte stands that flag(word) flags, found eight
// bytes at a time; where fewer than eight are left, the first of those, for
// the caller to look at one by one. Of the bytes a word flags the first is
// always a true one (a false flag only stands after a true one, as the
// borrow runs from low bytes to high ones), so the search stops right at it.
template <class Flag> std::size_t SkipUnflagged(std::string_view text, std::size_t i, Flag flag)
{
    while (text.size() - i >= 8) {
        std::uint64_t w;
        std::memcpy(&w, text.data() + i, 8);
        if (const std::uint64_t flagged = flag(w))
            return i + static_cast<std::size_t>(std::countr_zero(flagged)) / 8;
        i += 8;
    }
    return i;
}

// Appends a text value unescaped (\\ \, \; \: and \n), with each line break
// in it, escaped or not, as lineBreak: a line break has no place in a
// one-line field.
void AppendText(std::string& out, std::string_view value, std::string_view lineBreak)
{
    out.reserve(out.size() + value.size());
    std::size_t plain = 0;  // where the run of characters taken as they are began
    for (std::size_t i = 0; i < value.size(); ++i) {
        // Up to a byte that may need something done: a backslash or a byte
        // below 0x0E (which holds the line breaks).
        i = SkipUnflagged(
            value, i, [](std::uint64_t w) { return BytesEqual(w, '\\') | BytesBelow(w, 0x0E); });
        if (i == value.size())
            break;
        char c = value[i];
        if (c != '\\' && c != '\n' && c != '\r')
            continue;
        out.append(value.data() + plain, i - plain);
        if (c == '\\' && i + 1 < value.size()) {
            c = value[++i];
            if (c == 'n' || c == 'N')
                c = '\n';
        }
        if (c == '\n')
            out.append(lineBreak);
        else if (c != '\r')
            out += c;
        plain = i + 1;
    }
    out.append(value.data() + plain, value.size() - plain);
}

// Appends the components of a structured value (the first `limit` of them),
// split on unescaped separators, each as AppendText gives it; the non-empty
// ones joined by joiner, after what out already holds. A value that ends in
// a lone backslash ends with the component before it.
void AppendComponents(std::string& out, std::string_view value, char separator, std::size_t limit,
                      std::string_view lineBreak, std::string_view joiner)
{
    const std::size_t n = value.size();
    out.reserve(out.size() + n);
    std::size_t start = 0;
    for (std::size_t i = 0; limit > 0; ++i) {
        while (i < n && value[i] != separator) {
            // The escaped character never separates.
            if (value[i] == '\\' && ++i == n)
                return;
            ++i;
        }
        const std::size_t mark = out.size();
        if (!out.empty())
            out.append(joiner);
        const std::size_t at = out.size();
        AppendText(out, value.substr(start, i - start), lineBreak);
        if (out.size() == at)
            out.resize(mark);  // an empty component is left out
        if (i == n)
            return;
        start = i + 1;
        --limit;
    }
}

std::string Text(const Property& p)
{
    std::string out;
    AppendText(out, p.value, " ");
    return out;
}

bool StartsWithNoCase(std::string_view s, std::string_view prefix)
{
    if (s.size() < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = s[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i])
            return false;
    }
    return true;
}

// A telephone number; 4.0 may write it as a tel: address.
std::string Phone(const Property& p)
{
    std::string value = Text(p);
    if (StartsWithNoCase(value, "tel:"))
        value.erase(0, 4);
    return value;
}

bool Digits(std::string_view s, std::size_t n)
{
    if (s.size() < n)
        return false;
    for (std::size_t i = 0; i < n; ++i) {
        if (s[i] < '0' || s[i] > '9')
            return false;
    }
    return true;
}

int Number(std::string_view s, std::size_t at, std::size_t n)
{
    int v = 0;
    for (std::size_t i = at; i < at + n; ++i)
        v = v * 10 + (s[i] - '0');
    return v;
}

struct Birthday {
    enum class Kind { Date, NoYear, Unreadable } kind = Kind::Unreadable;
    Date date;
};

// YYYY-MM-DD, YYYYMMDD, either with a time after it; --MM-DD or --MMDD
// without a year. omitYear: Apple's way of writing a birthday without a
// year (a year that stands for none).
Birthday ParseBirthday(std::string_view s, std::string_view omitYear = {})
{
    Birthday b;
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    if (const auto t = s.find_first_of("Tt "); t != std::string_view::npos)
        s = s.substr(0, t);
    int year = 0, month = 0, day = 0;
    if (s.size() == 10 && Digits(s, 4) && s[4] == '-' && Digits(s.substr(5), 2) && s[7] == '-' &&
        Digits(s.substr(8), 2)) {
        year = Number(s, 0, 4), month = Number(s, 5, 2), day = Number(s, 8, 2);
    } else if (s.size() == 8 && Digits(s, 8)) {
        year = Number(s, 0, 4), month = Number(s, 4, 2), day = Number(s, 6, 2);
    } else if (s.size() == 7 && s.substr(0, 2) == "--" && Digits(s.substr(2), 2) && s[4] == '-' &&
               Digits(s.substr(5), 2)) {
        month = Number(s, 2, 2), day = Number(s, 5, 2);
    } else if (s.size() == 6 && s.substr(0, 2) == "--" && Digits(s.substr(2), 4)) {
        month = Number(s, 2, 2), day = Number(s, 4, 2);
    } else {
        return b;
    }
    if (year != 0 && !omitYear.empty() && std::to_string(year) == omitYear)
        year = 0;
    // Apple's year for a birthday without one, also where the parameter
    // that says so was lost on the way.
    if (year == 1604)
        year = 0;
    // A year 2000 (a leap year) holds every day a year-less date can name.
    if (!IsValidDate(year == 0 ? 2000 : year, month, day))
        return b;
    b.kind = year == 0 ? Birthday::Kind::NoYear : Birthday::Kind::Date;
    b.date = Date{year == 0 ? 2000 : year, month, day};
    return b;
}

// The exact text of an X-KESTOVAR- field property: its escapes undone (it
// needs none, but another program may have added them), then each %XX. A
// zero byte, which no field can hold, and anything past ASCII stay as
// written.
std::string ExactText(const Property& p)
{
    const std::string escaped = Text(p);
    std::string out;
    out.reserve(escaped.size());
    for (std::size_t i = 0; i < escaped.size(); ++i) {
        int value = -1;
        if (escaped[i] == '%' && i + 2 < escaped.size()) {
            const int hi = HexDigit(escaped[i + 1]), lo = HexDigit(escaped[i + 2]);
            if (hi >= 0 && lo >= 0)
                value = hi * 16 + lo;
        }
        if (value > 0 && value < 0x80) {
            out += static_cast<char>(value);
            i += 2;
        } else {
            out += escaped[i];
        }
    }
    return out;
}

// Whether two texts say the same, apart from spacing, control characters
// and commas: what the import makes of a field's standard property and of
// its exact text, when no other program changed either.
bool SameApartFromSpacing(std::string_view a, std::string_view b)
{
    auto skip = [](std::string_view s, std::size_t i) {
        while (i < s.size() &&
               (static_cast<unsigned char>(s[i]) <= 0x20 || s[i] == 0x7F || s[i] == ','))
            ++i;
        return i;
    };
    std::size_t i = skip(a, 0), k = skip(b, 0);
    while (i < a.size() && k < b.size()) {
        if (a[i] != b[k])
            return false;
        i = skip(a, i + 1);
        k = skip(b, k + 1);
    }
    return i == a.size() && k == b.size();
}

// What AppendEscaped does with each byte.
constexpr std::uint8_t kAsItIs = 0, kEscapeIt = 1, kSemicolon = 2;
constexpr std::array<std::uint8_t, 256> kEscapeNeed = [] {
    std::array<std::uint8_t, 256> t{};
    for (unsigned b = 0; b < 0x20; ++b)
        t[b] = b == '\t' ? kAsItIs : kEscapeIt;
    t['\\'] = t[','] = t[0x7F] = kEscapeIt;
    t[';'] = kSemicolon;
    return t;
}();

}  // namespace

// ---- Writing -------------------------------------------------------------------

// Appends a text value escaped; returns whether it held control characters
// other than the tab, which a value may not hold: they become a line break
// (CR, LF, CRLF) or a space, and the field's exact text goes into its
// X-KESTOVAR- property too.
bool AppendEscaped(std::string& out, std::string_view text, bool semicolons)
{
    bool controls = false;
    std::size_t plain = 0;  // where the run of characters taken as they are began
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Up to a byte that may need something done: below 0x20, '\\', ',',
        // ';' or 0x7F (UTF-8's bytes past it are letters). A tab, or a
        // semicolon that stays, is then taken by itself.
        i = SkipUnflagged(text, i, [](std::uint64_t w) {
            return BytesBelow(w, 0x20) | BytesEqual(w, '\\') | BytesEqual(w, ',') |
                   BytesEqual(w, ';') | BytesEqual(w, 0x7F);
        });
        if (i == text.size())
            break;
        const char c = text[i];
        const std::uint8_t need = kEscapeNeed[static_cast<unsigned char>(c)];
        if (need == kAsItIs || (need == kSemicolon && !semicolons))
            continue;
        out.append(text.data() + plain, i - plain);
        plain = i + 1;
        switch (c) {
        case '\\': out += "\\\\"; break;
        case ',': out += "\\,"; break;
        case ';': out += "\\;"; break;
        case '\n':
            out += "\\n";
            controls = true;
            break;
        case '\r':
            if (i + 1 == text.size() || text[i + 1] != '\n')
                out += "\\n";
            controls = true;
            break;
        default: out += ' '; controls = true;
        }
    }
    out.append(text.data() + plain, text.size() - plain);
    return controls;
}

// The exact text of a field: every control character, '%' and what text
// values escape written as %XX, so that the value needs no escape and holds
// no control character.
void AppendPercentEncoded(std::string& out, std::string_view text)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (const char c : text) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || b == 0x7F || c == '%' || c == '\\' || c == ',' || c == ';') {
            out += '%';
            out += kHex[b >> 4];
            out += kHex[b & 0xF];
        } else {
            out += c;
        }
    }
}

// Folds the content line that begins at out[start] where it stands, so that
// no line passes 75 octets and no UTF-8 character is split.
void Fold(std::string& out, std::size_t start)
{
    std::size_t limit = 75;
    while (out.size() - start > limit) {
        std::size_t cut = start + limit;
        while (cut > start && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80)
            --cut;
        out.insert(cut, "\r\n ");
        start = cut + 3;
        limit = 74;  // the leading space counts
    }
}

namespace {

// One content line: the name and parameters, a colon, then what value(out)
// appends; folded, with its line end.
template <typename Value>
void AppendPropertyWith(std::string& out, std::string_view nameAndParams, Value value)
{
    const std::size_t start = out.size();
    out.append(nameAndParams);
    out += ':';
    value(out);
    Fold(out, start);
    out += "\r\n";
}

// Returns whether the text held control characters (see AppendEscaped).
bool AppendProperty(std::string& out, std::string_view nameAndParams, std::string_view text,
                    bool semicolons = true)
{
    bool controls = false;
    AppendPropertyWith(
        out, nameAndParams, [&](std::string& o) { controls = AppendEscaped(o, text, semicolons); });
    return controls;
}

bool IsAlpha(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Appends part of a URL with every byte that is not in `allowed` (nor a
// letter, a digit or one of -._~) as %XX; a '%' stays only before two
// hexadecimal digits, as the escape it already is.
void AppendUriPart(std::string& out, std::string_view part, std::string_view allowed)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (std::size_t i = 0; i < part.size(); ++i) {
        const char c = part[i];
        const auto b = static_cast<unsigned char>(c);
        const bool escape = c == '%' && i + 2 < part.size() && HexDigit(part[i + 1]) >= 0 &&
                            HexDigit(part[i + 2]) >= 0;
        if (IsAlpha(c) || IsDigit(c) || c == '-' || c == '.' || c == '_' || c == '~' || escape ||
            (c != '%' && allowed.find(c) != std::string_view::npos)) {
            out += c;
        } else {
            out += '%';
            out += kHex[b >> 4];
            out += kHex[b & 0xF];
        }
    }
}

// Appends a host: one outside ASCII as punycode (IDNA 2008, else the older
// rules), or percent-encoded when neither takes it.
void AppendHost(std::string& out, std::string_view host)
{
    constexpr std::string_view kSubDelims = "!$&'()*+,;=";
    const bool ascii = std::all_of(
        host.begin(), host.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (!ascii) {
        const std::string text(host);
        for (const int flags :
             {int{IDN2_NONTRANSITIONAL | IDN2_NFC_INPUT}, int{IDN2_TRANSITIONAL}}) {
            char* ace = nullptr;
            if (idn2_to_ascii_8z(text.c_str(), &ace, flags) == IDN2_OK && ace) {
                out += ace;
                idn2_free(ace);
                return;
            }
            idn2_free(ace);
        }
    }
    AppendUriPart(out, host, std::string(kSubDelims) + "[]:");
}

}  // namespace

std::string UriText(std::string_view url)
{
    constexpr std::string_view kSubDelims = "!$&'()*+,;=";
    std::string out;
    // A scheme: a letter, then letters, digits, '+', '-', '.', then ':'. One
    // with a dot in it is a host with a port ("example.ru:8080").
    std::size_t i = 0;
    bool dot = false;
    if (!url.empty() && IsAlpha(url[0])) {
        i = 1;
        while (i < url.size() && (IsAlpha(url[i]) || IsDigit(url[i]) || url[i] == '+' ||
                                  url[i] == '-' || url[i] == '.')) {
            dot = dot || url[i] == '.';
            ++i;
        }
    }
    std::string_view rest = url;
    bool authority = false;
    if (i > 0 && i < url.size() && url[i] == ':' && !dot) {
        out.append(url.substr(0, i + 1));
        rest = url.substr(i + 1);
        authority = rest.starts_with("//");
        if (authority) {
            out += "//";
            rest.remove_prefix(2);
        }
    } else {
        out += "http://";
        authority = true;
    }
    if (authority) {
        const std::string_view auth = rest.substr(0, rest.find_first_of("/?#"));
        rest.remove_prefix(auth.size());
        std::string_view host = auth;
        if (const auto at = auth.rfind('@'); at != std::string_view::npos) {
            AppendUriPart(out, auth.substr(0, at), std::string(kSubDelims) + ":");
            out += '@';
            host = auth.substr(at + 1);
        }
        // A port after the last ':' that no ']' follows.
        std::string_view port;
        if (const auto colon = host.rfind(':');
            colon != std::string_view::npos && host.find(']', colon) == std::string_view::npos) {
            port = host.substr(colon);
            host = host.substr(0, colon);
        }
        AppendHost(out, host);
        AppendUriPart(out, port, ":");
    }
    // The path and the query; the first '#' begins the fragment, which
    // allows no second one.
    const auto hash = rest.find('#');
    AppendUriPart(out, rest.substr(0, hash), std::string(kSubDelims) + ":@/?");
    if (hash != std::string_view::npos) {
        out += '#';
        AppendUriPart(out, rest.substr(hash + 1), std::string(kSubDelims) + ":@/?");
    }
    return out;
}

namespace {

// Appends a birthday without a year as the version writes it: 4.0 has a
// form of its own, 3.0 readers know Apple's year that stands for none.
void AppendNoYearBirthday(std::string& out, const Date& d, Version version)
{
    char buf[48];
    const int n =
        version == Version::V40
            ? std::snprintf(buf, sizeof buf, "BDAY:--%02d%02d", d.Month, d.Day)
            : std::snprintf(
                  buf, sizeof buf, "BDAY;X-APPLE-OMIT-YEAR=1604:1604-%02d-%02d", d.Month, d.Day);
    out.append(buf, static_cast<std::size_t>(std::clamp(n, 0, static_cast<int>(sizeof buf) - 1)));
    out += "\r\n";
}

}  // namespace

void AppendDate(std::string& out, const Date& d, Version version)
{
    // A date of four-digit years, as every record holds, without the
    // formatter: an export writes one for every entry.
    if (d.Year >= 0 && d.Year <= 9999 && d.Month >= 0 && d.Month <= 99 && d.Day >= 0 &&
        d.Day <= 99) {
        const bool dashes = version != Version::V40;
        char buf[10];
        char* p = buf;
        auto put = [&p](int value, int digits) {
            for (int k = digits - 1; k >= 0; --k, value /= 10)
                p[k] = static_cast<char>('0' + value % 10);
            p += digits;
        };
        put(d.Year, 4);
        if (dashes)
            *p++ = '-';
        put(d.Month, 2);
        if (dashes)
            *p++ = '-';
        put(d.Day, 2);
        out.append(buf, static_cast<std::size_t>(p - buf));
        return;
    }
    char buf[16];
    const int n = std::snprintf(buf,
                                sizeof buf,
                                version == Version::V40 ? "%04d%02d%02d" : "%04d-%02d-%02d",
                                d.Year,
                                d.Month,
                                d.Day);
    out.append(buf, static_cast<std::size_t>(std::clamp(n, 0, static_cast<int>(sizeof buf) - 1)));
}

// N from the name: family, given, the rest. A name that would not come back
// the same from its parts (spaces at its ends, two in a row) stays whole in
// the family part.
void AppendNameParts(std::string& out, std::string_view fio)
{
    std::array<std::string_view, 3> parts;
    const auto first = fio.find(' ');
    parts[0] = fio.substr(0, first);
    if (first != std::string_view::npos) {
        const auto second = fio.find(' ', first + 1);
        parts[1] =
            fio.substr(first + 1, second == std::string_view::npos ? second : second - first - 1);
        if (second != std::string_view::npos)
            parts[2] = fio.substr(second + 1);
    }
    // Whether the non-empty parts joined by spaces give the name again.
    std::size_t at = 0;
    bool same = true;
    for (const std::string_view part : parts) {
        if (part.empty())
            continue;
        if (at != 0)
            same = same && at < fio.size() && fio[at++] == ' ';
        same = same && fio.compare(at, part.size(), part) == 0;
        at += part.size();
    }
    if (!same || at != fio.size())
        parts = {fio, {}, {}};
    AppendEscaped(out, parts[0]);
    out += ';';
    AppendEscaped(out, parts[1]);
    out += ';';
    AppendEscaped(out, parts[2]);
    out += ";;";
}

namespace {

// ---- The entry a card makes ------------------------------------------------------

// The properties of a card that make its entry: the first of each kind.
// TEL and NICKNAME go into the entry as they come.
struct CardFields {
    const Property* n = nullptr;
    const Property* fn = nullptr;
    const Property* adr = nullptr;
    const Property* title = nullptr;
    const Property* org = nullptr;
    const Property* email = nullptr;
    const Property* url = nullptr;
    const Property* label = nullptr;  // 3.0's address as printed
    const Property* bday = nullptr;
    const Property* unknownBday = nullptr;
    const Property* exact[kFieldCount] = {};
    // Properties of which the entry takes only the first.
    std::vector<const Property*> moreEmails, moreUrls, moreAdrs;
    std::vector<const Property*> faxes;  // after the voice numbers
    int phones = 0;
    bool pager = false;
    std::string extraPhones;  // joined by ", "
};

constexpr std::size_t kAll = std::string_view::npos;

void KeepFirst(const Property*& first, const Property& p)
{
    first = first ? first : &p;
}

// The first into first, the others into more.
void KeepFirst(const Property*& first, std::vector<const Property*>& more, const Property& p)
{
    if (first)
        more.push_back(&p);
    else
        first = &p;
}

// A telephone into the pager, or into the first of the three phones that is
// free; one that has no field left goes into the note of extra phones.
void TakePhone(const Property& p, Entry& r, CardFields& f)
{
    std::string number = Phone(p);
    std::string* field = nullptr;
    if (p.hasType("PAGER")) {
        if (!f.pager)
            field = &r.Pager;
        f.pager = true;
    } else if (f.phones < 3) {
        field = &r.text(static_cast<Field>(static_cast<int>(Field::Phone1) + f.phones++));
    }
    if (field) {
        *field = std::move(number);
    } else if (!number.empty()) {
        if (!f.extraPhones.empty())
            f.extraPhones += ", ";
        f.extraPhones += number;
    }
}

CardFields ReadFields(const Card& card, Entry& r)
{
    CardFields f;
    for (const Property& p : card.properties) {
        const std::string_view name = p.name;
        if (name == "N") {
            KeepFirst(f.n, p);
        } else if (name == "FN") {
            KeepFirst(f.fn, p);
        } else if (name == "TEL") {
            if (p.hasType("FAX") && !p.hasType("PAGER"))
                f.faxes.push_back(&p);
            else
                TakePhone(p, r, f);
        } else if (name == "ADR") {
            KeepFirst(f.adr, f.moreAdrs, p);
        } else if (name == "LABEL") {
            KeepFirst(f.label, p);
        } else if (name == "TITLE") {
            KeepFirst(f.title, p);
        } else if (name == "ORG") {
            KeepFirst(f.org, p);
        } else if (name == "EMAIL") {
            KeepFirst(f.email, f.moreEmails, p);
        } else if (name == "URL") {
            KeepFirst(f.url, f.moreUrls, p);
        } else if (name == "NICKNAME") {
            AppendComponents(r.Nik, p.value, ',', kAll, " ", ", ");
        } else if (name == "BDAY") {
            KeepFirst(f.bday, p);
        } else if (name.size() > 11 && name.compare(0, 11, "X-KESTOVAR-") == 0) {
            if (name == kUnknownBirthdayProperty) {
                KeepFirst(f.unknownBday, p);
                continue;
            }
            for (int i = 0; i < kFieldCount; ++i) {
                if (name == kExactProperties[i] && !f.exact[i])
                    f.exact[i] = &p;
            }
        }
    }
    // A fax is a telephone no one answers: it takes a field only when the
    // voice numbers leave one.
    for (const Property* fax : f.faxes)
        TakePhone(*fax, r, f);
    return f;
}

// The note on the properties of a kind past the first, when any of them
// says something else than the first.
void NoteMore(const std::vector<const Property*>& more, const std::string& kept,
              std::string (*text)(const Property&), const char* what,
              std::vector<std::string>& notes)
{
    std::string dropped;
    for (const Property* p : more) {
        const std::string value = text(*p);
        if (value.empty() || value == kept)
            continue;
        if (!dropped.empty())
            dropped += ", ";
        dropped += value;
    }
    if (!dropped.empty())
        notes.push_back(std::string(what) + " сверх первого не перенесены: " + dropped);
}

std::string AddressText(const Property& p)
{
    std::string out;
    AppendComponents(out, p.value, ';', kAll, ", ", ", ");
    return out;
}

// The texts of the standard properties, then the exact texts where these
// still say the same.
void TakeTexts(const CardFields& f, CardEntry& e)
{
    Entry& r = e.rec;
    if (f.n)
        AppendComponents(r.FIO, f.n->value, ';', 3, " ", " ");
    if (r.FIO.empty() && f.fn)
        AppendText(r.FIO, f.fn->value, " ");
    if (!f.extraPhones.empty())
        e.notes.push_back("телефоны сверх трёх не перенесены: " + f.extraPhones);
    if (f.adr)
        AppendComponents(r.Adress, f.adr->value, ';', kAll, ", ", ", ");
    else if (f.label)
        AppendText(r.Adress, f.label->value, ", ");
    if (f.title)
        AppendText(r.Job, f.title->value, " ");
    if (f.org)
        AppendComponents(r.Job, f.org->value, ';', kAll, " ", ", ");
    if (f.email)
        AppendText(r.Email, f.email->value, " ");
    if (f.url)
        AppendText(r.URL, f.url->value, " ");
    NoteMore(f.moreEmails, r.Email, Text, "адреса e-mail", e.notes);
    NoteMore(f.moreUrls, r.URL, Text, "URL", e.notes);
    NoteMore(f.moreAdrs, r.Adress, AddressText, "адреса", e.notes);

    for (int i = 0; i < kFieldCount; ++i) {
        if (!f.exact[i])
            continue;
        std::string text = ExactText(*f.exact[i]);
        std::string& field = r.text(static_cast<Field>(i));
        // A 4.0 URL is the URI made of the exact text.
        if (SameApartFromSpacing(text, field) ||
            (static_cast<Field>(i) == Field::URL && !field.empty() && UriText(text) == field)) {
            field = std::move(text);
            e.exact |= 1u << i;
        }
    }
}

// The birthday from BDAY, else the date kept with an unknown one; returns
// whether the card gave the birthday's date.
bool TakeBirthday(const CardFields& f, CardEntry& e)
{
    Entry& r = e.rec;
    if (f.bday) {
        const std::string text = Text(*f.bday);
        const Birthday b = ParseBirthday(text, f.bday->param("X-APPLE-OMIT-YEAR"));
        if (b.kind == Birthday::Kind::Date) {
            r.Birthday = b.date;
            r.BirthdayKnown = true;
        } else if (b.kind == Birthday::Kind::NoYear) {
            r.Birthday = b.date;
            // Our own export writes the day without a year beside the date
            // it keeps: that card is no news.
            const bool ours = f.unknownBday &&
                              ParseBirthday(Text(*f.unknownBday)).kind == Birthday::Kind::Date &&
                              ParseBirthday(Text(*f.unknownBday)).date == b.date;
            if (!ours)
                e.notes.push_back("день рождения без года («" + text +
                                  "») нельзя сохранить как известный: он записан как неизвестный");
        } else {
            e.notes.push_back("день рождения «" + text + "» не распознан и не перенесён");
        }
        return b.kind != Birthday::Kind::Unreadable;
    }
    if (f.unknownBday) {
        const Birthday b = ParseBirthday(Text(*f.unknownBday));
        if (b.kind == Birthday::Kind::Date)
            r.Birthday = b.date;
        return b.kind == Birthday::Kind::Date;
    }
    return false;
}

}  // namespace

CardEntry MapCard(const Card& card, const Date& noBirthday)
{
    CardEntry e;
    Entry& r = e.rec;
    r.Birthday = noBirthday;
    r.BirthdayKnown = false;
    const CardFields fields = ReadFields(card, r);
    TakeTexts(fields, e);
    const bool birthday = TakeBirthday(fields, e);

    e.hasName = !r.FIO.empty();
    if (!e.hasName) {
        bool anyText = false;
        for (int i = 1; i < kFieldCount && !anyText; ++i)
            anyText = !r.text(static_cast<Field>(i)).empty();
        e.empty = !anyText && !birthday;
        if (!e.empty)
            e.notes.insert(e.notes.begin(),
                           "имени нет (N и FN пусты или их нет): у записи будет пустое имя");
    }
    return e;
}

void WriteCard(std::string& out, const Entry& rec, Version version, std::string_view uid)
{
    const bool v4 = version == Version::V40;
    // 4.0 allows \; only between the components of N and ADR.
    const bool semicolons = !v4;
    unsigned controls = 0;  // bit i: field i holds control characters
    auto bit = [](Field f) { return 1u << static_cast<int>(f); };
    out += "BEGIN:VCARD\r\n";
    out += v4 ? "VERSION:4.0\r\n" : "VERSION:3.0\r\n";
    AppendPropertyWith(out, "N", [&](std::string& o) { AppendNameParts(o, rec.FIO); });
    if (AppendProperty(out, "FN", rec.FIO, semicolons))
        controls |= bit(Field::FIO);

    // Empty telephones before a later one keep its place.
    const std::array<const std::string*, 3> phones = {&rec.Phone1, &rec.Phone2, &rec.Phone3};
    std::size_t used = 0;
    for (std::size_t i = 0; i < phones.size(); ++i) {
        if (!phones[i]->empty())
            used = i + 1;
    }
    for (std::size_t i = 0; i < used; ++i) {
        // A strict 4.0 reader takes no empty text here, but an empty tel: URI.
        if (v4 && phones[i]->empty()) {
            AppendPropertyWith(
                out, "TEL;VALUE=uri;TYPE=voice", [](std::string& o) { o += "tel:"; });
            continue;
        }
        if (AppendProperty(
                out, v4 ? "TEL;VALUE=text;TYPE=voice" : "TEL;TYPE=VOICE", *phones[i], semicolons))
            controls |= bit(Field::Phone1) << i;
    }
    if (!rec.Pager.empty() &&
        AppendProperty(
            out, v4 ? "TEL;VALUE=text;TYPE=pager" : "TEL;TYPE=PAGER", rec.Pager, semicolons))
        controls |= bit(Field::Pager);
    // The whole address as the street: the book does not know its parts.
    if (!rec.Adress.empty()) {
        AppendPropertyWith(out, "ADR", [&](std::string& o) {
            o += ";;";
            if (AppendEscaped(o, rec.Adress))
                controls |= bit(Field::Adress);
            o += ";;;;";
        });
    }
    if (!rec.Job.empty() && AppendProperty(out, "TITLE", rec.Job, semicolons))
        controls |= bit(Field::Job);
    if (!rec.Email.empty() &&
        AppendProperty(out, v4 ? "EMAIL" : "EMAIL;TYPE=INTERNET", rec.Email, semicolons))
        controls |= bit(Field::Email);
    if (!rec.URL.empty() && !v4 && AppendProperty(out, "URL", rec.URL))
        controls |= bit(Field::URL);
    // A URL is a URI in 4.0; when that is not the field's text, the exact
    // text goes with it.
    if (!rec.URL.empty() && v4) {
        const std::string uri = UriText(rec.URL);
        AppendPropertyWith(out, "URL", [&](std::string& o) { o += uri; });
        if (uri != rec.URL)
            controls |= bit(Field::URL);
    }
    if (!rec.Nik.empty() && AppendProperty(out, "NICKNAME", rec.Nik, semicolons))
        controls |= bit(Field::Nik);
    if (!rec.BirthdayKnown && rec.Birthday.Year == kNoYearBirthdayYear)
        AppendNoYearBirthday(out, rec.Birthday, version);
    AppendPropertyWith(out,
                       rec.BirthdayKnown ? "BDAY" : kUnknownBirthdayProperty,
                       [&](std::string& o) { AppendDate(o, rec.Birthday, version); });
    for (int i = 0; controls != 0; ++i, controls >>= 1) {
        if (controls & 1u) {
            const std::string& text = rec.text(static_cast<Field>(i));
            AppendPropertyWith(
                out, kExactProperties[i], [&](std::string& o) { AppendPercentEncoded(o, text); });
        }
    }
    if (!uid.empty())
        AppendProperty(out, v4 ? "UID;VALUE=text" : "UID", uid, semicolons);
    out += "END:VCARD\r\n";
}

}  // namespace kestovar::vcard
