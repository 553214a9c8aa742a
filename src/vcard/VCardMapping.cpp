#include "vcard/VCardMapping.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <string_view>

namespace kestovar::vcard {

namespace {

// Appends a text value unescaped (\\ \, \; \: and \n), with each line break
// in it, escaped or not, as lineBreak: a line break has no place in a
// one-line field.
void AppendText(std::string& out, std::string_view value, std::string_view lineBreak)
{
    out.reserve(out.size() + value.size());
    std::size_t plain = 0;  // where the run of characters taken as they are began
    for (std::size_t i = 0; i < value.size(); ++i) {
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
    // A year 2000 (a leap year) holds every day a year-less date can name.
    if (!IsValidDate(year == 0 ? 2000 : year, month, day))
        return b;
    b.kind = year == 0 ? Birthday::Kind::NoYear : Birthday::Kind::Date;
    b.date = Date{year == 0 ? 2000 : year, month, day};
    return b;
}

// ---- Writing -------------------------------------------------------------------

void AppendEscaped(std::string& out, std::string_view text)
{
    for (const char c : text) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case ',': out += "\\,"; break;
        case ';': out += "\\;"; break;
        case '\n': out += "\\n"; break;
        case '\r': break;
        default: out += c;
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

void AppendProperty(std::string& out, std::string_view nameAndParams, std::string_view text)
{
    AppendPropertyWith(out, nameAndParams, [text](std::string& o) { AppendEscaped(o, text); });
}

void AppendDate(std::string& out, const Date& d, Version version)
{
    char buf[16];
    const int n = std::snprintf(buf, sizeof buf, version == Version::V40 ? "%04d%02d%02d" : "%04d-%02d-%02d",
                                d.Year, d.Month, d.Day);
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
        parts[1] = fio.substr(first + 1, second == std::string_view::npos ? second : second - first - 1);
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

} // namespace

CardEntry MapCard(const Card& card, const Date& noBirthday)
{
    CardEntry e;
    TRecData& r = e.rec;
    r.Birthday = noBirthday;
    r.BirthdayKnown = false;

    const Property* n = nullptr;
    const Property* fn = nullptr;
    const Property* adr = nullptr;
    const Property* title = nullptr;
    const Property* org = nullptr;
    const Property* email = nullptr;
    const Property* url = nullptr;
    const Property* bday = nullptr;
    const Property* unknownBday = nullptr;
    constexpr std::size_t kAll = std::string_view::npos;
    int phones = 0;
    bool pager = false;
    std::string extraPhones;  // joined by ", "

    for (const Property& p : card.properties) {
        const std::string_view name = p.name;
        if (name == "N") {
            n = n ? n : &p;
        } else if (name == "FN") {
            fn = fn ? fn : &p;
        } else if (name == "TEL") {
            std::string number = Phone(p);
            std::string* field = nullptr;
            if (p.hasType("PAGER")) {
                if (!pager)
                    field = &r.Pager;
                pager = true;
            } else if (phones < 3) {
                field = &r.text(static_cast<Field>(static_cast<int>(Field::Phone1) + phones++));
            }
            if (field) {
                *field = std::move(number);
            } else if (!number.empty()) {
                if (!extraPhones.empty())
                    extraPhones += ", ";
                extraPhones += number;
            }
        } else if (name == "ADR") {
            adr = adr ? adr : &p;
        } else if (name == "TITLE") {
            title = title ? title : &p;
        } else if (name == "ORG") {
            org = org ? org : &p;
        } else if (name == "EMAIL") {
            email = email ? email : &p;
        } else if (name == "URL") {
            url = url ? url : &p;
        } else if (name == "NICKNAME") {
            AppendComponents(r.Nik, p.value, ',', kAll, " ", ", ");
        } else if (name == "BDAY") {
            bday = bday ? bday : &p;
        } else if (name == kUnknownBirthdayProperty) {
            unknownBday = unknownBday ? unknownBday : &p;
        }
    }

    if (n)
        AppendComponents(r.FIO, n->value, ';', 3, " ", " ");
    if (r.FIO.empty() && fn)
        AppendText(r.FIO, fn->value, " ");
    e.hasName = !r.FIO.empty();
    if (!extraPhones.empty())
        e.notes.push_back("телефоны сверх трёх не перенесены: " + extraPhones);
    if (adr)
        AppendComponents(r.Adress, adr->value, ';', kAll, ", ", ", ");
    if (title)
        AppendText(r.Job, title->value, " ");
    if (org)
        AppendComponents(r.Job, org->value, ';', kAll, " ", ", ");
    if (email)
        AppendText(r.Email, email->value, " ");
    if (url)
        AppendText(r.URL, url->value, " ");

    if (bday) {
        const std::string text = Text(*bday);
        const Birthday b = ParseBirthday(text, bday->param("X-APPLE-OMIT-YEAR"));
        if (b.kind == Birthday::Kind::Date) {
            r.Birthday = b.date;
            r.BirthdayKnown = true;
        } else if (b.kind == Birthday::Kind::NoYear) {
            r.Birthday = b.date;
            e.notes.push_back("день рождения без года («" + text +
                              "») нельзя сохранить как известный: он записан как неизвестный");
        } else {
            e.notes.push_back("день рождения «" + text + "» не распознан и не перенесён");
        }
    } else if (unknownBday) {
        const Birthday b = ParseBirthday(Text(*unknownBday));
        if (b.kind == Birthday::Kind::Date)
            r.Birthday = b.date;
    }
    return e;
}

void WriteCard(std::string& out, const TRecData& rec, Version version)
{
    const bool v4 = version == Version::V40;
    out += "BEGIN:VCARD\r\n";
    out += v4 ? "VERSION:4.0\r\n" : "VERSION:3.0\r\n";
    AppendPropertyWith(out, "N", [&](std::string& o) { AppendNameParts(o, rec.FIO); });
    AppendProperty(out, "FN", rec.FIO);

    // Empty telephones before a later one keep its place.
    const std::array<const std::string*, 3> phones = {&rec.Phone1, &rec.Phone2, &rec.Phone3};
    std::size_t used = 0;
    for (std::size_t i = 0; i < phones.size(); ++i) {
        if (!phones[i]->empty())
            used = i + 1;
    }
    for (std::size_t i = 0; i < used; ++i)
        AppendProperty(out, v4 ? "TEL;VALUE=text;TYPE=voice" : "TEL;TYPE=VOICE", *phones[i]);
    if (!rec.Pager.empty())
        AppendProperty(out, v4 ? "TEL;VALUE=text;TYPE=pager" : "TEL;TYPE=PAGER", rec.Pager);
    // The whole address as the street: the book does not know its parts.
    if (!rec.Adress.empty()) {
        AppendPropertyWith(out, "ADR", [&](std::string& o) {
            o += ";;";
            AppendEscaped(o, rec.Adress);
            o += ";;;;";
        });
    }
    if (!rec.Job.empty())
        AppendProperty(out, "TITLE", rec.Job);
    if (!rec.Email.empty())
        AppendProperty(out, v4 ? "EMAIL" : "EMAIL;TYPE=INTERNET", rec.Email);
    if (!rec.URL.empty())
        AppendProperty(out, "URL", rec.URL);
    if (!rec.Nik.empty())
        AppendProperty(out, "NICKNAME", rec.Nik);
    AppendPropertyWith(out, rec.BirthdayKnown ? "BDAY" : kUnknownBirthdayProperty,
                       [&](std::string& o) { AppendDate(o, rec.Birthday, version); });
    out += "END:VCARD\r\n";
}

} // namespace kestovar::vcard
